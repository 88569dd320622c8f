#include "src/main/offline_page.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "src/main/offline_page_html.h"
#include "tests/support/webview_fixture.h"

namespace {

namespace fs = std::filesystem;
using lumora::shell::escape_html;
using lumora::shell::offline_page_html;

TEST(EscapeHtml, FourCharactersAmpersandFirst) {
  const std::pair<const char*, const char*> cases[] = {
      {"Lumora Studio", "Lumora Studio"},
      {"a & b", "a &amp; b"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"&lt;", "&amp;lt;"},
      {"it's", "it's"},
      {"\u0627\u0633\u062a\u0648\u062f\u06cc\u0648\u06cc \u0644\u0648\u0645\u0648\u0631\u0627",
       "\u0627\u0633\u062a\u0648\u062f\u06cc\u0648\u06cc \u0644\u0648\u0645\u0648\u0631\u0627"},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escape_html(text), escaped);
  }
}

TEST(OfflinePageHtml, FilledPlaces) {
  std::string html = offline_page_html("A&B", -3, "https://app.pelko.test/app/lumora?a=1&b=2");
  EXPECT_TRUE(html.starts_with("<!doctype html>"));
  EXPECT_NE(html.find("<html lang=\"fa\" dir=\"rtl\">"), std::string::npos);
  EXPECT_NE(html.find("<title>A&amp;B</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>A&amp;B</h1>"), std::string::npos);
  EXPECT_NE(html.find("<small>\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error -3</small>"),
            std::string::npos);
  EXPECT_NE(html.find("var U = \"https://app.pelko.test/app/lumora?a=1&b=2\";"), std::string::npos);
  EXPECT_NE(html.find("setInterval(go, 10000)"), std::string::npos);
}

// A port on 127.0.0.1 that takes connections and never answers; closed with fd.
int silent_port(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 8);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class OfflinePageTest : public lumora::testing_support::WebViewTest {
 protected:
  void SetUp() override {
    WebViewTest::SetUp();
    if (IsSkipped()) return;
    // Connected first, so it sees every failure before the shell's handler.
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self) {
                       static_cast<OfflinePageTest*>(self)->failed_.push_back(uri ? uri : "");
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       const char* uri = webkit_web_view_get_uri(view);
                       static_cast<OfflinePageTest*>(self)->committed_.push_back(uri ? uri : "");
                     }),
                     this);
  }
  void TearDown() override {
    WebViewTest::TearDown();
    for (int pid : servers_) ::kill(pid, SIGTERM);
    std::error_code ignored;  // the web process may still be writing there
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  void load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
  bool offline_page_shown(std::size_t count = 1) {
    return run_until([&] {
      std::size_t shown = 0;
      for (const auto& uri : committed_) shown += uri == "about:blank";
      return shown >= count && !webkit_web_view_is_loading(view_);
    });
  }
  fs::path scratch() {
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path() / ("lumora-offline-" + std::to_string(::getpid()));
      fs::create_directories(dir_);
    }
    return dir_;
  }
  // Runs a python server script that prints its port first; gives the port.
  std::string start_server(const char* script, std::vector<std::string> args = {}) {
    std::string server = (scratch() / "server.py").string();
    std::FILE* f = std::fopen(server.c_str(), "w");
    std::fputs(script, f);
    std::fclose(f);
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    int pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      std::vector<char*> argv = {const_cast<char*>("python3"), server.data()};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    servers_.push_back(pid);
    ::close(out[1]);
    char buffer[32] = {};
    ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    EXPECT_GT(n, 0);
    return std::string(buffer, n > 0 ? std::strcspn(buffer, "\n") : 0);
  }
  // An HTTPS server on 127.0.0.1 whose certificate names another host.
  std::string start_tls_server_for_other_host() {
    std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other.test "
                            "-addext subjectAltName=DNS:other.test -keyout '" + (scratch() / "key.pem").string() +
                            "' -out '" + (scratch() / "cert.pem").string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(make_cert.c_str()), 0);
    return "https://127.0.0.1:" + start_server(R"py(import http.server, ssl, sys
httpd = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
)py", {(scratch() / "cert.pem").string(), (scratch() / "key.pem").string()}) + "/";
  }
  // An HTTP server on 127.0.0.1: /s/N answers status N with a page of its
  // own; /frame/N is a good page holding a frame of /s/N.
  std::string start_status_server() {
    return "http://127.0.0.1:" + start_server(R"py(import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        parts = self.path.split("/")
        if parts[1] == "frame":
            status, body = 200, "<title>framed</title><iframe src='/s/%s'></iframe>" % parts[2]
        else:
            status, body = int(parts[2]), "<title>server body</title><p>error page of the server"
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
)py");
  }

  std::vector<std::string> failed_;
  std::vector<std::string> committed_;
  std::vector<int> servers_;
  fs::path dir_;
};

TEST_F(OfflinePageTest, RefusedConnectionShowsThePageAndItsButtonRetries) {
  const std::string panel = "http://127.0.0.1:" + std::to_string(closed_port()) + "/app/lumora";
  const std::string retry = panel + "?standalone=1&sv=1.1.0.10&q=\"</script>\"&x=%3Cy%3E";
  const std::string name = "Lumora <Studio> & \"Co\"";
  lumora::shell::install_offline_page_handler(name, retry, view_);
  load(panel);
  ASSERT_TRUE(offline_page_shown());
  EXPECT_EQ(failed_, std::vector<std::string>{panel});
  EXPECT_EQ(eval("document.title"), name);
  EXPECT_EQ(eval("document.querySelector('h1').textContent"), name);
  EXPECT_EQ(eval("document.querySelector('small').textContent"),
            "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 12");
  EXPECT_EQ(eval("U"), retry);
  EXPECT_EQ(eval("document.documentElement.dir + ' ' + document.documentElement.lang"), "rtl fa");

  // The button goes to the retry address at once; its failure brings a fresh page.
  const std::string parsed = eval("new URL(U).href");
  eval("document.getElementById('r').click(), 1");
  ASSERT_TRUE(run_until([&] { return failed_.size() == 2; }));
  EXPECT_EQ(failed_[1], parsed);
  ASSERT_TRUE(offline_page_shown(2));
  EXPECT_EQ(eval("U"), retry);
}

TEST_F(OfflinePageTest, CertificateForAnotherHostIsStatusOne) {
  std::string url = start_tls_server_for_other_host();
  lumora::shell::install_offline_page_handler("Lumora Studio", url, view_);
  ::testing::internal::CaptureStderr();
  load(url);
  const bool shown = offline_page_shown();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shown);
  EXPECT_EQ(eval("document.querySelector('small').textContent"),
            "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error 1");
  // Told like every other failed load, and without the address.
  EXPECT_NE(log.find("offline: load failed (certificate refused, flags 0x"), std::string::npos) << log;
  EXPECT_NE(log.find("), status 1\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.1"), std::string::npos) << log;
}

// Client and server errors of the top-level document are failed loads; the
// server's own page never becomes the document.
TEST_F(OfflinePageTest, HttpErrorStatusOfTheDocumentShowsThePage) {
  const std::string server = start_status_server();
  lumora::shell::install_offline_page_handler("Lumora Studio", server + "/s/200", view_);
  const struct {
    int http;
    int status;  // -1: the server's page is shown
  } cases[] = {
      {500, 0}, {502, 0}, {503, 0}, {404, 0}, {400, 0}, {599, 0}, {401, 17}, {429, 0},
      {200, -1}, {203, -1}, {399, -1}, {600, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.http);
    committed_.clear();
    const std::string url = server + "/s/" + std::to_string(c.http);
    finished_ = false;
    gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(self) = true;
                                 }),
                                 &finished_);
    load(url);
    if (c.status < 0) {
      ASSERT_TRUE(run_until([&] { return finished_; }));
      g_signal_handler_disconnect(view_, id);
      EXPECT_EQ(eval("document.title"), "server body");
      EXPECT_EQ(committed_, std::vector<std::string>{url});
      continue;
    }
    g_signal_handler_disconnect(view_, id);
    ASSERT_TRUE(offline_page_shown());
    EXPECT_EQ(eval("document.querySelector('small').textContent"),
              "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(c.status));
    EXPECT_EQ(committed_, std::vector<std::string>{"about:blank"}) << "the server's page was shown";
  }
  // A frame answered with an error leaves the page alone.
  load_html("<title>fine</title>", "https://app.pelko.test/app/lumora");
  committed_.clear();
  const std::string framed = server + "/frame/500";
  load(framed);
  ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(view_) && !committed_.empty(); }));
  EXPECT_TRUE(eval_until("document.querySelector('iframe') && document.title === 'framed'"));
  EXPECT_EQ(committed_, std::vector<std::string>{framed});
}

TEST_F(OfflinePageTest, CanceledOrSuccessfulLoadsAreLeftAlone) {
  lumora::shell::install_offline_page_handler("Lumora Studio", "https://app.pelko.test/", view_);
  load_html("<title>fine</title>", "https://app.pelko.test/app/lumora");
  // A load stopped before it ends fails as canceled (status 14).
  int listener = -1;
  const std::string stalled = "http://127.0.0.1:" + std::to_string(silent_port(listener)) + "/";
  bool started = false;
  gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                                 if (event == WEBKIT_LOAD_STARTED) *static_cast<bool*>(flag) = true;
                               }),
                               &started);
  load(stalled);
  ASSERT_TRUE(run_until([&] { return started; }));
  g_signal_handler_disconnect(view_, id);
  webkit_web_view_stop_loading(view_);
  ASSERT_TRUE(run_until([&] { return !failed_.empty(); }));
  ::close(listener);
  // Nothing replaces the page that was there (an offline page would commit
  // about:blank well within this second).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  run_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(eval("document.title"), "fine");
  for (const auto& uri : committed_) EXPECT_NE(uri, "about:blank");
}

}  // namespace
