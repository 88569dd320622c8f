#include "src/tolvar/catalogue_download.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "host/host.h"
#include "src/commands/unicode_text.h"
#include "src/download/download_files.h"
#include "src/download/download_helpers.h"
#include "src/tolvar/tolvar_commands.h"

namespace lumora::tolvar {
namespace {

commands::Answer begin_now(const host::Invoke& call, CatalogueDownload& download) {
  auto filename = host::read_command_arg<std::string>(call, "filename");
  if (!filename) return host::fail(filename.error());
  auto total = host::read_command_arg<std::optional<std::uint64_t>>(call, "total");
  if (!total) return host::fail(total.error());

  auto where = download::download_path(CATALOGUE_FOLDER, *filename);
  if (!where) return host::fail(where.error());
  const std::string& path = *where;

  // Emptying the file under the lock keeps an install from taking it
  // between the check and the truncation.
  std::lock_guard lock(download.mutex);
  if (std::ranges::find(download.installing, path) != download.installing.end()) {
    return host::fail("install in progress");
  }
  if (auto made = download::create_empty_file(path); !made) return host::fail(made.error());
  download.value = {path, total->value_or(0), 0};
  return Json(commands::lossy_text(path));
}

commands::Answer chunk_now(const host::Invoke& call, CatalogueDownload& download, bool cancelled) {
  // Read in place: a chunk is megabytes, and a copy costs as much as its decoding.
  auto data = host::read_command_arg<host::Base64Arg>(call, "data");
  if (!data) return host::fail(data.error());
  // What a chunk after the cancel hears.
  if (cancelled) return host::fail("no download in progress");

  std::lock_guard lock(download.mutex);
  auto bytes = download::chunk_bytes(*data, download.buffer);
  if (!bytes) return host::fail(bytes.error());
  auto appended = download::append_chunk(download.value, *bytes);
  if (!appended) return host::fail(appended.error());
  return Json(*appended);
}

void cancel_now(CatalogueDownload& download) {
  std::lock_guard lock(download.mutex);
  if (auto path = std::exchange(download.value.path, std::nullopt)) ::unlink(path->c_str());
  download.value.total = 0;
  download.value.received = 0;
  download.buffer = std::string();
}

}  // namespace

// The bodies only queue their work: decoding and writing a chunk must not
// hold up the event loop, and the queue keeps the page's order.

void pelko_tolvar_begin(host::Invoke call, commands::Responder respond) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return respond(host::fail(slot.error()));
  std::shared_ptr<CatalogueDownload> download = std::move(*slot);
  CatalogueDownload& queued = *download;
  queued.queue.push([download = std::move(download), call = std::move(call), respond = std::move(respond)]() mutable {
    respond(begin_now(call, *download));
  });
}

void pelko_tolvar_chunk(host::Invoke call, commands::Responder respond) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return respond(host::fail(slot.error()));
  std::shared_ptr<CatalogueDownload> download = std::move(*slot);
  CatalogueDownload& queued = *download;
  const std::uint64_t cancels = queued.cancels.load();
  queued.queue.push([download = std::move(download), cancels, call = std::move(call),
                     respond = std::move(respond)]() mutable {
    commands::Answer answer = chunk_now(call, *download, download->cancels.load() != cancels);
    // The megabytes of text go before the page hears back.
    call.args = Json();
    respond(std::move(answer));
  });
}

void pelko_tolvar_cancel(host::Invoke call, commands::Responder respond) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return respond(host::fail(slot.error()));
  std::shared_ptr<CatalogueDownload> download = std::move(*slot);
  CatalogueDownload& queued = *download;
  // Counted now, so that chunks still queued are dropped instead of written.
  queued.cancels.fetch_add(1);
  queued.queue.push([download = std::move(download), respond = std::move(respond)]() mutable {
    cancel_now(*download);
    respond(Json(nullptr));
  });
}

}  // namespace lumora::tolvar
