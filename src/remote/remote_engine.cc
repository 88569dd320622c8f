#include "src/remote/remote_engine.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "src/remote/powershell_quote.h"
#include "src/commands/unicode_text.h"

namespace lumora::remote {

namespace {

constexpr std::string_view kNotRemoteDesktop = "not the remote-desktop app";
constexpr std::string_view kNotInstalled = "engine not installed";

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A program-files folder usable as a search root: valid UTF-8 and absolute,
// so that an empty or relative value never searches the working directory.
bool usable_root(const std::optional<std::string>& value) {
  return value && g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr) &&
         !value->empty() && value->front() == '/';
}


std::string valid_utf8(std::string_view bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
  return std::string(text.get());
}

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool is_remote_desktop_panel(std::string_view panel_url) {
  return panel_url.find("/app/remote-desktop") != std::string_view::npos;
}

EngineSearch engine_search_from_process() {
  EngineSearch search;
  if (auto exe = host::current_exe_path()) search.exe_path = *exe;
  search.program_files = env_value("ProgramFiles");
  search.program_w6432 = env_value("ProgramW6432");
  return search;
}

std::vector<std::string> engine_candidates(const EngineSearch& search) {
  namespace fs = std::filesystem;
  std::vector<std::string> candidates;
  if (search.exe_path) {
    fs::path folder = fs::path(*search.exe_path).parent_path();
    if (!folder.empty()) candidates.push_back((folder / "engine" / "pelkoremotedesktop.exe").string());
  }
  for (const auto& root : {search.program_files, search.program_w6432}) {
    if (!usable_root(root)) continue;
    fs::path folder = fs::path(*root) / "PelkoRemoteDesktop";
    candidates.push_back((folder / "PelkoRemoteDesktop.exe").string());
    candidates.push_back((folder / "pelkoremotedesktop.exe").string());
  }
  return candidates;
}

std::optional<std::string> find_remote_engine(const EngineSearch& search) {
  for (auto& candidate : engine_candidates(search)) {
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  return std::nullopt;
}

host::Command engine_command(const std::string& engine, std::string argument) {
  return host::new_command(engine).arg(std::move(argument)).flags(host::CREATE_NO_WINDOW);
}

host::Result<std::string> run_engine_capture(const std::string& engine, std::string argument) {
  auto output = host::run_and_capture(engine_command(engine, std::move(argument)));
  if (!output) return host::fail(output.error());
  return std::string(commands::trim_white_space(valid_utf8(output->out)));
}

Json engine_info_from_output(std::string_view output) {
  std::string_view chosen = "{}";
  std::string_view rest = output;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (commands::trim_white_space(line).starts_with('{')) {
      chosen = line;
      break;
    }
  }
  Json info = Json::parse(chosen, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) info = Json::object();
  info["installed"] = true;
  auto service = info.find("service");
  if (service == info.end() || *service != Json(true)) info["id"] = nullptr;
  return info;
}

bool rd_password_acceptable(std::string_view password) {
  return scalar_count(password) >= MIN_RD_PASSWORD_CHARS && password.size() <= MAX_RD_PASSWORD_BYTES &&
         password.find_first_of("\"'") == std::string_view::npos;
}

std::string start_process_text(const std::string& engine, const std::vector<std::string>& arguments,
                               bool wait) {
  std::string list;
  for (const auto& argument : arguments) {
    if (!list.empty()) list += ",";
    // Start-Process joins the list with blanks into one command line: each
    // element is quoted for that line so that it stays one argument.
    list += powershell_single_quoted(windows_command_line_arg(argument));
  }
  std::string text = "Start-Process -FilePath " + powershell_single_quoted(engine) + " -ArgumentList " +
                     list + " -Verb RunAs -WindowStyle Hidden";
  if (wait) text += " -Wait";
  return text;
}

host::Command powershell_command(std::string text) {
  return host::new_command("powershell")
      .arg("-NoProfile")
      .arg("-NonInteractive")
      .arg("-Command")
      .arg(std::move(text))
      .flags(host::CREATE_NO_WINDOW);
}

namespace {

commands::Answer run_powershell(std::string text) {
  auto status = host::run_and_wait(powershell_command(std::move(text)));
  if (!status) return host::fail(status.error());
  // Neither the exit status nor a declined elevation prompt is observed.
  return Json(nullptr);
}

}  // namespace

commands::Answer rd_info(const host::Invoke&, std::string_view panel_url, const EngineSearch& search) {
  if (!is_remote_desktop_panel(panel_url)) return host::fail(std::string(kNotRemoteDesktop));
  auto engine = find_remote_engine(search);
  if (!engine) return Json{{"installed", false}};
  auto output = run_engine_capture(*engine, "--pelko-info");
  if (!output) return host::fail(output.error());
  return engine_info_from_output(*output);
}

commands::Answer rd_new_password(const host::Invoke&, std::string_view panel_url,
                                 const EngineSearch& search) {
  if (!is_remote_desktop_panel(panel_url)) return host::fail(std::string(kNotRemoteDesktop));
  auto engine = find_remote_engine(search);
  if (!engine) return host::fail(std::string(kNotInstalled));
  auto output = run_engine_capture(*engine, "--pelko-new-password");
  if (!output) return host::fail(output.error());
  return Json(nullptr);
}

commands::Answer rd_set_password(const host::Invoke& call, std::string_view panel_url,
                                 const EngineSearch& search) {
  auto password = host::read_command_arg<std::string>(call, "password");
  if (!password) return host::fail(password.error());
  if (!is_remote_desktop_panel(panel_url)) return host::fail(std::string(kNotRemoteDesktop));
  if (!rd_password_acceptable(*password)) return host::fail("bad password");
  auto engine = find_remote_engine(search);
  if (!engine) return host::fail(std::string(kNotInstalled));
  return run_powershell(start_process_text(*engine, {"--password", *password}, /*wait=*/true));
}

commands::Answer rd_start(const host::Invoke&, std::string_view panel_url, const EngineSearch& search) {
  if (!is_remote_desktop_panel(panel_url)) return host::fail(std::string(kNotRemoteDesktop));
  auto engine = find_remote_engine(search);
  if (!engine) return host::fail(std::string(kNotInstalled));
  return run_powershell(start_process_text(*engine, {"--install-service"}, /*wait=*/false));
}

}  // namespace lumora::remote
