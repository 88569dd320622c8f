// The cross-process lock that serialises changes of the shared record among
// the user's shells: the file "device.lock" in the sign-in folder exists
// while it is held, and one older than 20 s counts as left behind.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "shared-signin/src/net/signin_folder.h"

namespace lumora::shared_signin {

struct LockError {
  enum class Kind { Busy, Io };
  Kind kind = Kind::Busy;
  std::string text;  // the system's text for Io
};

// Held from a successful acquire until dropped. The file holds this holder's
// own value (pid and random), so a holder only ever removes its own file.
class DeviceLock {
 public:
  static constexpr std::chrono::milliseconds kPoll{40};
  static constexpr std::chrono::seconds kStaleAfter{20};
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
  // Deletes the file if it still holds this holder's value; idempotent.
  void release();

  const std::filesystem::path& path() const { return m_path; }
  bool held() const { return m_held; }
  const std::string& value() const { return m_value; }

 private:
  DeviceLock() = default;

  std::filesystem::path m_path;
  bool m_held = false;
  std::string m_value;
  FolderHandle m_folder;
  int m_fd = -1;  // the lock file, kept open so touching reaches our own file
};

}  // namespace lumora::shared_signin
