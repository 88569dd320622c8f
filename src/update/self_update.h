// The shell's own update: the page streams an installer in chunks
// (pelko_update_begin, pelko_update_chunk), then pelko_update_install starts
// it detached and the shell ends shortly after, so the installer can replace it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "host/process.h"
#include "src/commands/body.h"

namespace lumora::update {

// The three bodies; they answer at once.
commands::Answer pelko_update_begin(const host::Invoke& call);
commands::Answer pelko_update_chunk(const host::Invoke& call);
commands::Answer pelko_update_install(const host::Invoke& call);

inline constexpr const char* UPDATE_FOLDER = "pelko-update";
inline constexpr const char* UPDATE_PROGRESS_EVENT = "pelko://update-progress";
inline constexpr std::chrono::milliseconds UPDATE_EXIT_DELAY{900};

// Rounded percentage capped at 100; -1 when no total was announced.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// Broadcasts {"received","total","percent"} to every page.
host::Status emit_update_progress(host::App& app, std::uint64_t received, std::uint64_t total,
                                  std::int32_t percent);

// How the installer at `path` is started, chosen by its file name.
host::Command update_installer_command(const std::string& path);

// Body of the exit thread: waits, then ends the application with code 0.
void exit_after_update_launch(host::App& app);

}  // namespace lumora::update
