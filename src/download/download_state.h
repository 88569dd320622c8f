// What the two installer downloads (catalogue and self-update) share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/result.h"

namespace lumora::download {

// A download between its chunks.
struct DownloadProgress {
  std::optional<std::string> path;  // none when idle
  std::uint64_t total = 0;          // 0 when the page gave none
  std::uint64_t received = 0;
};

// Where a new download of `filename` goes: the checked installer name inside
// the owner-only folder `folder` of the temporary folder.
host::Result<std::string> download_path(std::string_view folder, const std::string& filename);

// The bytes of a chunk's base64 argument: as the host decoded them, or
// decoded here into `buffer` (kept from chunk to chunk). Valid while both the
// call's arguments and the buffer are.
host::Result<std::string_view> chunk_bytes(const host::Base64Arg& data, std::string& buffer);

// Appends one decoded chunk to the download's file. The count grows only when
// every byte is on disk; the answer is the bytes received so far.
host::Result<std::uint64_t> append_chunk(DownloadProgress& download, std::string_view bytes);

}  // namespace lumora::download
