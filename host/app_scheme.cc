// The app-page scheme: app://localhost/<asset> served from the embedded assets.
#include "host/internal/app_state.h"

namespace lumora::host::detail {
namespace {

// GLib keeps the pointer to this text instead of copying it, so it has to be a literal.
GQuark app_scheme_error() { return g_quark_from_static_string("lumora-app-scheme-error"); }

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The slash after the host is part of the test, so a longer host such as "localhost2" fails. The
  // bridge uses the same prefix to decide that a page is local.
  bool on_localhost = uri && g_str_has_prefix(uri, "app://localhost/");
  auto bytes = on_localhost && path ? app->context.assets.load_asset(path) : std::nullopt;
  if (!bytes) {
    // 404 is only the code inside this GError: the load itself fails, and the page gets no HTTP
    // response with that status.
    GError* error = g_error_new(app_scheme_error(), 404, "no such app page: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Moved to the heap because WebKit reads the stream after this handler has returned.
  auto* copy = new std::vector<std::uint8_t>(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      copy->data(), static_cast<gssize>(copy->size()),
      [](gpointer) {});
  // The buffer lives as long as the stream.
  g_object_set_data_full(G_OBJECT(stream), "lumora-bytes", copy,
                         [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  // path cannot be null here, since bytes are loaded only when there is one.
  std::string type(context::asset_content_type(path));
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(copy->size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold the references they need; these two calls drop this
  // function's own.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// app.web_context must exist before this call. The handler gets the plain address of app, with no
// reference count behind it, so app has to outlive the web context.
void register_app_scheme(App& app) {
  webkit_web_context_register_uri_scheme(app.web_context, "app", on_app_scheme_request, &app,
                                         nullptr);
  // A secure context, so the shell's own pages get the same APIs as https pages.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace lumora::host::detail
