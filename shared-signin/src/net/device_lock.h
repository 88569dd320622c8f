// The cross-process lock that serialises changes of the shared record among
// the user's shells: the file "device.lock" in the sign-in folder exists
// while it is held, and one older than 20 s counts as left behind.
#pragma once

#include <chrono>
#include <expected>
#include <condition_variable>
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

// Held from a successful acquire until dropped. The file holds this holder's
// own value (pid and random) when it could be written; a holder only ever
// removes the very file it created, and keeps it fresh while it holds it.
class DeviceLock {
 public:
  static constexpr std::chrono::milliseconds kPoll{40};
  static constexpr std::chrono::seconds kStaleAfter{20};
  // How often a hold renews the file's time by itself.
  static constexpr std::chrono::seconds kKeepFresh{5};
  static constexpr const char* kFileName = "device.lock";

  static std::expected<DeviceLock, LockError> acquire(const std::filesystem::path& dir,
                                                      std::chrono::milliseconds timeout);

  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock() { release(); }

  // Renews the file's time before each step of a long hold, so it never looks
  // left behind while its holder works.
  void touch();
  // Deletes the file if it is still the one this holder created (and holds
  // its value, when that could be written); idempotent.
  void release();

  const std::filesystem::path& path() const { return m_path; }
  bool held() const { return m_held; }
  const std::string& value() const { return m_value; }

 private:
  DeviceLock() = default;
  bool still_ours() const;

  class Keeper {
   public:
    explicit Keeper(int fd);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

   private:
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
  };

  std::filesystem::path m_path;
  bool m_held = false;
  std::string m_value;
  bool m_value_written = false;
  FolderHandle m_folder;
  int m_fd = -1;  // the lock file, kept open: it says which file is ours
  std::unique_ptr<Keeper> m_keeper;
};

}  // namespace lumora::shared_signin
