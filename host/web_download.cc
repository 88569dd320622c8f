// Web downloads. Left to the engine, any page (a cross-origin frame too)
// could write into the user's files and replace what is there. The shell
// decides every download instead: an admitted origin's file goes into the
// download folder under a name of its own; anything else is cancelled. No
// dialog: the product asks nothing of the user for a download.
#include "host/internal/web_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "context/page_address.h"
#include "host/exit_hold.h"
#include "host/internal/app_state.h"

namespace lumora::host::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "download";
constexpr std::string_view kWorkSuffix = ".wkdownload";  // the engine writes there first
constexpr int kMaxCopies = 9999;

// Where "stem (n)" goes: before the last dot, unless that dot opens the name.
std::size_t extension_at(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Cuts text to at most max bytes without splitting a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string copy_name(std::string_view name, int copy) {
  if (copy == 0) return std::string(name);
  const std::size_t at = extension_at(name);
  return std::string(name.substr(0, at)) + " (" + std::to_string(copy) + ")" + std::string(name.substr(at));
}

bool exists_here(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  const std::size_t cut = suggested.find_last_of("/\\");
  if (cut != std::string_view::npos) suggested.remove_prefix(cut + 1);
  gchar* valid = g_utf8_make_valid(suggested.data(), static_cast<gssize>(suggested.size()));
  std::string name(valid);
  g_free(valid);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  // A leading dot hides the file; a dot-dot name is the folder above. Blanks
  // in front would hide a dot behind them.
  std::size_t start = 0;
  while (start < name.size() && (name[start] == '.' || name[start] == ' ')) ++start;
  std::size_t end = name.size();
  while (end > start && name[end - 1] == ' ') --end;
  std::string_view kept = std::string_view(name).substr(start, end - start);
  if (kept.empty()) return std::string(kFallbackName);
  if (kept.size() <= kMaxDownloadName) return std::string(kept);
  // Too long: the stem gives way, a short extension stays.
  const std::size_t at = extension_at(kept);
  std::string_view extension = kept.substr(at);
  if (extension.size() > 16) extension = {};
  return std::string(utf8_prefix(kept.substr(0, at), kMaxDownloadName - extension.size())) +
         std::string(extension);
}

Result<fs::path> reserve_download_file(const fs::path& folder, std::string_view name) {
  for (int copy = 0; copy <= kMaxCopies; ++copy) {
    const fs::path path = folder / copy_name(name, copy);
    if (exists_here(path.string() + std::string(kWorkSuffix))) continue;
    // O_EXCL: a file, folder or link already there is never touched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail("no free name");
}

Result<fs::path> download_folder() {
  const char* home = g_get_home_dir();
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code error;
  fs::path folder;
  // xdg-user-dirs writes the home folder itself for a folder it was told not to make.
  if (xdg != nullptr && *xdg != '\0' && !fs::equivalent(xdg, home, error)) {
    folder = xdg;
  } else {
    folder = fs::path(home) / "Downloads";
  }
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) return fail("no download folder");
  return folder;
}

bool download_admitted(const context::PermissionTable& table, std::string_view address) {
  auto parsed = context::parse_url(address);
  if (!parsed) return false;
  std::string page = parsed->text();
  if (parsed->scheme() == "blob") {
    parsed = context::parse_url(page.substr(std::string_view("blob:").size()));
    if (!parsed) return false;
    page = parsed->text();
  }
  const bool local = parsed->scheme() == "app" && parsed->host() == "localhost";
  return table.admits_origin(page, local);
}

namespace {

// What one admitted download has come to, for its one log line.
struct DownloadState {
  App* app = nullptr;
  std::string saved_as;  // the reserved path
  bool ended = false;    // refused, failed or saved, and told so
  ExitHold unfinished;   // held from the reservation to the end
};

// Removes the name made for a download that never completed, unless
// something was written there.
void remove_reserved(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(path.c_str());
}

void remove_unfinished(const std::string& path) {
  remove_reserved(path);
  ::unlink((path + std::string(kWorkSuffix)).c_str());
}

// The engine lets a download go once it has ended. One that neither finished
// nor failed was given up without a word (a write past a file-size limit
// ends so): what it left goes, and the log says so.
void forget(DownloadState* state) {
  if (!state->ended && !state->saved_as.empty()) {
    remove_unfinished(state->saved_as);
    std::fputs("download: failed (given up by the engine without a reason)\n", stderr);
  }
  delete state;
}

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "lumora-download"));
}

const char* response_uri(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  return response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
}

// The address is never logged: a hand-off address carries a ticket.
void refuse(WebKitDownload* download, DownloadState* state) {
  std::fputs("download: refused (not from an admitted origin)\n", stderr);
  if (state != nullptr) state->ended = true;
  webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadState* state = state_of(download);
  if (state == nullptr || state->ended) return TRUE;
  // The bytes come from where the answer came from, after any redirect.
  const char* answered_from = response_uri(download);
  if (answered_from != nullptr && !download_admitted(state->app->context.permissions, answered_from)) {
    refuse(download, state);
    return TRUE;
  }
  const std::string name = download_file_name(suggested != nullptr ? suggested : "");
  auto folder = download_folder();
  Result<fs::path> path = folder ? reserve_download_file(*folder, name) : fail(folder.error());
  if (!path) {
    std::fprintf(stderr, "download: not saved (%s)\n", path.error().c_str());
    state->ended = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  state->saved_as = path->string();
  // A download still running at exit leaves no files behind.
  state->unfinished = drop_at_exit("web download", [saved = state->saved_as] { remove_unfinished(saved); });
  gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
  // The file is the one just made for it: the engine may write over that one.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  state->unfinished.release();
  if (!state->saved_as.empty()) remove_reserved(state->saved_as);
  if (state->ended) return;
  state->ended = true;
  std::fprintf(stderr, "download: failed (%s)\n", error != nullptr ? error->message : "no reason given");
}

void on_finished(WebKitDownload*, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  state->unfinished.release();
  if (state->ended || state->saved_as.empty()) return;
  state->ended = true;
  std::fprintf(stderr, "download: saved as \"%s\"\n", fs::path(state->saved_as).filename().c_str());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* asked = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (asked == nullptr || !download_admitted(app->context.permissions, asked)) {
    refuse(download, nullptr);
    return;
  }
  auto* state = new DownloadState{app, {}, false};
  g_object_set_data_full(G_OBJECT(download), "lumora-download", state,
                         [](gpointer p) { forget(static_cast<DownloadState*>(p)); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void connect_web_downloads(App& app) {
  g_signal_connect(app.web_context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace lumora::host::detail
