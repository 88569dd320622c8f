// Web downloads: every download the engine starts is decided here. Only
// pages of the origins the permission table admits may save a file, and only
// into the user's download folder, under a new name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "context/permission_table.h"
#include "host/result.h"

namespace lumora::host::detail {

// The name a download is saved under, from the one the page or the server
// suggested: its last path segment ("/" or "\"), controls as "_", invalid
// UTF-8 replaced, no leading dots or blanks (nothing hidden, nothing that
// leaves the folder), at most kMaxDownloadName bytes; "download" when nothing
// is left.
inline constexpr std::size_t kMaxDownloadName = 200;
std::string download_file_name(std::string_view suggested);

// Creates a new empty file in folder under name, or "stem (1).ext",
// "stem (2).ext", ... when that exists: never an existing file, nor a name
// whose engine work file ("<name>.wkdownload") exists. Gives its path.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view name);

// The XDG download folder; ~/Downloads when none is set or it is the home
// folder itself. Made when missing.
Result<std::filesystem::path> download_folder();

// The address of a download comes from an admitted origin: a blob: address
// counts by the origin inside it; data: and other addresses without an
// origin do not count.
bool download_admitted(const context::PermissionTable& table, std::string_view address);

}  // namespace lumora::host::detail
