// The page-command bridge end to end in a real web view: the invoke key, the
// permission check, argument reading and the one answer of every call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "host/host.h"
#include "host/internal/app_state.h"
#include "host/internal/page_message.h"

namespace {

using lumora::Json;
namespace host = lumora::host;
using host::detail::PageMessage;

// ---- Reading a message's JSON text ----

const std::string kKey = "0123456789abcdef0123456789abcdef";

std::string keyed(const std::string& rest) { return R"({"key":")" + kKey + R"(",)" + rest + "}"; }

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A message with the right key as the web view hands it over.
host::detail::RawPageMessage keyed_raw(std::string json, std::optional<std::string> command = "tts_speak") {
  return {kKey, std::move(command), std::move(json), ""};
}

struct CallCase {
  const char* name;
  std::string text;
  std::string command;
  std::string args;  // the arguments the command gets, as JSON
};

TEST(PageMessage, LoneSurrogatesReadAsReplacementCharacterAndTheCommandRuns) {
  const CallCase cases[] = {
      {"high", keyed(R"("cmd":"tts_speak","args":{"text":"bb\ud83d"})"), "tts_speak",
       "{\"text\":\"bb\uFFFD\"}"},
      {"low", keyed(R"("cmd":"tts_speak","args":{"text":"\udc00x"})"), "tts_speak",
       "{\"text\":\"\uFFFDx\"}"},
      {"upper_case_hex", keyed(R"("cmd":"c","args":["\uD83D"])"), "c", "[\"\uFFFD\"]"},
      {"pair_stays", keyed(R"("cmd":"c","args":["\ud83d\ude00"])"), "c", "[\"\U0001F600\"]"},
      {"high_before_pair", keyed(R"("cmd":"c","args":["\ud83d\ud83d\ude00"])"), "c",
       "[\"\uFFFD\U0001F600\"]"},
      {"low_then_high", keyed(R"("cmd":"c","args":["\ude00\ud83d"])"), "c", "[\"\uFFFD\uFFFD\"]"},
      {"in_a_key", keyed(R"("cmd":"c","args":{"\udbff":1})"), "c", "{\"\uFFFD\":1}"},
      {"in_the_command", keyed(R"("cmd":"c\ud800","args":{})"), "c\uFFFD", "{}"},
      // An escaped backslash before "ud83d" is text, not an escape.
      {"escaped_backslash", keyed(R"("cmd":"c","args":["\\ud83d"])"), "c", "[\"\\\\ud83d\"]"},
      {"nul", keyed(R"("cmd":"c","args":{"text":"a\u0000b"})"), "c", "{\"text\":\"a\\u0000b\"}"},
      {"no_args", keyed(R"("cmd":"c")"), "c", "{}"},
      {"raw_args", keyed(R"("cmd":"c","args":"text")"), "c", "\"text\""},
      {"deepest_allowed", keyed(R"("cmd":"c","args":)" + nested(host::detail::kMaxPageMessageDepth - 1)), "c",
       nested(host::detail::kMaxPageMessageDepth - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMessage m = host::detail::read_page_message(keyed_raw(c.text), kKey);
    ASSERT_EQ(m.kind, PageMessage::Kind::call) << m.log;
    EXPECT_EQ(m.command, Json::parse("\"" + c.command + "\"").get<std::string>());
    EXPECT_EQ(m.args, Json::parse(c.args));
    EXPECT_EQ(m.log, "");
  }
}

struct UnreadCase {
  const char* name;
  host::detail::RawPageMessage raw;
  std::string error;  // the one answer
  std::string log;
};

TEST(PageMessage, KeyedButUnreadableGetsOneErrorAnswer) {
  const std::string cannot = "the arguments of command `tts_speak` cannot be read: ";
  const std::string answered = "answered a page message that cannot be read with an error: ";
  const std::string deep = "nested more than 512 levels deep";
  const std::string utf8 = "not valid JSON at byte 82 (invalid string: ill-formed UTF-8 byte)";
  const std::string nul = "not valid JSON at byte 78 (invalid string: control character U+0000 (NUL) must be escaped to \\u0000)";
  const std::string cut = "not valid JSON at byte 82 (invalid string: missing closing quote)";
  const std::string cyclic = "JSON.stringify cannot serialize cyclic structures.";
  const UnreadCase cases[] = {
      {"too_deep", keyed_raw(keyed(R"("cmd":"tts_speak","args":)" + nested(host::detail::kMaxPageMessageDepth))),
       cannot + deep, answered + deep},
      {"very_deep", keyed_raw(keyed(R"("cmd":"tts_speak","args":)" + std::string(100000, '['))), cannot + deep,
       answered + deep},
      {"raw_invalid_utf8", keyed_raw(keyed(R"("cmd":"tts_speak","args":{"text":"drill)" "\xff" R"("})")),
       cannot + utf8, answered + utf8},
      {"raw_nul", keyed_raw(keyed(R"("cmd":"tts_speak","args":{"text":"a)" + std::string(1, '\0') + R"(b"})")),
       cannot + nul, answered + nul},
      {"number_overflow", keyed_raw(keyed(R"("cmd":"tts_speak","args":[1e400])")),
       cannot + "a number in it is out of range", answered + "a number in it is out of range"},
      {"cut_after_lone_surrogate", keyed_raw(keyed(R"("cmd":"tts_speak","args":["drill\ud83d)")), cannot + cut,
       answered + cut},
      {"no_json_form", {kKey, "tts_speak", std::nullopt, cyclic}, cannot + cyclic, answered + cyclic},
      {"no_json_form_nor_command", {kKey, std::nullopt, std::nullopt, cyclic},
       "the page message cannot be read: " + cyclic, answered + cyclic},
      {"command_not_text", keyed_raw(keyed(R"("cmd":5)"), std::nullopt), "the command name must be a text",
       "answered a page message without a command name with an error"},
      {"command_missing", keyed_raw(keyed(R"("args":{})"), std::nullopt), "the command name must be a text",
       "answered a page message without a command name with an error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMessage m = host::detail::read_page_message(c.raw, kKey);
    EXPECT_EQ(m.kind, PageMessage::Kind::refused);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(m.log, c.log);
    // The log never quotes the message.
    EXPECT_EQ(m.log.find("drill"), std::string::npos);
  }
}

TEST(PageMessage, WithoutTheRightKeyDroppedUnreadAndLoggedSo) {
  const std::string readable = R"({"cmd":"tts_speak","args":{"text":"drill"},"key":"guess"})";
  const std::optional<std::string> keys[] = {std::nullopt, "guess", "", "0123456789ABCDEF0123456789ABCDEF",
                                             kKey + " ", kKey.substr(1)};
  const std::optional<std::string> texts[] = {readable, std::string(100000, '['), std::nullopt};
  for (const auto& key : keys) {
    for (const auto& text : texts) {
      SCOPED_TRACE(key.value_or("(none)") + " / " + text.value_or("(no JSON)").substr(0, 20));
      PageMessage m = host::detail::read_page_message({key, "tts_speak", text, "no JSON form"}, kKey);
      EXPECT_EQ(m.kind, PageMessage::Kind::dropped);
      EXPECT_EQ(m.log, "dropped a page message without the invoke key");
      EXPECT_EQ(m.error, "");
    }
  }
  // No invoke key is no key at all.
  EXPECT_EQ(host::detail::read_page_message({"", "c", "{}", ""}, "").kind, PageMessage::Kind::dropped);
}

// ---- In a real web view ----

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
    // Speech cuts texts at 400 UTF-16 units, which can split a pair.
    {"lone_surrogate", "var t = ('b'.repeat(399) + '\\ud83d\\ude00').slice(0, 400);"
                       " var r = await window.shellHost.invoke('tts_speak', {text: t});"
                       " return r.length + ':' + r.slice(398);"},
    // What the page cannot send is refused before it is posted.
    {"cyclic", "var o = {}; o.self = o; return await settle(window.shellHost.invoke('tts_speak', o));"},
    {"bigint", "return await settle(window.shellHost.invoke('tts_speak', {text: 10n}));"},
    {"function", "return await settle(window.shellHost.invoke('tts_speak', {text: function () {}}));"},
    {"symbol", "return await settle(window.shellHost.invoke('tts_speak', {text: Symbol('s')}));"},
    {"node", "return await settle(window.shellHost.invoke('tts_speak', document.body));"},
    {"map", "return await settle(window.shellHost.invoke('tts_speak', {text: 'x', lang: [new Map()]}));"},
    {"buffer", "return await settle(window.shellHost.invoke('tts_speak', {text: 'x', lang: new ArrayBuffer(1)}));"},
    {"deep", "return await settle(window.shellHost.invoke('tts_speak', {text: nest(600)}));"},
    {"shared_not_cyclic", "var t = {text: 'shared'}; var r = await settle(window.shellHost.invoke('tts_speak',"
                          " {text: 'x', a: t, b: [t, t], d: new Date(0), u: undefined}));"
                          " return r;"},
    // Posted with the key past those checks, the host still answers once.
    {"posted_cyclic", "var o = {text: 'x'}; o.self = o;"
                      " return await settle(post({cmd: 'tts_speak', args: o, key: 'KEY'}));"},
    {"posted_deep", "return await settle(post({cmd: 'tts_speak', args: {text: nest(600)}, key: 'KEY'}));"},
    {"posted_no_command", "return await settle(post({args: {}, key: 'KEY'}));"},
    // Calls without arguments, the cheap way in: only exactly such a call.
    {"bare_lone_surrogate", "return await settle(post({cmd: 'tts_speak\\ud800', args: {}, key: 'KEY'}));"},
    {"bare_nul", "return await settle(post({cmd: 'tts_speak\\u0000', args: {}, key: 'KEY'}));"},
    {"bare_extra_field", "var o = {}; o.self = o;"
                         " return await settle(post({cmd: 'plugin:app|version', args: {}, key: 'KEY', x: o}));"},
    {"bare_args_array", "return await settle(post({cmd: 'tts_speak', args: [], key: 'KEY'}));"},
    {"bare_args_date", "return await settle(post({cmd: 'tts_speak', args: new Date(0), key: 'KEY'}));"},
    {"bare_no_args", "return await settle(window.shellHost.invoke('tts_speak'));"},
    // Plain answers come back as their JSON text would read.
    {"answers", "var out = [];"
                " for (var n = 0; n < 9; n++) {"
                "   var r = await window.shellHost.invoke('tts_stop', {n: n});"
                "   out.push(Object.is(r, -0) ? '-0' : typeof r + ' ' + String(r));"
                " } return out.join(',');"},
    // The cheap way in checks the key too: a wrong one is dropped, the command never runs.
    {"bare_wrong_key", "return await settle(post({cmd: 'plugin:app|version', args: {}, key: 'KEY'.toUpperCase()}));"},
};

// Every probe may use settle(promise): how the promise settled, or that it
// did not within two seconds.
const char kSettle[] =
    "function settle(p) { return Promise.race([p.then("
    " function (v) { return 'resolved:' + (v === undefined ? 'undefined' : JSON.stringify(v)); },"
    " function (e) { return 'rejected:' + e; }),"
    " new Promise(function (ok) { setTimeout(function () { ok('pending'); }, 2000); })]); }\n"
    "function post(m) { return window.webkit.messageHandlers.shellHost.postMessage(m); }\n"
    "function nest(n) { var a = []; for (var i = 0; i < n; i++) a = [a]; return a; }\n";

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
  std::string script = std::string(kSettle) + kProbes[g_next++].script;
  for (size_t at; (at = script.find("KEY")) != std::string::npos;) script.replace(at, 3, g_app->invoke_key);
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

[[noreturn]] void child(int fd, const std::string& log) {
  std::freopen(log.c_str(), "w", stderr);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  host::AppConfig config{
      lumora::context::build_app_context(lumora::context::EmbeddedAssetTable::build()),
      [](host::Invoke call) {
        if (call.command == "tts_stop") {
          const Json answers[] = {Json(true), Json(false), Json(nullptr), Json(-0.0), Json(1.5),
                                  Json(std::int64_t{9007199254740993}), Json(std::uint64_t{18446744073709551615u}),
                                  Json(std::nan("")), Json(-std::numeric_limits<double>::infinity())};
          auto n = host::read_command_arg<std::optional<std::uint64_t>>(call, "n");
          host::reply_to_page(call, n && *n && **n < std::size(answers) ? answers[**n] : Json("?"));
          return true;
        }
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
  const std::string log_path = testing::TempDir() + "bridge-log-" + std::to_string(getpid());
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], log_path);
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ostringstream log_text;
  log_text << std::ifstream(log_path).rdbuf();
  std::remove(log_path.c_str());
  const std::string log = log_text.str();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << log;

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), std::size(kProbes)) << output << log;
  EXPECT_EQ(lines[0], "1.1.0");
  EXPECT_EQ(lines[1], "rejected:Command pelko_no_such not allowed by ACL");
  EXPECT_EQ(lines[2], "rejected:Command vesk_set_options not found");
  // A result holding script text comes back as a plain string.
  EXPECT_EQ(lines[3], "string:</script><b>\u2028\"x");
  EXPECT_EQ(lines[4].rfind("rejected:invalid args `text` for command `tts_speak`", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "kept");
  EXPECT_EQ(lines[6].find("answered:\"x\""), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], "0");
  EXPECT_EQ(lines[8], "400:b\uFFFD");
  const std::string unsent = "rejected:the arguments of command `tts_speak` cannot be sent: ";
  EXPECT_EQ(lines[9], unsent + "an object that contains itself at self");
  EXPECT_EQ(lines[10], unsent + "a BigInt at text");
  EXPECT_EQ(lines[11], unsent + "a function at text");
  EXPECT_EQ(lines[12], unsent + "a Symbol at text");
  EXPECT_EQ(lines[13], unsent + "a HTMLBodyElement object");
  EXPECT_EQ(lines[14], unsent + "a Map object at lang.0");
  EXPECT_EQ(lines[15], unsent + "an ArrayBuffer object at lang");
  EXPECT_EQ(lines[16], unsent + "values nested more than 511 levels deep");
  EXPECT_EQ(lines[17], "resolved:\"x\"");
  const std::string unread = "rejected:Error: the arguments of command `tts_speak` cannot be read: ";
  EXPECT_EQ(lines[18], unread + "JSON.stringify cannot serialize cyclic structures.");
  EXPECT_EQ(lines[19], unread + "nested more than 512 levels deep");
  EXPECT_EQ(lines[20], "rejected:Error: the command name must be a text");
  EXPECT_EQ(lines[21], "rejected:Error: Command tts_speak\uFFFD not allowed by ACL");
  // The refusal names the command with its NUL, where the web view's error text ends.
  EXPECT_EQ(lines[22], "rejected:Error: Command tts_speak");
  EXPECT_EQ(lines[23], "rejected:Error: the arguments of command `plugin:app|version` cannot be read: "
                       "JSON.stringify cannot serialize cyclic structures.");
  EXPECT_EQ(lines[24], "rejected:Error: invalid args `text` for command `tts_speak`: the arguments must be a JSON object");
  EXPECT_EQ(lines[25], "rejected:Error: invalid args `text` for command `tts_speak`: the arguments must be a JSON object");
  EXPECT_EQ(lines[26], "rejected:invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
  EXPECT_EQ(lines[27], "boolean true,boolean false,object null,-0,number 1.5,number 9007199254740992,"
                       "number 18446744073709552000,object null,object null");
  EXPECT_EQ(lines[28], "resolved:undefined");  // the web view's own answer to a dropped message

  // What the log says happened: one line for each message that is not a call.
  const std::string answered = "host: answered a page message that cannot be read with an error: ";
  const std::string expected_log =
      "host: dropped a page message without the invoke key (window main)\n" +
      answered + "JSON.stringify cannot serialize cyclic structures. (window main)\n" +
      answered + "nested more than 512 levels deep (window main)\n"
      "host: answered a page message without a command name with an error (window main)\n" +
      answered + "JSON.stringify cannot serialize cyclic structures. (window main)\n"
      "host: dropped a page message without the invoke key (window main)\n";
  std::string host_lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("host: ", 0) == 0) host_lines += line + "\n";
  }
  EXPECT_EQ(host_lines, expected_log) << log;
}

}  // namespace
