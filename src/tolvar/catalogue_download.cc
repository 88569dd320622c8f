#include "src/tolvar/catalogue_download.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "host/host.h"
#include "src/main/command_bodies.h"
#include "src/tolvar/download_files.h"
#include "src/tolvar/download_helpers.h"
#include "src/tolvar/unicode_text.h"

namespace lumora::commands {

using tolvar::CatalogueDownload;

void pelko_tolvar_begin(host::Invoke call) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return host::reply_to_page(call, std::unexpected(slot.error()));
  auto filename = host::read_command_arg<std::string>(call, "filename");
  if (!filename) return host::reply_to_page(call, std::unexpected(filename.error()));
  auto total = host::read_command_arg<std::optional<std::uint64_t>>(call, "total");
  if (!total) return host::reply_to_page(call, std::unexpected(total.error()));

  auto where = tolvar::download_path(tolvar::CATALOGUE_FOLDER, *filename);
  if (!where) return host::reply_to_page(call, std::unexpected(where.error()));
  const std::string& path = *where;

  CatalogueDownload& download = **slot;
  {
    // Emptying the file under the lock keeps an install from taking it
    // between the check and the truncation.
    std::lock_guard lock(download.mutex);
    if (std::ranges::find(download.installing, path) != download.installing.end()) {
      return host::reply_to_page(call, host::fail("install in progress"));
    }
    if (auto made = tolvar::create_empty_file(path); !made) {
      return host::reply_to_page(call, std::unexpected(made.error()));
    }
    download.value = {path, total->value_or(0), 0};
  }
  host::reply_to_page(call, Json(tolvar::lossy_text(path)));
}

void pelko_tolvar_chunk(host::Invoke call) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return host::reply_to_page(call, std::unexpected(slot.error()));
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
    if (!checked) return host::reply_to_page(call, std::unexpected(checked.error()));
    data = &read.emplace(std::move(*checked));
  }

  CatalogueDownload& download = **slot;
  std::uint64_t received = 0;
  {
    std::lock_guard lock(download.mutex);
    if (auto decoded = tolvar::decode_base64_into(*data, download.buffer); !decoded) {
      return host::reply_to_page(call, std::unexpected(decoded.error()));
    }
    auto appended = tolvar::append_chunk(download.value, download.buffer);
    if (!appended) return host::reply_to_page(call, std::unexpected(appended.error()));
    received = *appended;
  }
  host::reply_to_page(call, Json(received));
}

void pelko_tolvar_cancel(host::Invoke call) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return host::reply_to_page(call, std::unexpected(slot.error()));

  CatalogueDownload& download = **slot;
  {
    std::lock_guard lock(download.mutex);
    if (auto path = std::exchange(download.value.path, std::nullopt)) ::unlink(path->c_str());
    download.value.total = 0;
    download.value.received = 0;
    download.buffer = std::string();
  }
  host::reply_to_page(call, Json(nullptr));
}

}  // namespace lumora::commands
