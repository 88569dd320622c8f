// The maker's installed programs, read from the uninstall registry through a
// PowerShell query, and launching one of them (commands pelko_tolvar_installed
// and pelko_tolvar_launch).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/json.h"
#include "host/process.h"
#include "host/result.h"
#include "src/tolvar/installed_programs_parse.h"

namespace lumora::tolvar {

// Prints the maker's uninstall entries as one line of compact JSON.
inline constexpr std::string_view installed_programs_script =
    R"ps([Console]::OutputEncoding=[Text.Encoding]::UTF8; $r=@(); foreach($p in 'HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*','HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*','HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\*'){ Get-ItemProperty $p -ErrorAction SilentlyContinue | Where-Object { ([string]$_.Publisher + ' ' + [string]$_.PSChildName) -match 'پلکو|pelko' } | ForEach-Object { $r += [pscustomobject]@{key=[string]$_.PSChildName;name=[string]$_.DisplayName;version=$(if([string]$_.PelkoVersion){[string]$_.PelkoVersion}else{[string]$_.DisplayVersion});location=[string]$_.InstallLocation;icon=[string]$_.DisplayIcon} } }; ConvertTo-Json -InputObject @($r) -Compress)ps";

// The query's bounds. A real listing holds a few hundred bytes per maker
// program and takes PowerShell a few seconds; 64 MiB is far above any, and
// above the 45 MB listing of 500,000 entries that still answers.
inline constexpr std::size_t kInstalledQueryMaxBytes = 64u << 20;
inline constexpr std::chrono::milliseconds kInstalledQueryTimeLimit{20000};
host::CaptureLimits installed_query_limits();

// Runs the query; the empty list when PowerShell cannot be started or is
// ended by a limit.
Json query_installed_programs(const host::CaptureLimits& limits = installed_query_limits());

// The program in a folder: the first ".exe" by name that is no uninstaller.
host::Result<std::string> find_program_exe(const std::string& folder);

}  // namespace lumora::tolvar
