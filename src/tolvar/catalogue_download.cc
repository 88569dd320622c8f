#include "src/tolvar/catalogue_download.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "host/host.h"
#include "src/commands/unicode_text.h"
#include "src/download/download_files.h"
#include "src/download/download_helpers.h"
#include "src/tolvar/tolvar_commands.h"

namespace lumora::tolvar {

commands::Answer pelko_tolvar_begin(const host::Invoke& call) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return host::fail(slot.error());
  auto filename = host::read_command_arg<std::string>(call, "filename");
  if (!filename) return host::fail(filename.error());
  auto total = host::read_command_arg<std::optional<std::uint64_t>>(call, "total");
  if (!total) return host::fail(total.error());

  auto where = download::download_path(CATALOGUE_FOLDER, *filename);
  if (!where) return host::fail(where.error());
  const std::string& path = *where;

  CatalogueDownload& download = **slot;
  {
    // Emptying the file under the lock keeps an install from taking it
    // between the check and the truncation.
    std::lock_guard lock(download.mutex);
    if (std::ranges::find(download.installing, path) != download.installing.end()) {
      return host::fail("install in progress");
    }
    if (auto made = download::create_empty_file(path); !made) {
      return host::fail(made.error());
    }
    download.value = {path, total->value_or(0), 0};
  }
  return Json(commands::lossy_text(path));
}

commands::Answer pelko_tolvar_chunk(const host::Invoke& call) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return host::fail(slot.error());
  // The text is read in place: a chunk is megabytes, and a copy costs as much
  // as its decoding. Anything else gets the argument reader's own error.
  const std::string* data = nullptr;
  if (!call.raw && call.args.is_object()) {
    auto it = call.args.find("data");
    if (it != call.args.end() && it->is_string()) data = &it->get_ref<const std::string&>();
  }
  std::optional<std::string> read;
  if (data == nullptr) {
    auto checked = host::read_command_arg<std::string>(call, "data");
    if (!checked) return host::fail(checked.error());
    data = &read.emplace(std::move(*checked));
  }

  CatalogueDownload& download = **slot;
  std::uint64_t received = 0;
  {
    std::lock_guard lock(download.mutex);
    if (auto decoded = download::decode_base64_into(*data, download.buffer); !decoded) {
      return host::fail(decoded.error());
    }
    auto appended = download::append_chunk(download.value, download.buffer);
    if (!appended) return host::fail(appended.error());
    received = *appended;
  }
  return Json(received);
}

commands::Answer pelko_tolvar_cancel(const host::Invoke& call) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return host::fail(slot.error());

  CatalogueDownload& download = **slot;
  {
    std::lock_guard lock(download.mutex);
    if (auto path = std::exchange(download.value.path, std::nullopt)) ::unlink(path->c_str());
    download.value.total = 0;
    download.value.received = 0;
    download.buffer = std::string();
  }
  return Json(nullptr);
}

}  // namespace lumora::tolvar
