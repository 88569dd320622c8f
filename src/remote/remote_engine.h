// The companion remote-desktop engine: where it is installed, how it is run
// and what the shell takes from its answers. The page commands use these with
// the built-in panel address; tests give their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/json.h"
#include "host/process.h"
#include "host/result.h"
#include "src/commands/body.h"

namespace lumora::remote {

inline constexpr std::size_t MIN_RD_PASSWORD_CHARS = 8;
inline constexpr std::size_t MAX_RD_PASSWORD_BYTES = 128;

// Only the remote-desktop panel's build drives the engine.
bool is_remote_desktop_panel(std::string_view panel_url);

// What the engine search looks at: the running program's path and the raw
// values of "ProgramFiles" and "ProgramW6432" (none when unknown or unset).
struct EngineSearch {
  std::optional<std::string> exe_path;
  std::optional<std::string> program_files;
  std::optional<std::string> program_w6432;
};

EngineSearch engine_search_from_process();
// The places searched, in order.
std::vector<std::string> engine_candidates(const EngineSearch& search);
// The first candidate the file system can report on.
std::optional<std::string> find_remote_engine(const EngineSearch& search);

host::Command engine_command(const std::string& engine, std::string argument);
// Standard output, made valid UTF-8 and trimmed; the start failure's text.
host::Result<std::string> run_engine_capture(const std::string& engine, std::string argument);
// The page's view of the engine's "--pelko-info" output.
Json engine_info_from_output(std::string_view output);

bool rd_password_acceptable(std::string_view password);

// A one-line Start-Process call that runs the engine elevated and hidden.
std::string start_process_text(const std::string& engine, const std::vector<std::string>& arguments,
                               bool wait);
host::Command powershell_command(std::string text);

// The four bodies, given the panel address to test and the search to use.
commands::Answer rd_info(const host::Invoke& call, std::string_view panel_url,
                         const EngineSearch& search);
commands::Answer rd_new_password(const host::Invoke& call, std::string_view panel_url,
                                 const EngineSearch& search);
commands::Answer rd_set_password(const host::Invoke& call, std::string_view panel_url,
                                 const EngineSearch& search);
commands::Answer rd_start(const host::Invoke& call, std::string_view panel_url,
                          const EngineSearch& search);

}  // namespace lumora::remote
