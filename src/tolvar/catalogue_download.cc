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

// Runs at exit for a download still in progress: its partial file goes.
void drop_partial(const std::weak_ptr<CatalogueDownload>& weak) {
  auto download = weak.lock();
  if (!download) return;
  std::lock_guard lock(download->mutex);
  if (auto path = std::exchange(download->value.path, std::nullopt)) ::unlink(path->c_str());
  download->value.total = 0;
  download->value.received = 0;
  download->partial = {};
}

commands::Answer begin_now(const host::Invoke& call, const std::shared_ptr<CatalogueDownload>& shared) {
  auto filename = host::read_command_arg<std::string>(call, "filename");
  if (!filename) return host::fail(filename.error());
  auto total = host::read_command_arg<std::optional<std::uint64_t>>(call, "total");
  if (!total) return host::fail(total.error());

  auto where = download::download_path(CATALOGUE_FOLDER, *filename);
  if (!where) return host::fail(where.error());
  const std::string& path = *where;

  // Emptying the file under the lock keeps an install from taking it
  // between the check and the truncation.
  CatalogueDownload& download = *shared;
  std::lock_guard lock(download.mutex);
  if (std::ranges::find(download.installing, path) != download.installing.end()) {
    return host::fail("install in progress");
  }
  // Taken before the file is made: either exit removes the file, or exit has
  // begun and no file is made.
  host::ExitHold partial = host::drop_at_exit(
      "catalogue download", [weak = std::weak_ptr<CatalogueDownload>(shared)] { drop_partial(weak); });
  if (host::exit_started()) return host::fail("the shell is closing");
  if (auto made = download::create_empty_file(path); !made) return host::fail(made.error());
  download.value = {path, total->value_or(0), 0};
  // An earlier download's file is forgotten, not removed.
  download.partial = std::move(partial);
  return Json(commands::lossy_text(path));
}

commands::Answer chunk_now(const host::Invoke& call, CatalogueDownload& download) {
  // Read in place: a chunk is megabytes, and a copy costs as much as its decoding.
  auto data = host::read_command_arg<host::Base64Arg>(call, "data");
  if (!data) return host::fail(data.error());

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
  download.partial.release();
}

}  // namespace

// The bodies only queue their work: decoding and writing a chunk must not
// hold up the event loop, and the queue keeps the page's order. Each call is
// answered as if the calls before it had run to the end: a cancel drops no
// chunk queued before it.

void pelko_tolvar_begin(host::Invoke call, commands::Responder respond) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return respond(host::fail(slot.error()));
  std::shared_ptr<CatalogueDownload> download = std::move(*slot);
  CatalogueDownload& queued = *download;
  queued.queue.push([download = std::move(download), call = std::move(call), respond = std::move(respond)]() mutable {
    respond(begin_now(call, download));
  });
}

void pelko_tolvar_chunk(host::Invoke call, commands::Responder respond) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return respond(host::fail(slot.error()));
  std::shared_ptr<CatalogueDownload> download = std::move(*slot);
  CatalogueDownload& queued = *download;
  queued.queue.push([download = std::move(download), call = std::move(call),
                     respond = std::move(respond)]() mutable {
    commands::Answer answer = chunk_now(call, *download);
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
  queued.queue.push([download = std::move(download), respond = std::move(respond)]() mutable {
    cancel_now(*download);
    respond(Json(nullptr));
  });
}

}  // namespace lumora::tolvar
