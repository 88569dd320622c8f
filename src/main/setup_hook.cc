#include "src/main/setup_hook.h"

#include <glib.h>

#include <optional>
#include <system_error>
#include <thread>

#include "context/page_address.h"
#include "src/main/fatal.h"
#include "src/main/installer_language.h"
#include "src/main/offline_page.h"
#include "src/main/splash_watchdog.h"
#include "src/signin/signin_switch.h"
#include "src/signin/signout_watch.h"
#include "src/tolvar/catalogue_download.h"
#include "src/update/update_download.h"
#include "src/windows/page_bridge.h"

namespace lumora::shell {
namespace {

// Schemes are case-blind: "HTTPS://..." is the address "https://..." (the
// command line keeps an accepted address as typed).
bool begins_with_http(const std::string& text) {
  return text.size() >= 4 && g_ascii_strncasecmp(text.c_str(), "http", 4) == 0;
}

template <class F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

host::WindowDesc splash_window(const std::string& title, const std::string& boot_lang) {
  host::WindowDesc desc;
  desc.label = "splash";
  desc.app_page = "splash.html";
  desc.title = title;
  desc.width = 640;
  desc.height = 400;
  desc.resizable = false;
  desc.decorated = false;
  desc.always_on_top = true;
  desc.skip_taskbar = true;
  desc.centred = true;
  desc.background = std::array<std::uint8_t, 4>{0, 0, 0, 255};
  desc.init_scripts.push_back("window.__PK_LANG=" + windows::script_string_literal(boot_lang) + ";");
  desc.load_later = true;
  return desc;
}

// The parsed start address for an "http..." text, else none (the app page
// "index.html"). A start address that does not parse stops the process.
std::optional<std::string> main_window_address(const std::string& start_url) {
  if (!begins_with_http(start_url)) return std::nullopt;
  auto parsed = context::parse_url(start_url);
  if (!parsed) fatal("invalid start address");
  return parsed->text();
}

host::WindowDesc main_window(const std::string& title, const std::optional<std::string>& address,
                             const std::string& panel_url, const std::string& boot_lang) {
  host::WindowDesc desc;
  desc.label = "main";
  if (address) {
    desc.url = *address;
  } else {
    desc.app_page = "index.html";
  }
  desc.title = title;
  desc.width = 1280;
  desc.height = 800;
  desc.min_width = 480;
  desc.min_height = 360;
  desc.visible = false;
  desc.maximized = true;
  desc.init_scripts.push_back(windows::main_window_init_script(panel_url, boot_lang));
  return desc;
}

}  // namespace

host::Status setup_hook(host::App& app, LaunchSettings settings, std::string start_url) {
  host::manage_state(app, std::make_shared<update::UpdateDownload>());
  host::manage_state(app, std::make_shared<tolvar::CatalogueDownload>());

  const std::string& panel_url = settings.panel_url;
  // Checked before anything is shown or run: a bad address stops the start here.
  std::optional<std::string> main_address = main_window_address(start_url);
  std::string boot_lang = read_installer_language(host::app_context(app).settings);

  // Without a splash the start goes on; the watchdog then finds nothing to close.
  auto splash = host::build_window(app, splash_window(settings.display_name, boot_lang));
  auto main = host::build_window(app, main_window(settings.display_name, main_address, panel_url, boot_lang));
  if (!main) return host::fail(main.error());
  // The splash is on screen already; its page loads once the main window's
  // has started, so that the process's one-time display set-up, paid by the
  // first load, does not hold back the page the start waits for.
  if (splash) (void)host::start_page_load(*splash);

  if (begins_with_http(panel_url)) {
    (void)host::with_platform_webview(
        *main, [name = product_display_name(), retry = panel_url](GtkWindow*, WebKitWebView* view) {
          install_offline_page_handler(name, retry, view);
        });
  }

  if (signin::shared_signin_enabled()) {
    (void)host::on_window_event(*main, [window = *main, url = panel_url](host::WindowEvent event) {
      signin::on_main_window_event(window, url, event);
    });
    spawn_detached([window = *main, url = panel_url] { signin::signout_watcher(window, url); });
  }
  spawn_detached([window = *main, app = &app] { splash_watchdog(window, app); });
  return {};
}

}  // namespace lumora::shell
