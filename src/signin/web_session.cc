#include "src/signin/web_session.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace lumora::signin {
namespace {

struct AfterClear {
  host::Window window;
  std::optional<std::string> address;
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AfterClear> after(static_cast<AfterClear*>(data));
  // A failed clear is not reported; the wall is shown all the same.
  g_autoptr(GError) error = nullptr;
  (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error);
  if (after->address) (void)host::navigate_page(after->window, *after->address);
}

}  // namespace

host::Status clear_web_session_then_load(const host::Window& window,
                                         std::optional<std::string> address) {
  // The watch holds a window, not the application, so it reaches the shared
  // data manager through the web view. Loading only after the clear keeps
  // the old session cookie from going out with the request.
  return host::with_platform_webview(
      window, [window, address = std::move(address)](GtkWindow*, WebKitWebView* view) mutable {
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view);
        auto* after = new AfterClear{window, std::move(address)};
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          after);
      });
}

}  // namespace lumora::signin
