#include "context/permission_manifests.h"

#include <gtest/gtest.h>

#include <set>

#include "context/command_names.h"
#include "context/permission_table.h"

namespace lumora::context {
namespace {

const PermissionManifests& manifests() {
  static const PermissionManifests built = build_permission_manifests();
  return built;
}

TEST(PermissionManifests, ElevenManifestsInByteOrderWith386Permissions) {
  const std::vector<std::string> names = {
      "__app-acl__", "core",      "core:app",       "core:event", "core:image", "core:menu",
      "core:path",   "core:resources", "core:tray", "core:webview", "core:window"};
  std::vector<std::string> got;
  for (const auto& [name, manifest] : manifests()) got.push_back(name);
  EXPECT_EQ(got, names);

  struct Count {
    const char* manifest;
    std::size_t permissions;
    std::size_t defaults;
  };
  const Count counts[] = {
      {"core:app", 30, 8},   {"core:event", 8, 4},      {"core:image", 10, 5},
      {"core:menu", 44, 22}, {"core:path", 16, 8},      {"core:resources", 2, 1},
      {"core:tray", 24, 12}, {"core:webview", 36, 4},   {"core:window", 156, 28},
  };
  std::size_t total = 0;
  for (const auto& [name, manifest] : manifests()) total += manifest.permissions.size();
  EXPECT_EQ(total, 386u);
  EXPECT_EQ(manifests().at("__app-acl__").permissions.size(), 60u);
  for (const Count& c : counts) {
    SCOPED_TRACE(c.manifest);
    const PermissionManifest& manifest = manifests().at(c.manifest);
    EXPECT_EQ(manifest.permissions.size(), c.permissions);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), c.defaults);
  }
}

TEST(PermissionManifests, EveryCommandHasOneAllowAndOneDenyNamingOnlyIt) {
  for (const auto& [name, manifest] : manifests()) {
    SCOPED_TRACE(name);
    std::set<std::string> allowed, denied;
    for (const auto& [identifier, permission] : manifest.permissions) {
      SCOPED_TRACE(identifier);
      EXPECT_EQ(permission.identifier, identifier);
      EXPECT_FALSE(permission.description || permission.scope || permission.platforms ||
                   permission.version);
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u);
      const bool is_allow = identifier.starts_with("allow-");
      ASSERT_TRUE(is_allow || identifier.starts_with("deny-"));
      const std::string& command = is_allow ? permission.allow.at(0) : permission.deny.at(0);
      EXPECT_EQ(identifier, permission_identifier(is_allow ? "allow" : "deny", command));
      EXPECT_TRUE((is_allow ? allowed : denied).insert(command).second);
    }
    EXPECT_EQ(allowed, denied);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
  }
}

TEST(PermissionManifests, OwnManifestNamesEachOwnCommandWithEveryUnderscoreADash) {
  const PermissionManifest& own = manifests().at("__app-acl__");
  EXPECT_FALSE(own.default_set.has_value());
  for (std::string_view command : own_command_names) {
    std::string dashed(command);
    for (char& c : dashed) c = c == '_' ? '-' : c;
    SCOPED_TRACE(dashed);
    EXPECT_EQ(own.permissions.at("allow-" + dashed).allow, std::vector<std::string>{std::string(command)});
    EXPECT_EQ(own.permissions.at("deny-" + dashed).deny, std::vector<std::string>{std::string(command)});
  }
  EXPECT_TRUE(own.permissions.contains("allow-pelko-rd-set-password"));
  EXPECT_TRUE(own.permissions.contains("deny-pelko-signin-forget-here"));
  // Byte order puts every allow before every deny.
  EXPECT_TRUE(own.permissions.begin()->first.starts_with("allow-"));
  EXPECT_TRUE(own.permissions.rbegin()->first.starts_with("deny-"));
}

TEST(PermissionManifests, CoreGathersTheNineDefaultSets) {
  const PermissionManifest& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  const std::vector<std::string> expected = {
      "core:path:default", "core:event:default", "core:window:default",
      "core:webview:default", "core:app:default", "core:image:default",
      "core:resources:default", "core:menu:default", "core:tray:default"};
  EXPECT_EQ(core.default_set->permissions, expected);
  for (const std::string& reference : expected) {
    SCOPED_TRACE(reference);
    const std::string manifest = reference.substr(0, reference.size() - std::string(":default").size());
    EXPECT_TRUE(manifests().at(manifest).default_set.has_value());
  }
}

// Each allowed key of the table comes from exactly one "allow-" permission in
// force (the own manifest, or a default set that "core" gathers), and every
// such permission yields a key.
TEST(PermissionManifests, TableKeysAreExactlyTheAllowPermissionsInForce) {
  std::multiset<std::string> from_manifests;
  for (const auto& [identifier, permission] : manifests().at("__app-acl__").permissions) {
    for (const std::string& command : permission.allow) from_manifests.insert(command);
  }
  for (const std::string& reference : manifests().at("core").default_set->permissions) {
    const std::string name = reference.substr(0, reference.rfind(':'));
    const std::string group = name.substr(std::string("core:").size());
    const PermissionManifest& manifest = manifests().at(name);
    for (const std::string& identifier : manifest.default_set->permissions) {
      SCOPED_TRACE(name + " " + identifier);
      ASSERT_TRUE(identifier.starts_with("allow-"));
      for (const std::string& command : manifest.permissions.at(identifier).allow) {
        from_manifests.insert(builtin_command_key(group, command));
      }
    }
  }
  std::multiset<std::string> keys;
  const PermissionTable table = PermissionTable::build();
  for (const auto& [key, grants] : table.allowed_commands()) keys.insert(key);
  EXPECT_EQ(from_manifests, keys);
  for (const std::string& key : keys) EXPECT_EQ(from_manifests.count(key), 1u) << key;
}

}  // namespace
}  // namespace lumora::context
