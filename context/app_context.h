// The built-in configuration made once at start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/asset_table.h"
#include "context/permission_table.h"

namespace lumora::context {

struct AppSettings {
  std::string product_name;            // "Pelko-lumora"
  std::string version;                 // "1.1.0"
  std::string identifier;              // "io.pelko.desktop.lumora"
  std::optional<std::string> publisher;  // none
  // remaining settings: see implementation
};

struct AppContext {
  AppSettings settings;
  EmbeddedAssetTable assets;
  PermissionTable permissions;
  std::vector<std::string> page_api_scripts;  // exactly one
  // remaining parts: see implementation
};

AppContext build_app_context(EmbeddedAssetTable assets);

}  // namespace lumora::context
