#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "host/host.h"
#include "host/process.h"
#include "src/commands/unicode_text.h"
#include "src/download/download_files.h"
#include "src/tolvar/installed_programs.h"
#include "src/tolvar/tolvar_commands.h"

namespace lumora::tolvar {
namespace {

bool program_name(std::string_view name) {
  const std::string lower = commands::lower_text(name);
  return lower.ends_with(".exe") && !lower.starts_with("unins");
}

}  // namespace

host::Result<std::string> find_program_exe(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return host::fail(download::os_error_text(errno));
  std::vector<std::filesystem::path> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (program_name(name)) found.push_back(std::filesystem::path(folder) / name);
  }
  ::closedir(dir);
  if (found.empty()) return host::fail("no program in this folder");
  // Same folder, so this orders by file name, code point by code point.
  return std::ranges::min(found).string();
}

commands::Answer pelko_tolvar_launch(const host::Invoke& call) {
  auto given = host::read_command_arg<std::string>(call, "path");
  if (!given) return host::fail(given.error());
  std::string_view text = *given;
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  const std::string path(text);

  const std::string lower = commands::lower_text(path);
  if (lower.find("pelko") == std::string::npos && lower.find("پلکو") == std::string::npos) {
    return host::fail("not a Pelko program");
  }
  // stat() reads only up to a NUL, so it would look at another path: a path
  // holding one cannot be read, hence is not installed.
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return host::fail("not installed");
  }

  std::string program = path;
  if (S_ISDIR(st.st_mode)) {
    auto exe = find_program_exe(path);
    if (!exe) return host::fail(exe.error());
    program = *exe;
  }
  host::Command command = host::new_command("explorer.exe");
  command.arg(program);
  if (auto started = host::spawn_process(command); !started) {
    return host::fail(started.error());
  }
  return Json(nullptr);
}

}  // namespace lumora::tolvar
