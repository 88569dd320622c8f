// The page-command bridge end to end in a real web view: the invoke key, the
// permission check, argument reading and the one answer of every call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "host/host.h"
#include "host/internal/app_state.h"

namespace {

using lumora::Json;
namespace host = lumora::host;

struct Probe {
  const char* label;
  const char* script;  // body of an async function run in the page
};

// Each probe answers a text that the parent checks.
const Probe kProbes[] = {
    {"version", "return await window.__shellHostIpc.invoke('plugin:app|version', {});"},
    {"unknown", "try { await window.__shellHostIpc.invoke('pelko_no_such', {}); return 'resolved'; }"
                " catch (e) { return 'rejected:' + e; }"},
    {"not_found", "try { await window.shellHost.invoke('vesk_set_options', {}); return 'resolved'; }"
                  " catch (e) { return 'rejected:' + e; }"},
    {"echo", "var r = await window.shellHost.invoke('tts_speak', {text: '</script><b>\\u2028\"x'});"
             " return typeof r + ':' + r;"},
    {"arg_error", "try { await window.shellHost.invoke('tts_speak', {text: 5}); return 'resolved'; }"
                  " catch (e) { return 'rejected:' + e; }"},
    // The text keeps its NUL and what follows, so a body can refuse it.
    {"nul", "var r = await window.shellHost.invoke('tts_speak', {text: 'a\\u0000b/../gone'});"
            " return r === 'a\\u0000b/../gone' ? 'kept' : 'changed:' + JSON.stringify(r);"},
    {"no_key", "try { var p = window.webkit.messageHandlers.shellHost.postMessage("
               "{cmd: 'tts_speak', args: {text: 'x'}, key: 'guess'});"
               " var r = await Promise.race([p, new Promise(function (ok) { setTimeout(function ()"
               " { ok('no answer'); }, 300); })]); return 'answered:' + JSON.stringify(r); }"
               " catch (e) { return 'rejected:' + e; }"},
    {"key_hidden", "return String(Object.keys(window).filter(function (k) {"
                   " return String(window[k]).indexOf('" "KEY" "') >= 0; }).length);"},
};

std::vector<std::string> g_results;
host::App* g_app = nullptr;
host::Window g_window;
size_t g_next = 0;

void run_next();

void on_probe_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    g_results.push_back(std::string("script error: ") + error->message);
    g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    g_results.push_back(text);
    g_free(text);
    g_object_unref(value);
  }
  run_next();
}

void run_next() {
  if (g_next == std::size(kProbes)) {
    FILE* out = fdopen(3, "w");
    for (auto& r : g_results) std::fprintf(out, "%s\n", r.c_str());
    std::fclose(out);
    host::exit_app(*g_app, 0);
    return;
  }
  std::string script = kProbes[g_next++].script;
  size_t at = script.find("KEY");
  if (at != std::string::npos) script.replace(at, 3, g_app->invoke_key);
  webkit_web_view_call_async_javascript_function(g_window.state()->view, script.c_str(), -1,
                                                 nullptr, nullptr, nullptr, nullptr, on_probe_done,
                                                 nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool started = false;
  if (event == WEBKIT_LOAD_FINISHED && !started) {
    started = true;
    run_next();
  }
}

[[noreturn]] void child(int fd) {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  host::AppConfig config{
      lumora::context::build_app_context(lumora::context::EmbeddedAssetTable::build()),
      [](host::Invoke call) {
        if (call.command != "tts_speak") return false;
        auto text = host::read_command_arg<std::string>(call, "text");
        if (!text) host::reply_to_page(call, host::fail(text.error()));
        else host::reply_to_page(call, Json(*text));
        return true;
      },
      [](host::App& app) -> host::Status {
        g_app = &app;
        host::WindowDesc desc;
        desc.label = "main";
        desc.app_page = "index.html";
        auto window = host::build_window(app, desc);
        if (!window) return host::fail(window.error());
        g_window = *window;
        g_signal_connect(window->state()->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        return {};
      }};
  dup2(fd, 3);
  auto status = host::run_app(std::move(config));
  std::fprintf(stderr, "run_app: %s\n", status.error().c_str());
  _exit(2);
}

TEST(Bridge, AnswersEveryCallOnceAndChecksKeyAndPermissions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), std::size(kProbes)) << output;
  EXPECT_EQ(lines[0], "1.1.0");
  EXPECT_EQ(lines[1], "rejected:Command pelko_no_such not allowed by ACL");
  EXPECT_EQ(lines[2], "rejected:Command vesk_set_options not found");
  // A result holding script text comes back as a plain string.
  EXPECT_EQ(lines[3], "string:</script><b>\u2028\"x");
  EXPECT_EQ(lines[4].rfind("rejected:invalid args `text` for command `tts_speak`", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "kept");
  EXPECT_EQ(lines[6].find("answered:\"x\""), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], "0");
}

}  // namespace
