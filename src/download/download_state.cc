#include "src/download/download_state.h"

#include "src/download/download_files.h"
#include "src/download/download_helpers.h"

namespace lumora::download {

host::Result<std::string> download_path(std::string_view folder, const std::string& filename) {
  auto name = check_installer_name(filename);
  if (!name) return host::fail(name.error());
  auto dir = private_temp_folder(folder);
  if (!dir) return host::fail(dir.error());
  return *dir + "/" + *name;
}

host::Result<std::string_view> chunk_bytes(const host::Base64Arg& data, std::string& buffer) {
  if (data.bytes) return *data.bytes;
  if (auto decoded = decode_base64_into(data.text, buffer); !decoded) return host::fail(decoded.error());
  return std::string_view(buffer);
}

host::Result<std::uint64_t> append_chunk(DownloadProgress& download, std::string_view bytes) {
  if (!download.path) return host::fail("no download in progress");
  if (auto written = append_to_file(*download.path, bytes); !written) return host::fail(written.error());
  download.received += bytes.size();
  return download.received;
}

}  // namespace lumora::download
