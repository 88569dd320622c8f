// Work that the process's exit waits for, or drops cleanly.
//
// Closing the last window or an update's exit ends the event loop; detached
// threads would then be cut off wherever they are. Work that must not be cut
// off (it holds the device lock, writes the sign-in record or marker, runs an
// installer) takes a hold that exit waits for, up to a bound. Work that can be
// dropped (a download between chunks) takes a hold exit does not wait for; its
// drop function runs at exit and removes what it leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace lumora::host {

class ExitHold {
 public:
  ExitHold() = default;
  explicit ExitHold(std::uint64_t id) : id_(id) {}
  ExitHold(ExitHold&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  ExitHold& operator=(ExitHold&& other) noexcept;
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  ~ExitHold() { release(); }

  // Ends the hold: exit no longer waits for it and its drop function never runs.
  void release();
  explicit operator bool() const { return id_ != 0; }

 private:
  std::uint64_t id_ = 0;
};

// Exit waits for this hold (at most the bound given to finish_exit_work). When
// the bound runs out first, on_abandon runs, then the process exits.
ExitHold hold_exit(std::string what, std::function<void()> on_abandon = {});
// Exit does not wait for this hold; on_exit runs at exit if it is still held.
ExitHold drop_at_exit(std::string what, std::function<void()> on_exit);

// True once exit has begun: new work should not start.
bool exit_started();

// How long exit waits for held work. Above the sign-in service call's own
// limits (4 s to connect, 8 s in all), so a sign-out in flight finishes.
inline constexpr std::chrono::milliseconds kExitWaitBound{15000};

// Waits for every waited-for hold to end, at most `bound`; then runs the drop
// functions of what is left, each once, and logs one line for each. Called by
// run_app after the event loop; the command-line modes may call it too.
void finish_exit_work(std::chrono::milliseconds bound = kExitWaitBound);

}  // namespace lumora::host
