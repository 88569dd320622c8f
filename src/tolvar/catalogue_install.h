// Finishing a catalogue download: the installer is checked, run silently
// through cmd, waited for and deleted (command pelko_tolvar_install).
#pragma once

#include <cstdint>
#include <string>

#include "host/json.h"
#include "host/process.h"
#include "host/result.h"
#include "src/download/download_files.h"

namespace lumora::tolvar {

struct InstallResult {
  std::int32_t exit = 0;  // the installer's exit code read as signed
};

Json install_result_json(const InstallResult& result);

// The command that runs the installer at `path` without a window.
host::Command silent_installer_command(const std::string& path);

// Runs the installer and waits for it; deletes the file afterwards when it is
// still the one checked. `kind` is carried along and has no effect.
host::Result<InstallResult> run_installer_silently(const std::string& path, const std::string& kind,
                                                   const download::FileId& checked);

}  // namespace lumora::tolvar
