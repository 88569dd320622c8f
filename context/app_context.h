// The built-in configuration made once at start.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/asset_table.h"
#include "context/permission_manifests.h"
#include "context/permission_table.h"
#include "context/semantic_version.h"

namespace lumora::context {

enum class WebviewInstallMode {
  download_bootstrapper,
  embed_bootstrapper,
  offline_installer,
  fixed_runtime,
  skip,
};

struct WebviewInstall {
  WebviewInstallMode mode = WebviewInstallMode::download_bootstrapper;
  bool silent = true;
  std::string fixed_runtime_path;  // only for fixed_runtime
};

struct Point {
  int x = 0;
  int y = 0;
};

// Read when the installers are made; only the web-view installation mode is
// read at start.
struct PackagingSettings {
  std::vector<std::string> icon_files;
  WebviewInstall webview_install;
  std::string rpm_release;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::uint32_t android_min_sdk_version = 0;
  int dmg_window_width = 0;
  int dmg_window_height = 0;
  Point dmg_app_position;
  Point dmg_applications_link_position;
  std::vector<std::string> extra_files;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  std::optional<std::string> homepage;
  std::optional<std::string> licence;
  std::optional<std::string> category;
};

struct AppSettings {
  std::string product_name;              // "Pelko-lumora"
  std::string version;                   // "1.1.0"
  std::string identifier;                // "io.pelko.desktop.lumora"
  std::optional<std::string> publisher;  // none
  // Empty: every window is made in code.
  std::vector<nlohmann::json> windows;
  // None: the host adds no policy to the pages it serves.
  std::optional<std::string> content_security_policy;
  bool page_api_global = true;
  std::map<std::string, nlohmann::json> plugin_settings;
  PackagingSettings packaging;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw pixels: red, green, blue, alpha per pixel, row after row.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppSettings settings;
  EmbeddedAssetTable assets;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  PermissionManifests manifests;
  PermissionTable permissions;
  bool has_app_manifest = false;
  std::vector<std::string> page_api_scripts;  // exactly one
};

// The 16x16 window icon, drawn from the product's mark.
WindowIcon default_window_icon();

// Straight-line construction; a built-in value that does not parse ends the
// process.
AppContext build_app_context(EmbeddedAssetTable assets);

}  // namespace lumora::context
