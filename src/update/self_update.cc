#include "src/update/self_update.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "src/commands/unicode_text.h"
#include "src/download/download_files.h"
#include "src/download/download_helpers.h"
#include "src/download/download_state.h"
#include "src/update/update_download.h"

namespace lumora::update {

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent =
      std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  if (std::isnan(percent)) return 0;
  return static_cast<std::int32_t>(std::min(percent, 100.0));
}

host::Status emit_update_progress(host::App& app, std::uint64_t received, std::uint64_t total,
                                  std::int32_t percent) {
  Json payload = Json::object();
  payload["received"] = received;
  payload["total"] = total;
  payload["percent"] = percent;
  return host::emit_page_event(app, UPDATE_PROGRESS_EVENT, payload);
}

host::Command update_installer_command(const std::string& path) {
  const std::string name =
      commands::ascii_lower(commands::lossy_text(std::filesystem::path(path).filename().string()));
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    host::Command command = host::new_command("cmd");
    command.arg("/C").arg("start").arg("").arg(path).arg("/S").arg("/UPDATE").arg("/R");
    command.flags(host::CREATE_NO_WINDOW);
    return command;
  }
  // Run as it is: we never make a downloaded file executable, so this only
  // starts when the file already was.
  if (name.ends_with(".appimage")) return host::new_command(path);
  host::Command command = host::new_command("xdg-open");
  command.arg(path);
  return command;
}

void exit_after_update_launch(host::App& app) {
  std::this_thread::sleep_for(UPDATE_EXIT_DELAY);
  host::exit_app(app, 0);
}

namespace {

host::Result<host::App*> application(const host::Invoke& call) {
  if (call.app == nullptr) return host::fail("command " + call.command + ": no application handle");
  return call.app;
}

// Runs at exit for a download still in progress: its partial file goes.
void drop_partial(const std::weak_ptr<UpdateDownload>& weak) {
  auto download = weak.lock();
  if (!download) return;
  std::lock_guard lock(download->mutex);
  if (download->value.path) ::unlink(download->value.path->c_str());
  download->value = {};
  download->partial = {};
}

}  // namespace

commands::Answer pelko_update_begin(const host::Invoke& call) {
  auto slot = host::get_managed_state<UpdateDownload>(call);
  if (!slot) return host::fail(slot.error());
  auto filename = host::read_command_arg<std::string>(call, "filename");
  if (!filename) return host::fail(filename.error());
  auto total = host::read_command_arg<std::optional<std::uint64_t>>(call, "total");
  if (!total) return host::fail(total.error());

  UpdateDownload& download = **slot;
  std::lock_guard lock(download.mutex);
  if (download.launched) return host::fail(UPDATE_LAUNCHED);
  auto where = download::download_path(UPDATE_FOLDER, *filename);
  if (!where) return host::fail(where.error());
  const std::string& path = *where;
  if (auto made = download::create_empty_file(path); !made) return host::fail(made.error());
  download.value = {path, total->value_or(0), 0};
  // An earlier download's file is forgotten, not removed.
  download.partial = host::drop_at_exit(
      "update download", [weak = std::weak_ptr<UpdateDownload>(*slot)] { drop_partial(weak); });
  return Json(commands::lossy_text(path));
}

commands::Answer pelko_update_chunk(const host::Invoke& call) {
  auto app = application(call);
  if (!app) return host::fail(app.error());
  auto slot = host::get_managed_state<UpdateDownload>(call);
  if (!slot) return host::fail(slot.error());
  auto data = host::read_command_arg<host::Base64Arg>(call, "data");
  if (!data) return host::fail(data.error());
  std::string buffer;
  auto bytes = download::chunk_bytes(*data, buffer);
  if (!bytes) return host::fail(bytes.error());

  std::uint64_t received = 0;
  std::uint64_t total = 0;
  {
    UpdateDownload& download = **slot;
    std::lock_guard lock(download.mutex);
    if (download.launched) return host::fail(UPDATE_LAUNCHED);
    auto appended = download::append_chunk(download.value, *bytes);
    if (!appended) return host::fail(appended.error());
    received = *appended;
    total = download.value.total;
  }
  // Progress is a courtesy to the pages; the answer says what was stored.
  (void)emit_update_progress(**app, received, total, update_percent(received, total));
  return Json(received);
}

commands::Answer pelko_update_install(const host::Invoke& call) {
  auto app = application(call);
  if (!app) return host::fail(app.error());
  auto slot = host::get_managed_state<UpdateDownload>(call);
  if (!slot) return host::fail(slot.error());

  // Held from the check to the start, and the start closes the download: the
  // installer sees the bytes that were checked, and only one installer runs.
  UpdateDownload& download = **slot;
  std::lock_guard lock(download.mutex);
  if (download.launched) return host::fail(UPDATE_LAUNCHED);
  const UpdateDownload::Value taken = download.value;
  if (!taken.path) return host::fail("no download in progress");
  const std::string& path = *taken.path;

  const auto on_disk = download::file_id(path);
  if (!on_disk || on_disk->size == 0 || on_disk->size != taken.received) {
    return host::fail("incomplete download");
  }
  if (taken.total != 0 && taken.total != taken.received) return host::fail("size mismatch");

  if (auto started = host::spawn_process(update_installer_command(path).quiet()); !started) {
    return host::fail("Failed to start installer: " + started.error());
  }
  download.launched = true;
  // The shell ends on purpose now, and the installer needs its file.
  download.partial.release();
  host::App* handle = *app;
  try {
    std::thread([handle] { exit_after_update_launch(*handle); }).detach();
  } catch (const std::system_error&) {
    // The installer is already running and needs us gone: leave at once.
    host::exit_app(*handle, 0);
  }
  return Json(commands::lossy_text(path));
}

}  // namespace lumora::update
