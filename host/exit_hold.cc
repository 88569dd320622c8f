/*
 * Keeps one process-wide list of holds under a mutex, each known to its ExitHold handle only by an
 * id. Releasing a handle erases its entry and wakes finish_exit_work, which sleeps while
 * waited-for entries remain. When they are gone or the bound runs out, it takes the whole list and
 * runs the drop functions left in it.
 */
#include "host/exit_hold.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace lumora::host {
namespace {

struct Entry {
  std::uint64_t id;
  std::string what;
  bool waited;
  std::function<void()> drop;
};

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;
  // Starts at 1 because id 0 marks a handle that holds nothing.
  std::uint64_t next_id = 1;
  bool exiting = false;
};

// Never destroyed: detached threads may release a hold while static
// destructors would run.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

ExitHold add(std::string what, bool waited, std::function<void()> drop) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::uint64_t id = r.next_id++;
  r.entries.push_back(Entry{id, std::move(what), waited, std::move(drop)});
  return ExitHold(id);
}

}  // namespace

ExitHold& ExitHold::operator=(ExitHold&& other) noexcept {
  if (this != &other) {
    // Without this the old entry would stay listed with no handle to release it.
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void ExitHold::release() {
  if (id_ == 0) return;
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    std::erase_if(r.entries, [this](const Entry& e) { return e.id == id_; });
  }
  id_ = 0;
  r.changed.notify_all();
}

ExitHold hold_exit(std::string what, std::function<void()> on_abandon) {
  return add(std::move(what), true, std::move(on_abandon));
}

ExitHold drop_at_exit(std::string what, std::function<void()> on_exit) {
  return add(std::move(what), false, std::move(on_exit));
}

bool exit_started() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.exiting;
}

void finish_exit_work(std::chrono::milliseconds bound) {
  Registry& r = registry();
  std::vector<Entry> left;
  {
    std::unique_lock lock(r.mutex);
    r.exiting = true;
    auto waiting = [&r] {
      for (const Entry& e : r.entries) {
        if (e.waited) return true;
      }
      return false;
    };
    if (waiting()) {
      for (const Entry& e : r.entries) {
        if (e.waited) std::fprintf(stderr, "exit: waiting for %s\n", e.what.c_str());
      }
      // The wait gives up the mutex, so release can erase entries meanwhile. With two waited-for
      // holds, the first release wakes it, finds one left and sleeps on within the same bound.
      r.changed.wait_for(lock, bound, [&] { return !waiting(); });
    }
    // Takes the entries nobody waited for as well. The list is left empty, so a second call does
    // not run the same drop functions again.
    left = std::move(r.entries);
    r.entries.clear();
  }
  // Outside the lock: a drop function may release other holds.
  for (Entry& e : left) {
    std::fprintf(stderr, "exit: %s %s\n", e.waited ? "gave up waiting for" : "dropped", e.what.c_str());
    if (e.drop) e.drop();
  }
}

}  // namespace lumora::host
