#pragma once

#include <mutex>

#include "src/tolvar/download_state.h"

namespace lumora::shell {

// The self-update download in progress; one per process, behind its mutex.
struct UpdateDownload {
  using Value = tolvar::DownloadProgress;
  std::mutex mutex;
  Value value;
};

}  // namespace lumora::shell
