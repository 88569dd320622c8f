#include "src/main/offline_page.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "host/host.h"
#include "src/main/offline_page_html.h"
#include "src/windows/page_bridge.h"

namespace lumora::shell {

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string offline_page_html(std::string_view display_name, int web_error_status,
                              std::string_view retry_url) {
  const std::string name = escape_html(display_name);
  const std::string error_line = escape_html("کدِ خطا · error " + std::to_string(web_error_status));
  return R"(<!doctype html>
<html lang="fa" dir="rtl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>)" + name + R"(</title>
<style>
html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;font-family:Vazirmatn,"Segoe UI",Tahoma,sans-serif}
main{box-sizing:border-box;min-height:100%;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;padding:24px;text-align:center}
h1{font-size:22px;margin:0}
p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}
p.en{direction:ltr;font-size:13px;color:#7f8ea6}
button{margin-top:8px;padding:10px 26px;border-radius:12px;border:none;background:#2f8f5b;color:#fff;font-size:15px;cursor:pointer}
small{color:#56657d;direction:ltr;unicode-bidi:isolate}
</style>
</head>
<body>
<main>
<div style="font-size:44px">📡</div>
<h1>)" + name + R"(</h1>
<p>به کارسازِ پلکو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.</p>
<p class="en">The Pelko server cannot be reached. Check the internet connection — we retry every 10 seconds.</p>
<button id="r">دوباره بکوش · Retry</button>
<small>)" + error_line + R"(</small>
</main>
<script>
var U = )" + windows::script_string_literal(retry_url) + R"(;
function go() { location.replace(U); }
document.getElementById("r").addEventListener("click", go);
setInterval(go, 10000);
</script>
</body>
</html>
)";
}

namespace {

struct OfflinePage {
  std::string display_name;
  std::string retry_url;
  // The web error status of a document refused for its HTTP status, until
  // its load reports the refusal.
  std::optional<int> refused_status;
};

void show_offline_page(WebKitWebView* view, const OfflinePage& page, int status) {
  // 14 is a canceled load (a newer navigation, a download, a policy stop).
  if (status == 14) return;
  webkit_web_view_load_html(view, offline_page_html(page.display_name, status, page.retry_url).c_str(),
                            nullptr);
}

// Returning TRUE keeps WebKit's own error page away.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto& page = *static_cast<OfflinePage*>(data);
  // The document refused for its HTTP status ends as a load stopped by policy.
  if (auto refused = std::exchange(page.refused_status, std::nullopt);
      refused && error != nullptr && error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    show_offline_page(view, page, *refused);
    return TRUE;
  }
  int status = error != nullptr ? host::web_error_status(error->domain, error->code) : 0;
  // The address is left out: a hand-off address carries a ticket.
  std::fprintf(stderr, "offline: load failed (%s %d), status %d\n",
               error ? g_quark_to_string(error->domain) : "no error", error ? error->code : 0, status);
  show_offline_page(view, page, status);
  return TRUE;
}

// A refused certificate: its flags tell which status; load-failed then stays quiet.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar*, GTlsCertificate*,
                                        GTlsCertificateFlags errors, gpointer data) {
  const int status = host::tls_error_status(errors);
  std::fprintf(stderr, "offline: load failed (certificate refused, flags 0x%x), status %d\n",
               static_cast<unsigned>(errors), status);
  show_offline_page(view, *static_cast<OfflinePage*>(data), status);
  return TRUE;
}

// A top-level document answered with an HTTP error status is a failed load,
// as the platform the shell was made for reports it: the server's error body
// never becomes the page (nor a ready one for the splash), and the offline
// page retries until the service answers again.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const unsigned http_status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
  const auto status = host::http_error_status(http_status);
  if (!status) return FALSE;
  std::fprintf(stderr, "offline: load failed (HTTP status %u), status %d\n", http_status, *status);
  static_cast<OfflinePage*>(data)->refused_status = *status;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void install_offline_page_handler(std::string display_name, std::string retry_url,
                                  WebKitWebView* view) {
  if (view == nullptr) return;
  // The handler values live as long as the web view.
  auto* page = new OfflinePage{std::move(display_name), std::move(retry_url)};
  g_object_set_data_full(G_OBJECT(view), "lumora-offline-page", page,
                         [](gpointer data) { delete static_cast<OfflinePage*>(data); });
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), page);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), page);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), page);
}

}  // namespace lumora::shell
