/*
 * Builds a map of named permissions from the command name lists: an allow entry and a deny entry
 * for each command, and for each built-in group a default set naming the allow entries of its
 * default commands. The "core" manifest has no permissions of its own; its default set only refers
 * to the groups' default sets by name.
 */
#include "context/permission_manifests.h"

#include <array>
#include <span>
#include <string_view>

#include "context/command_names.h"

namespace lumora::context {
namespace {

// The order in which "core" gathers the groups' default sets.
constexpr std::array<std::string_view, 9> core_default_order = {
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray",
};

// Makes the same pair whichever list the command comes from; only the default set tells the two
// lists of a group apart. A command met twice keeps its first pair, since emplace does not
// replace.
void add_allow_and_deny(std::map<std::string, Permission>& permissions, std::string_view command) {
  Permission allow;
  allow.identifier = permission_identifier("allow", command);
  allow.allow.emplace_back(command);
  Permission deny;
  deny.identifier = permission_identifier("deny", command);
  deny.deny.emplace_back(command);
  // The map's pair builds its key before its value, so the identifier is copied before the
  // permission is moved from.
  permissions.emplace(allow.identifier, std::move(allow));
  permissions.emplace(deny.identifier, std::move(deny));
}

PermissionSet default_set(std::vector<std::string> permissions) {
  return PermissionSet{"default", "", std::move(permissions)};
}

PermissionManifest group_manifest(const BuiltinCommandGroup& group) {
  PermissionManifest manifest;
  std::vector<std::string> defaults;
  for (std::string_view command : group.default_set) {
    add_allow_and_deny(manifest.permissions, command);
    defaults.push_back(permission_identifier("allow", command));
  }
  for (std::string_view command : group.others) add_allow_and_deny(manifest.permissions, command);
  manifest.default_set = default_set(std::move(defaults));
  return manifest;
}

}  // namespace

PermissionManifests build_permission_manifests() {
  PermissionManifests manifests;

  PermissionManifest own;
  for (std::string_view command : own_command_names) add_allow_and_deny(own.permissions, command);
  manifests.emplace(app_manifest_name, std::move(own));

  PermissionManifest core;
  std::vector<std::string> gathered;
  for (std::string_view group : core_default_order) {
    // "path" gives "core:path:default": the manifest key made in the loop below, then the set's
    // identifier. The names in core_default_order must therefore equal the group names.
    gathered.push_back("core:" + std::string(group) + ":default");
  }
  core.default_set = default_set(std::move(gathered));
  manifests.emplace("core", std::move(core));

  for (const BuiltinCommandGroup& group : builtin_command_groups()) {
    manifests.emplace("core:" + std::string(group.name), group_manifest(group));
  }
  return manifests;
}

}  // namespace lumora::context
