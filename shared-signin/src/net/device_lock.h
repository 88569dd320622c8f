// The cross-process lock that serialises changes of the shared record among
// the user's shells: the file "device.lock" in the sign-in folder exists
// while it is held, and one older than 20 s by its modification time counts
// as left behind. Other shells, older versions included, speak exactly this,
// so its name and its staleness stay as they are.
//
// The protocol's limit: staleness is judged by the file's time against the
// wall clock. A clock stepped 20 s or more forward makes a live hold look
// left behind to the process that sees the new time, which then takes it
// over. The holder keeps its file fresh and confirms the lock is still its
// own before every write it makes under it, so such a holder changes nothing
// afterwards; but the two can overlap in what they ask of the service.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "shared-signin/src/net/signin_folder.h"

namespace lumora::shared_signin {

struct LockError {
  enum class Kind { Busy, Io };
  Kind kind = Kind::Busy;
  std::string text;  // the system's text for Io
};

// Held from a successful acquire until dropped. The holder knows its file by
// device and inode (it keeps it open), only ever removes that very file, and
// keeps it fresh while it holds it.
class DeviceLock {
 public:
  static constexpr std::chrono::milliseconds kPoll{40};
  static constexpr std::chrono::seconds kStaleAfter{20};
  // How often a hold renews the file's time by itself.
  static constexpr std::chrono::seconds kKeepFresh{5};
  static constexpr const char* kFileName = "device.lock";

  static std::expected<DeviceLock, LockError> acquire(const std::filesystem::path& dir,
                                                      std::chrono::milliseconds timeout);

  DeviceLock(DeviceLock&& other) noexcept = default;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  // Renews the file's time before each step of a long hold, so it never looks
  // left behind while its holder works.
  void touch();
  // True when the file at the lock's name is still the one this holder made,
  // and renews it. Ask before every write made under the lock: a holder that
  // stalled past 20 s was taken over, and must then change nothing.
  bool confirm();
  // Deletes the file if it is still the one this holder created; idempotent.
  void release();

  // Releases every hold of this process at once, for a process that ends
  // while work still holds the lock. The holders' later confirm answers false.
  static void release_all_held();

  const std::filesystem::path& path() const { return m_path; }
  bool held() const;
  const std::string& value() const { return m_value; }

  struct Hold;

 private:
  DeviceLock() = default;

  std::filesystem::path m_path;
  std::string m_value;
  std::shared_ptr<Hold> m_hold;
};

}  // namespace lumora::shared_signin
