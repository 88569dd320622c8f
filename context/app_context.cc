#include "context/app_context.h"

#include "context/internal/build_failure.h"
#include "host/page_api_script.h"

namespace lumora::context {
namespace {

AppSettings make_settings() {
  AppSettings settings;
  settings.product_name = "Pelko-lumora";
  settings.version = "1.1.0";
  settings.identifier = "io.pelko.desktop.lumora";
  settings.page_api_global = true;

  PackagingSettings& packaging = settings.packaging;
  packaging.icon_files = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};
  packaging.webview_install = {WebviewInstallMode::download_bootstrapper, true, {}};
  packaging.rpm_release = "1";
  packaging.macos_minimum_system_version = "10.13";
  packaging.ios_minimum_system_version = "14.0";
  packaging.android_min_sdk_version = 24;
  packaging.dmg_window_width = 660;
  packaging.dmg_window_height = 400;
  packaging.dmg_app_position = {180, 170};
  packaging.dmg_applications_link_position = {480, 170};
  return settings;
}

PackageInfo make_package_info(const AppSettings& settings) {
  auto version = parse_semantic_version(settings.version);
  if (!version) internal::build_failure(version.error());
  return PackageInfo{
      .name = settings.product_name,
      .version = std::move(*version),
      .authors = "Pelko",
      .description = "Pelko desktop standalone \u2014 lumora",
      .package_name = "pelko_lumora",
  };
}

}  // namespace

AppContext build_app_context(EmbeddedAssetTable assets) {
  AppSettings settings = make_settings();
  PackageInfo package_info = make_package_info(settings);
  PermissionManifests manifests = build_permission_manifests();
  const bool has_app_manifest = manifests.contains(app_manifest_name);
  PermissionTable permissions = PermissionTable::build();
  return AppContext{
      .settings = std::move(settings),
      .assets = std::move(assets),
      .default_window_icon = default_window_icon(),
      .package_info = std::move(package_info),
      .manifests = std::move(manifests),
      .permissions = std::move(permissions),
      .has_app_manifest = has_app_manifest,
      .page_api_scripts = {std::string(host::page_api_script)},
  };
}

}  // namespace lumora::context
