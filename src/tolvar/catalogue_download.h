// The catalogue installer that the page streams into the shell in chunks.
// Commands: pelko_tolvar_begin, pelko_tolvar_chunk, pelko_tolvar_cancel
// (here) and pelko_tolvar_install (catalogue_install.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/exit_hold.h"
#include "src/download/download_state.h"
#include "src/download/ordered_queue.h"

namespace lumora::tolvar {

// Name of the download folder under the temporary folder.
inline constexpr const char* CATALOGUE_FOLDER = "pelko-tolvar";

// The catalogue installer download in progress; one per process, behind its mutex.
struct CatalogueDownload {
  using Value = download::DownloadProgress;
  std::mutex mutex;
  Value value;
  // Files an install has taken and not finished with: a begin must not empty
  // an installer while it is checked or runs.
  std::vector<std::string> installing;
  // The last chunk's bytes: the storage is reused by the next chunk, and let
  // go when the download is cancelled or goes to its install.
  std::string buffer;
  // While a download is in progress: exit removes its partial file.
  host::ExitHold partial;
  // begin, chunk, cancel and the install's take-over run here, in the order
  // the page called them. Each job holds the download, so none outlives it.
  download::OrderedQueue queue;
};

}  // namespace lumora::tolvar
