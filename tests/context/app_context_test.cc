#include "context/app_context.h"

#include <gtest/gtest.h>

#include "host/page_api_script.h"

namespace lumora::context {
namespace {

const AppContext& context() {
  static const AppContext built = build_app_context(EmbeddedAssetTable::build());
  return built;
}

TEST(AppContext, IdentityAndSettings) {
  const AppSettings& settings = context().settings;
  EXPECT_EQ(settings.product_name, "Pelko-lumora");
  EXPECT_EQ(settings.version, "1.1.0");
  EXPECT_EQ(settings.identifier, "io.pelko.desktop.lumora");
  EXPECT_FALSE(settings.publisher.has_value());
  EXPECT_TRUE(settings.windows.empty());
  EXPECT_FALSE(settings.content_security_policy.has_value());
  EXPECT_TRUE(settings.page_api_global);
  EXPECT_TRUE(settings.plugin_settings.empty());
  // The installer-language key falls back to the identifier's second segment.
  const std::string& id = settings.identifier;
  const std::size_t first_dot = id.find('.');
  EXPECT_EQ(id.substr(first_dot + 1, id.find('.', first_dot + 1) - first_dot - 1), "pelko");

  const PackagingSettings& packaging = settings.packaging;
  EXPECT_EQ(packaging.icon_files, (std::vector<std::string>{"32x32.png", "128x128.png",
                                                            "128x128@2x.png", "icon.png",
                                                            "icon.ico"}));
  EXPECT_EQ(packaging.webview_install.mode, WebviewInstallMode::download_bootstrapper);
  EXPECT_TRUE(packaging.webview_install.silent);
  EXPECT_EQ(packaging.rpm_release, "1");
  EXPECT_EQ(packaging.macos_minimum_system_version, "10.13");
  EXPECT_EQ(packaging.ios_minimum_system_version, "14.0");
  EXPECT_EQ(packaging.android_min_sdk_version, 24u);
  EXPECT_EQ(packaging.dmg_window_width, 660);
  EXPECT_EQ(packaging.dmg_window_height, 400);
  EXPECT_EQ(packaging.dmg_app_position.x, 180);
  EXPECT_EQ(packaging.dmg_applications_link_position.x, 480);
  EXPECT_EQ(packaging.dmg_applications_link_position.y, 170);
  EXPECT_TRUE(packaging.extra_files.empty());
  EXPECT_FALSE(packaging.publisher || packaging.copyright || packaging.homepage ||
               packaging.licence || packaging.category);
}

TEST(AppContext, PackageInfo) {
  const PackageInfo& info = context().package_info;
  EXPECT_EQ(info.name, "Pelko-lumora");
  EXPECT_EQ(info.version, (SemanticVersion{1, 1, 0, "", ""}));
  EXPECT_EQ(info.authors, "Pelko");
  EXPECT_EQ(info.description, "Pelko desktop standalone \xE2\x80\x94 lumora");
  EXPECT_EQ(info.package_name, "pelko_lumora");
}

TEST(AppContext, WindowIconIsTheMarkAt16Pixels) {
  const WindowIcon& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
  // A rounded tile: clear corners, opaque middle.
  EXPECT_LT(alpha(0, 0), 64);
  EXPECT_LT(alpha(15, 15), 64);
  EXPECT_EQ(alpha(8, 8), 255);
}

TEST(AppContext, CarriesTablesManifestsAndTheOnePageApiScript) {
  const AppContext& ctx = context();
  ASSERT_EQ(ctx.page_api_scripts.size(), 1u);
  EXPECT_EQ(ctx.page_api_scripts.front(), host::page_api_script);
  EXPECT_TRUE(ctx.has_app_manifest);
  EXPECT_TRUE(ctx.manifests.contains("__app-acl__"));
  EXPECT_EQ(ctx.manifests.size(), 11u);
  EXPECT_EQ(ctx.permissions.allowed_commands().size(), 122u);
  EXPECT_EQ(ctx.assets.list_assets().size(), 4u);
  EXPECT_TRUE(ctx.assets.load_asset("/splash.html").has_value());
}

TEST(SemanticVersion, Parses) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> expected;
  };
  const Case cases[] = {
      {"1.1.0", SemanticVersion{1, 1, 0, "", ""}},
      {"0.0.0", SemanticVersion{0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", SemanticVersion{10, 20, 30, "rc.1", "build.5"}},
      {"1.0.0-alpha-1.0x", SemanticVersion{1, 0, 0, "alpha-1.0x", ""}},
      {"1.0.0+001", SemanticVersion{1, 0, 0, "", "001"}},
      {"1.0.0-0a", SemanticVersion{1, 0, 0, "0a", ""}},
      {"1.1", std::nullopt},
      {"1.1.0.0", std::nullopt},
      {"01.1.0", std::nullopt},
      {"1.1.0-", std::nullopt},
      {"1.1.0+", std::nullopt},
      {"1.1.0-rc..1", std::nullopt},
      {"1.1.0-01", std::nullopt},
      {"1.1.0-r_c", std::nullopt},
      {"1.-1.0", std::nullopt},
      {" 1.1.0", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) EXPECT_EQ(*parsed, *c.expected);
  }
}

}  // namespace
}  // namespace lumora::context
