// The launcher scope guard in a real web view: its decision function as a
// table, and its returns, bounce limits and fallback counter on real loads
// from a local page server. Needs a display (run under xvfb-run).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/json.h"
#include "src/windows/page_bridge.h"

namespace lumora {
namespace {

// Serves one small page for every path and keeps the list of pages asked for.
// A page reports itself on load, then follows its "go" parameter; a page under
// /app/loop always goes back to the root, and one under /app/hop is redirected
// there by the server; "frame" adds a child frame.
constexpr const char* kPageServer = R"py(
import http.server, json, html, urllib.parse
log = []
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path == "/__log":
            body = json.dumps(log).encode()
            log.clear()
        else:
            log.append(self.path)
            if self.path.startswith("/app/hop"):
                self.send_response(302)
                self.send_header("Location", "/")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            frame = ""
            if "frame" in query:
                frame = '<iframe src="%s"></iframe>' % html.escape(query["frame"][0])
            body = ("""<!doctype html><meta charset="utf-8"><title>page</title>%s
<script>
addEventListener("load", function () {
  if (window.top !== window) return;
  var report = {href: location.href, referrer: document.referrer};
  var f = document.querySelector("iframe");
  if (f) {
    report.child = f.contentWindow.location.href;
    report.childTarget = typeof f.contentWindow.__pkScopeTarget;
  }
  try { report.bounce = sessionStorage.getItem("pelko.scope.bounce"); } catch (e) {}
  report.acted = !!window.__guardActed;
  window.webkit.messageHandlers.report.postMessage(JSON.stringify(report));
  var go = new URLSearchParams(location.search).get("go");
  if (!go && location.pathname.indexOf("/app/loop") === 0) go = "/";
  if (go) location.href = go;
});
</script>""" % frame).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)py";

// Marks a document whose guard sends it on: the guard records each return in
// session storage, or sets "pkb" on the address when storage fails.
constexpr const char* kNoticeReturns = R"js(
(function () {
  var setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key) {
    var result = setItem.apply(this, arguments);
    if (key === "pelko.scope.bounce") window.__guardActed = true;
    return result;
  };
  var set = URLSearchParams.prototype.set;
  URLSearchParams.prototype.set = function (key) {
    if (key === "pkb") window.__guardActed = true;
    return set.apply(this, arguments);
  };
})();
)js";

class PageServer {
 public:
  PageServer() {
    script_ = std::string(g_get_tmp_dir()) + "/lumora-scope-pages-" + std::to_string(::getpid()) + ".py";
    std::ofstream(script_) << kPageServer;
    GError* error = nullptr;
    process_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "python3", script_.c_str(), nullptr);
    if (process_ == nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    origin_ = std::string("http://127.0.0.1:") + (line ? line : "0");
    g_free(line);
    g_object_unref(out);
  }
  ~PageServer() {
    if (process_ != nullptr) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(process_);
    }
    std::remove(script_.c_str());
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  const std::string& origin() const { return origin_; }

 private:
  std::string script_;
  std::string origin_;
  GSubprocess* process_ = nullptr;
};

PageServer* server = nullptr;

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display: run under xvfb-run";
    server = new PageServer();
  }
  void TearDown() override {
    delete server;
    server = nullptr;
  }
};

const auto* const display_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

void run_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// One panel window's web view: a fresh session storage, the window's
// initialization script in every frame, and the pages' load reports.
class GuardView {
 public:
  explicit GuardView(const std::string& start, const std::string& before = "") {
    manager_ = webkit_user_content_manager_new();
    g_signal_connect(manager_, "script-message-received::report", G_CALLBACK(on_report), this);
    webkit_user_content_manager_register_script_message_handler(manager_, "report");
    for (const std::string& script : {std::string(kNoticeReturns), before, windows::main_window_init_script(start, "")}) {
      if (script.empty()) continue;
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager_, user_script);
      webkit_user_script_unref(user_script);
    }
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~GuardView() {
    g_signal_handlers_disconnect_by_data(manager_, this);
    gtk_widget_destroy(window_);
    g_object_unref(manager_);
  }
  GuardView(const GuardView&) = delete;
  GuardView& operator=(const GuardView&) = delete;

  // Loads a page and waits for the page where the window comes to rest: one
  // that reached its load event and has nowhere further to go.
  Json land(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
    return settle();
  }
  // The same, by a navigation from the current page (which sets its referrer).
  Json navigate_from_page(const std::string& url) {
    eval("location.href = " + Json(url).dump());
    return settle();
  }

  // The JSON value of an expression evaluated in the top frame.
  Json eval(const std::string& expression) {
    struct Pending {
      bool done = false;
      std::string json;
    } pending;
    std::string script = "JSON.stringify((function () { return (" + expression + "); })())";
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            p->json = text;
            g_free(text);
            g_object_unref(value);
          } else {
            p->json = Json(std::string("error: ") + error->message).dump();
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    run_until(pending.done);
    return Json::parse(pending.json, nullptr, false);
  }

 private:
  Json settle() {
    reports_.clear();
    // A window sent back and forth for ever fails here instead of hanging.
    for (int seen = 0;; ++seen) {
      if (seen == 40) {
        ADD_FAILURE() << "the window never came to rest";
        return reports_.empty() ? Json() : reports_.back();
      }
      while (reports_.empty()) g_main_context_iteration(nullptr, TRUE);
      Json report = reports_.front();
      reports_.erase(reports_.begin());
      std::string href = report["href"];
      std::string query = href.find('?') == std::string::npos ? "" : href.substr(href.find('?'));
      bool moves_on = query.find("go=") != std::string::npos || href.find("/app/loop") != std::string::npos;
      // A document that the guard sends on may still reach its load event.
      if (!moves_on && !report.value("acted", false)) return report;
    }
  }

  static void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GuardView*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    self->reports_.push_back(Json::parse(text, nullptr, false));
    g_free(text);
  }

  WebKitUserContentManager* manager_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::vector<Json> reports_;
};

// The pages asked of the server since the last call.
std::vector<std::string> requested_pages() {
  std::string host_port = server->origin().substr(std::string("http://").size());
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, host_port.c_str(), 80, nullptr, nullptr);
  g_object_unref(client);
  if (connection == nullptr) {
    ADD_FAILURE() << "page server unreachable";
    return {};
  }
  const std::string request = "GET /__log HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), request.data(),
                            request.size(), nullptr, nullptr, nullptr);
  std::string response;
  char buffer[4096];
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  for (gssize n; (n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0;) {
    response.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(connection);
  auto body = response.find("\r\n\r\n");
  Json log = Json::parse(body == std::string::npos ? "" : response.substr(body + 4), nullptr, false);
  if (!log.is_array()) {
    ADD_FAILURE() << "bad log: " << response;
    return {};
  }
  return log.get<std::vector<std::string>>();
}

const std::string kPanel = "https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10";

TEST(ScopeTarget, DecidesWhereTheWindowGoes) {
  const std::string s = kPanel;
  const std::string o = "https://app.pelko.test";
  struct Case {
    std::string start, here, referrer, target;
  } cases[] = {
      // Launcher entry pages of the start origin go back.
      {s, o + "/", "", s},
      {s, o, "", s},
      {s, o + "/index.html", "", s},
      {s, o + "/index.htm", "", s},
      {s, o + "/home", "", s},
      {s, o + "/?x=1#top", "", s},
      {s, "https://app.pelko.test:443/", "", s},
      // Other letter case or a trailing "/" is not an entry page.
      {s, o + "/INDEX.html", "", ""},
      {s, o + "/Home", "", ""},
      {s, o + "/home/", "", ""},
      {s, o + "/index.html/", "", ""},
      // Sign-in and hand-off routes, even with an empty value.
      {s, o + "/?auth=", "", ""},
      {s, o + "/?next", "", ""},
      {s, o + "/?a=1&redirect=%2Fx", "", ""},
      {s, o + "/home?share=1", "", ""},
      {s, o + "/?pelko_sso=t", "", ""},
      {s, o + "/?signin", "", ""},
      {s, o + "/?login=", "", ""},
      {s, o + "/index.html?ticket=abc", "", ""},
      {s, o + "/?Auth=1", "", s},
      {s, o + "/?authx=1", "", s},
      // The own panel.
      {s, o + "/app/lumora", "", ""},
      {s, o + "/app/lumora/", "", ""},
      {s, o + "/app/lumora/game/7?q", o + "/", ""},
      // Another panel: back only when the launcher sent the window there.
      {s, o + "/app/lumora2", "", ""},
      {s, o + "/app/lumora2", o + "/", s},
      {s, o + "/app/other", o + "/home", s},
      {s, o + "/app/other", o + "/?auth=1", s},
      {s, o + "/app/other", o + "/app/lumora/x", ""},
      {s, o + "/app/other", "https://other.pelko.test/", ""},
      {s, o + "/app/other", "http://app.pelko.test/", ""},
      {s, o + "/app/other", "not an address", ""},
      {s, o + "/app/other?login=1", o + "/", ""},
      // Other origins.
      {s, "https://other.pelko.test/", "", ""},
      {s, "http://app.pelko.test/", "", ""},
      {s, "https://app.pelko.test:8443/", "", ""},
      // Start addresses that are not panel pages, or the browser panel.
      {"https://app.pelko.test/app/browser", o + "/", "", ""},
      {"https://app.pelko.test/app/browser/tab?x=1", o + "/", "", ""},
      {"https://app.pelko.test/app/browsers", o + "/", "", "https://app.pelko.test/app/browsers"},
      {"https://app.pelko.test/", o + "/", "", ""},
      {"https://app.pelko.test/apps/lumora", o + "/", "", ""},
      {"https://app.pelko.test/app/", o + "/", "", ""},
      {"https://app.pelko.test/app//x", o + "/", "", ""},
      // Unparsable addresses.
      {"", o + "/", "", ""},
      {"/app/lumora", o + "/", "", ""},
      {s, "/", "", ""},
      // The target is the start in its normalised form.
      {"HTTPS://App.Pelko.Test:443/app/lumora?q=1", o + "/", "", "https://app.pelko.test/app/lumora?q=1"},
  };
  GuardView view(server->origin() + "/app/lumora");
  ASSERT_EQ(view.land(server->origin() + "/app/lumora")["href"], server->origin() + "/app/lumora");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " | " + c.here + " | " + c.referrer);
    EXPECT_EQ(view.eval("window.__pkScopeTarget(" + Json(c.start).dump() + ", " + Json(c.here).dump() + ", " +
                        Json(c.referrer).dump() + ")"),
              Json(c.target));
  }
  requested_pages();
}

class ScopeGuard : public ::testing::Test {
 protected:
  void SetUp() override { requested_pages(); }
  std::string at(const std::string& path) { return server->origin() + path; }
};

TEST_F(ScopeGuard, LauncherEntryPageGoesBackToTheStart) {
  for (std::string entry : {"/", "/index.html", "/home"}) {
    SCOPED_TRACE(entry);
    GuardView view(at("/app/lumora?standalone=1"));
    Json page = view.land(at(entry));
    EXPECT_EQ(page["href"], at("/app/lumora?standalone=1"));
    EXPECT_EQ(requested_pages(), (std::vector<std::string>{entry, "/app/lumora?standalone=1"}));
    // One return, recorded for the bounce limit.
    Json bounce = Json::parse(page["bounce"].get<std::string>());
    EXPECT_EQ(bounce["n"], 1);
  }
}

TEST_F(ScopeGuard, PagesOfTheOwnPanelAndElsewhereStay) {
  for (std::string path : {"/app/lumora/inner", "/app/other", "/Home", "/?next=/app/x"}) {
    SCOPED_TRACE(path);
    GuardView view(at("/app/lumora?standalone=1"));
    EXPECT_EQ(view.land(at(path))["href"], at(path));
    EXPECT_EQ(requested_pages(), std::vector<std::string>{path});
  }
}

TEST_F(ScopeGuard, PanelTheLauncherSentTheWindowToGoesBack) {
  GuardView view(at("/app/lumora"));
  Json page = view.land(at("/?auth=1&go=/app/other"));
  EXPECT_EQ(page["href"], at("/app/lumora"));
  EXPECT_EQ(requested_pages(), (std::vector<std::string>{"/?auth=1&go=/app/other", "/app/other", "/app/lumora"}));
}

TEST_F(ScopeGuard, PanelLinkedFromTheOwnPanelStays) {
  GuardView view(at("/app/lumora"));
  Json page = view.land(at("/app/lumora/x?go=/app/other"));
  EXPECT_EQ(page["href"], at("/app/other"));
  EXPECT_EQ(page["referrer"], at("/app/lumora/x?go=/app/other"));
}

TEST_F(ScopeGuard, StartThatLeadsBackToTheLauncherIsLetGoAfterThreeReturns) {
  GuardView view(at("/app/loop"));
  Json page = view.land(at("/"));
  EXPECT_EQ(page["href"], at("/"));
  EXPECT_EQ(requested_pages(), (std::vector<std::string>{"/", "/app/loop", "/", "/app/loop", "/", "/app/loop", "/"}));
  EXPECT_EQ(Json::parse(page["bounce"].get<std::string>())["n"], 3);
}

TEST_F(ScopeGuard, StoredBounceRecord) {
  struct Case {
    std::string name;
    std::string stored;  // script expression for the stored text; now is `Date.now()`
    bool returned;
    int n_after;
  } cases[] = {
      {"three recent returns", "JSON.stringify({n: 3, t: Date.now()})", false, 3},
      {"fraction counts down", "JSON.stringify({n: 2.9, t: Date.now()})", true, 3},
      {"old record starts over", "JSON.stringify({n: 3, t: Date.now() - 20000})", true, 1},
      {"n not a number", "JSON.stringify({n: '3', t: Date.now()})", true, 1},
      {"t missing", "JSON.stringify({n: 3})", true, 1},
      {"not an object", "'7'", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardView view(at("/app/lumora"));
    view.land(at("/app/lumora"));
    view.eval("sessionStorage.setItem('pelko.scope.bounce', " + c.stored + ")");
    Json page = view.navigate_from_page(at("/index.htm"));
    EXPECT_EQ(page["href"], c.returned ? at("/app/lumora") : at("/index.htm"));
    EXPECT_EQ(Json::parse(page["bounce"].get<std::string>())["n"], c.n_after);
    requested_pages();
  }
}

TEST_F(ScopeGuard, AddressCountsWhenStorageFails) {
  const std::string broken_storage =
      "Storage.prototype.getItem = function () { throw new Error('storage off'); };";
  struct Case {
    std::string start, landing, rest;
  } cases[] = {
      {"/app/lumora?standalone=1", "/", "/app/lumora?standalone=1&pkb=1"},
      {"/app/lumora?standalone=1", "/?a=1&pkb=1", "/app/lumora?standalone=1&pkb=2"},
      {"/app/lumora?standalone=1", "/home?pkb=2", "/home?pkb=2"},
      {"/app/lumora?standalone=1", "/?pkb=17", "/?pkb=17"},
      {"/app/lumora?pkb=9&standalone=1", "/?pkb=1", "/app/lumora?pkb=2&standalone=1"},
      {"/app/lumora", "/?xpkb=5", "/app/lumora?pkb=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.landing);
    GuardView view(at(c.start), broken_storage);
    EXPECT_EQ(view.land(at(c.landing))["href"], at(c.rest));
  }
  // Not JSON in working storage takes the same road.
  GuardView view(at("/app/lumora"));
  view.land(at("/app/lumora"));
  view.eval("sessionStorage.setItem('pelko.scope.bounce', '{not json')");
  EXPECT_EQ(view.navigate_from_page(at("/"))["href"], at("/app/lumora?pkb=1"));
  requested_pages();
}

// Session storage that is full takes no bounce record. The fallback count is
// written on the start address, but the window lands on a launcher page that
// does not carry it: the count must still reach that page.
TEST_F(ScopeGuard, FullSessionStorageStillLetsTheWindowGo) {
  const std::string fill_storage = R"js((function () {
    for (var size = 1 << 20, i = 0; size >= 1;) {
      try { sessionStorage.setItem("fill" + i++, "x".repeat(size)); } catch (e) { size = Math.floor(size / 2); }
    }
    try { sessionStorage.setItem("pelko.scope.bounce", "{}"); return false; } catch (e) { return true; }
  })())js";
  const struct {
    std::string name, start, page_name;
  } cases[] = {
      // The panel itself goes to the root: its address is the launcher's referrer.
      {"panel goes to the root", "/app/loop", ""},
      {"the page names its window", "/app/loop", "mine"},
      // The server sends the start address to the root: no referrer carries the count.
      {"start redirected to the root", "/app/hop", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardView view(at(c.start));
    view.land(at("/app/other"));
    if (!c.page_name.empty()) view.eval("window.name = " + Json(c.page_name).dump());
    ASSERT_EQ(view.eval(fill_storage), true);
    Json page = view.navigate_from_page(at("/"));
    EXPECT_EQ(page["href"], at("/"));
    EXPECT_EQ(requested_pages(), (std::vector<std::string>{"/app/other", "/", c.start + "?pkb=1", "/",
                                                           c.start + "?pkb=2", "/"}));
    if (!c.page_name.empty()) EXPECT_EQ(view.eval("window.name"), c.page_name);
  }
}

TEST_F(ScopeGuard, ChildFrameIsNeverSentBack) {
  GuardView view(at("/app/lumora"));
  Json page = view.land(at("/app/lumora?frame=/"));
  EXPECT_EQ(page["href"], at("/app/lumora?frame=/"));
  // A guard acting in the child would have recorded a return.
  EXPECT_TRUE(page["bounce"].is_null()) << page["bounce"];
  EXPECT_EQ(page["child"], at("/"));
  EXPECT_EQ(page["childTarget"], "function");
}

TEST_F(ScopeGuard, WithoutStartAddressNothingHappens) {
  GuardView view("");
  EXPECT_EQ(view.land(at("/"))["href"], at("/"));
  EXPECT_EQ(view.eval("window.__PK_SCOPE_GUARD__"), true);
  EXPECT_EQ(view.eval("typeof window.__pkScopeTarget"), "function");
}

}  // namespace
}  // namespace lumora
