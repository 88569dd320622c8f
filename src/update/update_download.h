#pragma once

#include <mutex>

#include "host/exit_hold.h"
#include "src/download/download_state.h"

namespace lumora::update {

// The self-update download in progress; one per process, behind its mutex.
struct UpdateDownload {
  using Value = download::DownloadProgress;
  std::mutex mutex;
  Value value;
  // Set once an install has started the installer: the shell is about to end
  // and the file is the installer's, so nothing may change it any more.
  bool launched = false;
  // While a download is in progress: exit removes its partial file.
  host::ExitHold partial;
};

// What begin, chunk and install answer once the installer has started.
inline constexpr const char* UPDATE_LAUNCHED = "update installer already started";

}  // namespace lumora::update
