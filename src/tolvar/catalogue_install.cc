#include "src/tolvar/catalogue_install.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "host/exit_hold.h"
#include "host/host.h"
#include "host/runtime.h"
#include "src/commands/unicode_text.h"
#include "src/tolvar/catalogue_download.h"
#include "src/tolvar/tolvar_commands.h"

namespace lumora::tolvar {

Json install_result_json(const InstallResult& result) {
  Json reply = Json::object();
  reply["exit"] = result.exit;
  return reply;
}

host::Command silent_installer_command(const std::string& path) {
  const std::string lower = commands::ascii_lower(commands::lossy_text(path));
  // "start /wait" makes cmd wait for the installer, so cmd's exit code is its.
  host::Command command = host::new_command("cmd");
  command.arg("/C").arg("start").arg("").arg("/wait");
  if (lower.ends_with(".msi")) {
    command.arg("msiexec").arg("/i").arg(path).arg("/qn");
  } else {
    command.arg(path).arg("/S");
  }
  command.flags(host::CREATE_NO_WINDOW);
  return command;
}

host::Result<InstallResult> run_installer_silently(const std::string& path, const std::string& kind,
                                                   const download::FileId& checked) {
  (void)kind;
  auto status = host::run_and_wait(silent_installer_command(path));
  if (!status) return std::unexpected(status.error());
  download::delete_if_same(path, checked);
  return InstallResult{static_cast<std::int32_t>(*status)};
}

namespace {

// Takes the installer out of the download and marks it as being installed
// until the object goes (it may outlive the task that made it). From the
// take-over exit waits for the installer, and removes its file if the wait
// runs out; once exit has begun nothing is taken, and the download stays for
// exit to remove.
class TakenInstaller {
 public:
  explicit TakenInstaller(std::shared_ptr<CatalogueDownload> download) : download_(std::move(download)) {
    std::lock_guard lock(download_->mutex);
    if (!download_->value.path) return;
    const std::string path = *download_->value.path;
    // No chunk reaches the file once it is taken, so this is the file checked.
    const auto id = download::file_id(path);
    host::ExitHold running = host::hold_exit("catalogue installer", [path, id] {
      if (id) download::delete_if_same(path, *id);
    });
    if (host::exit_started()) {
      closing_ = true;
      return;
    }
    path_ = std::exchange(download_->value.path, std::nullopt);
    total_ = download_->value.total;
    received_ = download_->value.received;
    download_->installing.push_back(*path_);
    download_->buffer = std::string();
    download_->partial.release();
    running_ = std::move(running);
  }
  ~TakenInstaller() {
    if (!path_) return;
    std::lock_guard lock(download_->mutex);
    auto& marks = download_->installing;
    if (auto it = std::ranges::find(marks, *path_); it != marks.end()) marks.erase(it);
  }
  TakenInstaller(const TakenInstaller&) = delete;
  TakenInstaller& operator=(const TakenInstaller&) = delete;

  const std::optional<std::string>& path() const { return path_; }
  bool closing() const { return closing_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t received() const { return received_; }
  // Goes with the installer's run, which ends it once the file is gone.
  host::ExitHold take_exit_hold() { return std::move(running_); }

 private:
  std::shared_ptr<CatalogueDownload> download_;
  std::optional<std::string> path_;
  bool closing_ = false;
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  host::ExitHold running_;
};

// Everything after the arguments. The installing mark stays with the call
// until the installer has run and is gone before the page hears the outcome,
// so a begin right after it is not refused.
void install_taken(commands::Responder respond, std::shared_ptr<CatalogueDownload> download,
                   const std::string& kind) {
  auto taken = std::make_unique<TakenInstaller>(std::move(download));
  if (taken->closing()) return respond(host::fail("the shell is closing"));
  if (!taken->path()) return respond(host::fail("no download in progress"));
  const std::string path = *taken->path();

  const auto checked = download::file_id(path);
  if (!checked || checked->size == 0 || checked->size != taken->received() ||
      (taken->total() != 0 && taken->total() != taken->received())) {
    if (checked) download::delete_if_same(path, *checked);
    return respond(host::fail("incomplete download"));
  }

  host::ExitHold running = taken->take_exit_hold();
  host::spawn_blocking_task(
      [path, kind, id = *checked, running = std::move(running)]() mutable {
        auto ran = run_installer_silently(path, kind, id);
        running.release();
        return ran;
      },
      [respond = std::move(respond), taken = std::move(taken)](
          host::Result<host::Result<InstallResult>> done) mutable {
        taken.reset();
        if (!done) return respond(host::fail(done.error()));
        if (!*done) return respond(host::fail(done->error()));
        respond(install_result_json(**done));
      });
}

}  // namespace

void pelko_tolvar_install(host::Invoke call, commands::Responder respond) {
  auto slot = host::get_managed_state<CatalogueDownload>(call);
  if (!slot) return respond(host::fail(slot.error()));
  auto kind = host::read_command_arg<std::optional<std::string>>(call, "kind");
  if (!kind) return respond(host::fail(kind.error()));
  // Taken over on the download's queue, once the chunks before it are written.
  std::shared_ptr<CatalogueDownload> download = std::move(*slot);
  CatalogueDownload& queued = *download;
  queued.queue.push([download = std::move(download), kind = kind->value_or(""),
                     respond = std::move(respond)]() mutable {
    install_taken(std::move(respond), std::move(download), kind);
  });
}

}  // namespace lumora::tolvar
