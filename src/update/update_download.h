#pragma once

#include <mutex>

#include "src/download/download_state.h"

namespace lumora::update {

// The self-update download in progress; one per process, behind its mutex.
struct UpdateDownload {
  using Value = download::DownloadProgress;
  std::mutex mutex;
  Value value;
};

}  // namespace lumora::update
