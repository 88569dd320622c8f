// The named permissions that the grants of the permission table come from:
// the program's own manifest and the manifests of the host's command groups.
// The check at call time reads only the table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::context {

struct PermissionScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;  // equal to its key in the manifest
  std::optional<std::string> description;
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::optional<PermissionScope> scope;
  std::optional<std::vector<std::string>> platforms;  // none: every platform
  std::optional<std::uint32_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // A permission of the same manifest by identifier, or "<manifest>:<set>".
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

using PermissionManifests = std::map<std::string, PermissionManifest>;

// The name of the program's own manifest.
inline constexpr const char* app_manifest_name = "__app-acl__";

// The eleven manifests: "__app-acl__", "core" and "core:<group>" for each
// built-in command group.
PermissionManifests build_permission_manifests();

}  // namespace lumora::context
