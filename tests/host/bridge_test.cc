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

// ---- Reading a message: key and command, then the arguments' JSON text ----

const std::string kKey = "0123456789abcdef0123456789abcdef";

// nested(3) is "[[[]]]". It builds text and not a Json value, so even a large count costs no
// recursion here. The count must not be negative, since it becomes an unsigned length.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A call with the right key to `command`, its arguments read from `json`.
PageMessage read_call(std::optional<std::string> json, const std::string& command = "tts_speak",
                      std::string_view no_json = "") {
  // The head decides the kind first; the argument reader then works on the same message in place,
  // filling args or turning the call into a refused one. Without a JSON text, no_json carries the
  // reason.
  PageMessage m = host::detail::read_message_head(kKey, command, kKey);
  host::detail::read_message_args(m, json, no_json);
  return m;
}

// The expected arguments are parsed before they are compared, so field order and the spelling of
// escapes in the table do not matter, only the values.
struct CallCase {
  const char* name;
  std::string args_json;
  std::string args;  // the arguments the command gets, as JSON
};

TEST(PageMessage, LoneSurrogatesReadAsReplacementCharacterAndTheCommandRuns) {
  const CallCase cases[] = {
      {"high", R"({"text":"bb\ud83d"})", "{\"text\":\"bb\uFFFD\"}"},
      {"low", R"({"text":"\udc00x"})", "{\"text\":\"\uFFFDx\"}"},
      {"upper_case_hex", R"(["\uD83D"])", "[\"\uFFFD\"]"},
      {"pair_stays", R"(["\ud83d\ude00"])", "[\"\U0001F600\"]"},
      {"high_before_pair", R"(["\ud83d\ud83d\ude00"])", "[\"\uFFFD\U0001F600\"]"},
      {"low_then_high", R"(["\ude00\ud83d"])", "[\"\uFFFD\uFFFD\"]"},
      {"in_a_key", R"({"\udbff":1})", "{\"\uFFFD\":1}"},
      // An escaped backslash before "ud83d" is text, not an escape.
      {"escaped_backslash", R"(["\\ud83d"])", "[\"\\\\ud83d\"]"},
      {"nul", R"({"text":"a\u0000b"})", "{\"text\":\"a\\u0000b\"}"},
      {"raw_args", R"("text")", "\"text\""},
      // The message object is the first level, so its arguments hold one less.
      {"deepest_allowed", nested(host::detail::kMaxPageMessageDepth - 1),
       nested(host::detail::kMaxPageMessageDepth - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMessage m = read_call(c.args_json);
    // Stops the test at the first case that is not a call, because the arguments of a refused
    // message would say nothing; the log text then shows the reason.
    ASSERT_EQ(m.kind, PageMessage::Kind::call) << m.log;
    EXPECT_EQ(m.command, "tts_speak");
    EXPECT_EQ(m.args, Json::parse(c.args));
    // Replacing a lone surrogate is silent: the command runs and no log line tells of it.
    EXPECT_EQ(m.log, "");
  }
  // A call whose arguments are not read (none sent) has an empty object.
  PageMessage bare = host::detail::read_message_head(kKey, "c", kKey);
  EXPECT_EQ(bare.kind, PageMessage::Kind::call);
  EXPECT_EQ(bare.args, Json::object());
}

// Either args_json holds a text that must fail to read, or it is empty and no_json says why the
// value has no JSON text. The one `why` is checked behind two different prefixes, the answer's and
// the log's.
struct UnreadCase {
  const char* name;
  std::optional<std::string> args_json;
  std::string no_json;
  std::string why;  // in the one answer and the log
};

// An unreadable argument text does not drop a keyed message: it becomes a refusal whose error goes
// to the page, with a log line that gives the same reason but none of the content.
TEST(PageMessage, KeyedButUnreadableGetsOneErrorAnswer) {
  const std::string cannot = "the arguments of command `tts_speak` cannot be read: ";
  const std::string answered = "answered a page message that cannot be read with an error: ";
  const std::string deep = "nested more than 512 levels deep";
  // Positions count bytes from 1: in {"text":"drill the last l is byte 14, so the bad byte is 15.
  // In cut_after_lone_surrogate the text has 14 bytes and the missing quote is found at 15, so
  // replacing the surrogate must not move positions. very_deep never closes its arrays, yet the
  // depth is what gets reported, since the limit is met long before the end.
  const UnreadCase cases[] = {
      {"too_deep", nested(host::detail::kMaxPageMessageDepth), "", deep},
      {"very_deep", std::string(100000, '['), "", deep},
      {"raw_invalid_utf8", R"({"text":"drill)" "\xff" R"("})", "",
       "not valid JSON at byte 15 (invalid string: ill-formed UTF-8 byte)"},
      {"raw_nul", R"({"text":"a)" + std::string(1, '\0') + R"(b"})", "",
       "not valid JSON at byte 11 (invalid string: control character U+0000 (NUL) must be escaped to \\u0000)"},
      {"number_overflow", "[1e400]", "", "a number in it is out of range"},
      {"cut_after_lone_surrogate", R"(["drill\ud83d})", "", "not valid JSON at byte 15 (invalid string: missing closing quote)"},
      {"no_json_form", std::nullopt, "an object that contains itself", "an object that contains itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageMessage m = read_call(c.args_json, "tts_speak", c.no_json);
    EXPECT_EQ(m.kind, PageMessage::Kind::refused);
    EXPECT_EQ(m.error, cannot + c.why);
    EXPECT_EQ(m.log, answered + c.why);
    // The log never quotes the message.
    EXPECT_EQ(m.log.find("drill"), std::string::npos);
  }
  // A missing command name is already refused by the head, before any arguments are read. The page
  // is told what was wrong, the log what was done about it.
  PageMessage nameless = host::detail::read_message_head(kKey, std::nullopt, kKey);
  EXPECT_EQ(nameless.kind, PageMessage::Kind::refused);
  EXPECT_EQ(nameless.error, "the command name must be a text");
  EXPECT_EQ(nameless.log, "answered a page message without a command name with an error");
}

// The key must match exactly and in full: the list holds none, a wrong one, an empty one, one in
// upper case, one with a blank too many and one with its first character missing.
TEST(PageMessage, WithoutTheRightKeyDroppedAndLoggedSo) {
  const std::optional<std::string> keys[] = {std::nullopt, "guess", "", "0123456789ABCDEF0123456789ABCDEF",
                                             kKey + " ", kKey.substr(1)};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.value_or("(none)"));
    // With and without a command name the outcome is the same, so the key has to be checked first.
    // Otherwise a keyless message without a name would be refused, and so answered, where it must
    // be dropped.
    for (const auto& command : {std::optional<std::string>("tts_speak"), std::optional<std::string>()}) {
      PageMessage m = host::detail::read_message_head(key, command, kKey);
      EXPECT_EQ(m.kind, PageMessage::Kind::dropped);
      EXPECT_EQ(m.log, "dropped a page message without the invoke key");
      EXPECT_EQ(m.error, "");
    }
  }
  // No invoke key is no key at all.
  EXPECT_EQ(host::detail::read_message_head("", "c", "").kind, PageMessage::Kind::dropped);
}

TEST(PageMessage, DepthOfAnAnswerIsFoundWithoutRecursion) {
  // Built in place: a copy of it would recurse per level.
  Json deep = Json::array();
  Json* at = &deep;
  // The outermost array is level 1 and the loop adds 199999 more, so the value is 200000 levels
  // deep: not deeper than 200000, but deeper than 199999.
  for (int i = 1; i < 200000; ++i) {
    at->push_back(Json::array());
    at = &(*at)[0];
  }
  EXPECT_TRUE(host::detail::nested_deeper_than(deep, 512));
  EXPECT_FALSE(host::detail::nested_deeper_than(deep, 200000));
  EXPECT_TRUE(host::detail::nested_deeper_than(deep, 199999));
  // The branch under a ends at level 4, the one under c at level 5: the object, c, d, e and the
  // inner array. The answer for 4 is therefore right only if the search goes on past the first
  // branch. A plain text has no level at all, so it is not deeper than 0.
  const Json wide = Json::parse(R"({"a":[1,{"b":[]}],"c":{"d":{"e":[[]]}}})");
  EXPECT_FALSE(host::detail::nested_deeper_than(wide, 5));
  EXPECT_TRUE(host::detail::nested_deeper_than(wide, 4));
  EXPECT_FALSE(host::detail::nested_deeper_than(Json("text"), 0));
}

// ---- In a real web view ----

struct Probe {
  const char* label;
  // Must give a text without line breaks, since the parent splits the results at them. KEY
  // anywhere in it is replaced by the real invoke key before it runs, so those three letters can
  // serve no other purpose in a probe.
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
    // One snapshot of the arguments is sent, whatever the page's objects do
    // when read; tts_available answers the arguments it got.
    {"proxy", "function reactive(t) { return new Proxy(t, {get: function (o, k, r) {"
              " var v = Reflect.get(o, k, r); return v && typeof v === 'object' && !(v instanceof Date) ? reactive(v) : v; }}); }"
              " return await settle(window.shellHost.invoke('tts_available',"
              " reactive({text: 'vue', list: [1, {b: null}], when: new Date(0)})));"},
    {"proxy_keys", "return await settle(window.shellHost.invoke('tts_available', new Proxy({}, {"
                   " ownKeys: function () { return ['a', 'b']; },"
                   " getOwnPropertyDescriptor: function () { return {value: 0, enumerable: true, configurable: true}; },"
                   " get: function (o, k) { return k === 'a' ? 'shown' : undefined; }})));"},
    {"tag_date_function", "return await settle(window.shellHost.invoke('tts_available',"
                          " {x: {[Symbol.toStringTag]: 'Date', f: function () {}}}));"},
    {"getter_text_then_function", "var reads = 0; var r = await settle(window.shellHost.invoke('tts_available',"
                                  " {get text() { return reads++ ? function () {} : 'once'; }}));"
                                  " return r + ' reads:' + reads;"},
    {"getter_adds_function", "var o = {get text() { o.more = function () {}; return 'added'; }};"
                             " return await settle(window.shellHost.invoke('tts_available', o));"},
    {"getter_bigint", "return await settle(window.shellHost.invoke('tts_available', {a: [{get n() { return 1n; }}]}));"},
    {"getter_throws", "return await settle(window.shellHost.invoke('tts_available',"
                      " {a: {get b() { throw new Error('boom'); }}}));"},
    {"replaced_builtins", "var saved = [Object.keys, Array.isArray, JSON.stringify, Object.prototype.toString,"
                          " Object.getPrototypeOf, Array.from, Map.prototype.get, Map.prototype.set];"
                          " Object.keys = function () { return []; }; Array.isArray = function () { return false; };"
                          " JSON.stringify = function () { return '{}'; }; Object.prototype.toString = function () { return '[object Map]'; };"
                          " Object.getPrototypeOf = function () { return Map.prototype; }; Array.from = function () { return []; };"
                          " Map.prototype.get = function () { return {open: true}; }; Map.prototype.set = function () {};"
                          " Object.defineProperty(Object.prototype, 'text', {set: function () {}, configurable: true});"
                          " Object.defineProperty(Array.prototype, '0', {set: function () {}, configurable: true});"
                          " var sent = JSON.parse('{\"text\": \"kept\", \"list\": [\"a\"]}');"
                          " var answer; try { answer = window.shellHost.invoke('tts_available', sent); }"
                          " finally { delete Object.prototype.text; delete Array.prototype[0];"
                          "   Object.keys = saved[0]; Array.isArray = saved[1]; JSON.stringify = saved[2];"
                          "   Object.prototype.toString = saved[3]; Object.getPrototypeOf = saved[4]; Array.from = saved[5];"
                          "   Map.prototype.get = saved[6]; Map.prototype.set = saved[7]; }"
                          " return await settle(answer);"},
    {"proxy_of_date", "return await settle(window.shellHost.invoke('tts_available', {when: new Proxy(new Date(0), {})}));"},
    // Shared parts are walked once: a small tree arrives whole, a deep one
    // is refused at once for its size (walked out, it would take 2^26 steps).
    {"shared_tree", "var t = {}; for (var i = 0; i < 4; i++) t = {a: t, b: [t]};"
                    " var r = await settle(window.shellHost.invoke('tts_available', t));"
                    " return r === 'resolved:' + JSON.stringify(sorted(t)) ? 'whole' : r;"},
    {"shared_tree_26", "var t = {}; for (var i = 0; i < 26; i++) t = {a: t, b: t};"
                       " return await settle(window.shellHost.invoke('tts_available', t));"},
    {"sparse", "var s = []; s.length = 2e7; return await settle(window.shellHost.invoke('tts_available', {a: s}));"},
    {"many", "var a = []; for (var i = 0; i < 70; i++) a.push(new Array(1000).fill(0));"
             " return await settle(window.shellHost.invoke('tts_available', {a: a}));"},
    {"sparse_small", "var s = [1]; s.length = 3; s[2] = undefined;"
                     " return await settle(window.shellHost.invoke('tts_available', {a: s, n: [NaN, -0, 1e21]}));"},
    {"over_limit", "return await settle(window.shellHost.invoke('tts_available', {text: 'a'.repeat(64 * 1024 * 1024 - 10)}));"},
    // Past the page's checks the host counts alike, and reads a refused
    // call's arguments not at all.
    // 16 Mi units of text, 96 Mi as JSON text: escapes count.
    {"posted_over_limit", "return await settle(post({cmd: 'tts_speak', args: {text: '\\u0001'.repeat(16 * 1024 * 1024)}, key: 'KEY'}));"},
    {"posted_many", "return await settle(post({cmd: 'tts_speak', args: {a: new Array(70000).fill(0)}, key: 'KEY'}));"},
    {"refused_unread", "var o = {}; o.self = o; return await settle(post({cmd: 'pelko_no_such', args: o, key: 'KEY'}));"},
    // An answer nested deeper than any message may be is one error answer.
    {"deep_answer", "return await settle(window.shellHost.invoke('tts_stop', {n: 9}));"},
    {"after_deep_answer", "return await settle(window.shellHost.invoke('tts_stop', {n: 0}));"},
    // A large answer is carried as its JSON text and read by our page
    // script (with the built-ins it took at document start): the page gets
    // the value the small answer's way gives.
    {"large_answer", "var small = await window.shellHost.invoke('tts_stop', {n: 10}), large;"
                     " var saved = [JSON.parse, Array.isArray];"
                     " JSON.parse = function () { return {}; }; Array.isArray = function () { return false; };"
                     " try { large = await window.shellHost.invoke('tts_stop', {n: 11}); }"
                     " finally { JSON.parse = saved[0]; Array.isArray = saved[1]; }"
                     " var pad = large.pad; delete large.pad;"
                     " return (canon(small) === canon(large) ? 'same ' : 'differs ' + canon(large) + ' ') + pad.length"
                     " + ' ' + canon(small);"},
    // What carries it: [NaN, its JSON text], only past the size.
    {"large_carrier", "var out = [];"
                      " for (var n = 10; n <= 11; n++) {"
                      "   var r = await post({cmd: 'tts_stop', args: {n: n}, key: 'KEY'});"
                      "   out.push(Array.isArray(r) && r.length === 2 && Object.is(r[0], NaN) && typeof r[1] === 'string'"
                      "     ? 'text ' + r[1].length : Array.isArray(r) ? 'array' : typeof r);"
                      " } return out.join(',');"},
    {"large_echo", "var sent = {list: []};"
                   " for (var i = 0; i < 3000; i++) sent.list.push({key: 'Pk' + i, name: '\u067E\u06A9 ' + i, v: i / 3});"
                   " var r = await window.shellHost.invoke('tts_available', sent);"
                   " return canon(r) === canon(sent) ? 'same' : 'differs';"},
    // A text, even one that reads as JSON, stays a text; an answer shaped
    // like the large answer's carrier, small or large, arrives as it is.
    {"large_text_and_lookalikes", "var out = [];"
                                  " for (var n = 12; n <= 14; n++) {"
                                  "   var r = await window.shellHost.invoke('tts_stop', {n: n});"
                                  "   out.push(typeof r === 'string' ? 'string ' + r.length + ' ' + r.slice(0, 8)"
                                  "     : canon(r).length + ' ' + canon(r).slice(0, 12));"
                                  " } return out.join(',');"},
};

// Every probe may use settle(promise): how the promise settled, or that it
// did not within two seconds.
// The web view's serializer does not keep the order of an object's fields,
// so settle writes them sorted.
const char kSettle[] =
    "function sorted(v) { if (!v || typeof v !== 'object' || Array.isArray(v)) return Array.isArray(v) ? v.map(sorted) : v;"
    " var o = {}; Object.keys(v).sort().forEach(function (k) { o[k] = sorted(v[k]); }); return o; }\n"
    "function settle(p) { return Promise.race([p.then("
    " function (v) { return 'resolved:' + (v === undefined ? 'undefined' : JSON.stringify(sorted(v))); },"
    " function (e) { return 'rejected:' + e; }),"
    " new Promise(function (ok) { setTimeout(function () { ok('pending'); }, 2000); })]); }\n"
    "function post(m) { return window.webkit.messageHandlers.shellHost.postMessage(m); }\n"
    "function nest(n) { var a = []; for (var i = 0; i < n; i++) a = [a]; return a; }\n"
    // The value itself, fields sorted: own fields only, -0 and a prototype
    // other than Object's shown.
    "function canon(v) { if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';"
    " if (v && typeof v === 'object') return (Object.getPrototypeOf(v) === Object.prototype ? '{' : 'proto{')"
    "   + Object.keys(v).sort().map(function (k) { return JSON.stringify(k) + ':' + canon(v[k]); }).join(',') + '}';"
    " return Object.is(v, -0) ? '-0' : JSON.stringify(v); }\n";

// These four belong to the forked child. The parent's copies stay as they are, which is why the
// results have to travel through the pipe.
std::vector<std::string> g_results;
host::App* g_app = nullptr;
host::Window g_window;
// Index of the probe to start next; while a probe runs, it is already one past that probe.
size_t g_next = 0;

void run_next();

// Stores exactly one result per probe, an error included, so that the parent can match results to
// probes by position. Only then is the next probe started, so a probe that replaces built-ins has
// put them back before another one uses them.
void on_probe_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    g_results.push_back(std::string("script error: ") + error->message);
    g_error_free(error);
  } else {
    // This is a C string and ends at the first NUL, so the nul probe compares its text inside the
    // page and only reports "kept" or what it found instead. The caller owns both the text and the
    // value and has to free them.
    char* text = jsc_value_to_string(value);
    g_results.push_back(text);
    g_free(text);
    g_object_unref(value);
  }
  run_next();
}

// Starts one probe and returns; on_probe_done calls it again, so the two take turns until the list
// is used up. After the last probe it writes the results and ends the app with code 0, which the
// parent takes as the sign of a full run.
void run_next() {
  if (g_next == std::size(kProbes)) {
    // Descriptor 3 is the write end of the pipe, put there by child(). Closing the stream flushes
    // it, so this has to come before the app exits.
    FILE* out = fdopen(3, "w");
    for (auto& r : g_results) std::fprintf(out, "%s\n", r.c_str());
    std::fclose(out);
    host::exit_app(*g_app, 0);
    return;
  }
  std::string script = std::string(kSettle) + kProbes[g_next++].script;
  // The search starts from the front after each replacement, so it comes to an end only because
  // the invoke key itself does not contain "KEY".
  for (size_t at; (at = script.find("KEY")) != std::string::npos;) script.replace(at, 3, g_app->invoke_key);
  webkit_web_view_call_async_javascript_function(g_window.state()->view, script.c_str(), -1,
                                                 nullptr, nullptr, nullptr, nullptr, on_probe_done,
                                                 nullptr);
}

// A page can report a finished load more than once. The flag keeps a second one from starting
// another chain of probes, which would advance the same index and mix up the results.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static bool started = false;
  if (event == WEBKIT_LOAD_FINISHED && !started) {
    started = true;
    run_next();
  }
}

// Answers on both sides of the size from which an answer is carried as its
// JSON text: 10 and 11 the same fields, 11 with a long text beside them;
// 12 a long text that reads as JSON; 13 and 14 arrays shaped like that
// carrier, [null, text] (NaN has no JSON form), small and large.
Json sized_answer(std::uint64_t n) {
  // Each entry can go wrong in one of the two ways of carrying an answer: -0.0 could lose its
  // sign, 9007199254740993 is 2^53 + 1 and has no exact double, and the text holds a closing
  // script tag, U+2028 and a quote.
  Json fields = Json::parse(R"({"text": "</script>\u2028\"x",
      "n": [-0.0, 1.5, 9007199254740993, 18446744073709551615, 1e300], "deep": [[[{"a": null}]]],
      "empty": {}, "list": [], "fa": "\u0633\u0644\u0627\u0645", "pair": "\ud83d\ude00"})");
  // Not valid UTF-8, so a strict dump would throw; the page has to get U+FFFD in its place. The
  // literal is split because \xffb would be read as a single hex escape.
  fields["bad"] = std::string("a\xff" "b");
  fields["nan"] = std::nan("");
  // 70000 letters and four characters around them make 70004, the length the parent expects for
  // answer 12.
  const std::string long_json = "[\"" + std::string(70000, 'y') + "\"]";
  switch (n) {
    case 10: return fields;
    case 11: fields["pad"] = std::string(70000, 'p'); return fields;
    case 12: return Json(long_json);
    case 13: return Json::array({std::nan(""), "[1]"});
    default: return Json::array({std::nan(""), long_json});
  }
}

// Runs in the forked copy of the test program and leaves it only by ending the process, so the
// copy never goes on to run other tests or return into the test framework.
[[noreturn]] void child(int fd, const std::string& log) {
  std::freopen(log.c_str(), "w", stderr);
  // Unbuffered, because _exit does not flush streams and the parent compares the log line by line.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // The last argument 0 keeps a value that is already set in the environment.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  host::AppConfig config{
      lumora::context::build_app_context(lumora::context::EmbeddedAssetTable::build()),
      [](host::Invoke call) {
        // Sends back the arguments as the host read them, so a probe can see what arrived and not
        // only whether the call succeeded.
        if (call.command == "tts_available") {
          host::reply_to_page(call, call.args);
          return true;
        }
        if (call.command == "tts_stop") {
          // Two layers: the outer one says whether the argument could be read, the inner one
          // whether it was sent. A missing n reads well and is empty, so both have to be tested
          // before the number is used.
          auto n = host::read_command_arg<std::optional<std::uint64_t>>(call, "n");
          if (n && *n == 9u) {
            // Built in place: copies recurse per level.
            Json deep = Json::array();
            Json* at = &deep;
            for (int i = 1; i < 200000; ++i) {
              at->push_back(Json::array());
              at = &(*at)[0];
            }
            // Moved, since a copy would go down 200000 levels. The depth is far above the 512
            // allowed, so the page gets an error instead, and the after_deep_answer probe then
            // shows that the app still answers.
            host::reply_to_page(call, std::move(deep));
            return true;
          }
          if (n && *n && **n >= 10u && **n <= 14u) {
            host::reply_to_page(call, sized_answer(**n));
            return true;
          }
          // Picked by n from 0 to 8, in the order the answers probe asks for them. An n that is
          // missing, unreadable or out of range gives "?". NaN and infinity have no JSON form and
          // are expected as null.
          const Json answers[] = {Json(true), Json(false), Json(nullptr), Json(-0.0), Json(1.5),
                                  Json(std::int64_t{9007199254740993}), Json(std::uint64_t{18446744073709551615u}),
                                  Json(std::nan("")), Json(-std::numeric_limits<double>::infinity())};
          host::reply_to_page(call, n && *n && **n < std::size(answers) ? answers[**n] : Json("?"));
          return true;
        }
        // Returning false tells the host that the command is not handled here. The not_found probe
        // sees the result: vesk_set_options passes the permission check and is then reported as
        // not found.
        if (call.command != "tts_speak") return false;
        auto text = host::read_command_arg<std::string>(call, "text");
        if (!text) host::reply_to_page(call, host::fail(text.error()));
        else host::reply_to_page(call, Json(*text));
        return true;
      },
      [](host::App& app) -> host::Status {
        // Both globals are filled before the load signal is connected, because the finished load
        // starts run_next, which uses them.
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
  // run_next gets no descriptor passed to it, so the pipe is moved to a fixed number it can rely
  // on.
  dup2(fd, 3);
  auto status = host::run_app(std::move(config));
  // Reached only when run_app comes back. The error goes into the log file, and code 2 makes the
  // parent's exit check fail and print that log.
  std::fprintf(stderr, "run_app: %s\n", status.error().c_str());
  _exit(2);
}

// The app runs in a forked child because it takes over the main loop and ends its process. The
// parent reads one result line per probe from the pipe and the child's stderr from a file, then
// compares both: the results show what the page saw, the log what the host did.
TEST(Bridge, AnswersEveryCallOnceAndChecksKeyAndPermissions) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The process id keeps test programs that run at the same time from sharing a log.
  const std::string log_path = testing::TempDir() + "bridge-log-" + std::to_string(getpid());
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], log_path);
  }
  // Without this the parent would hold a write end itself and its read would never reach the end
  // of the pipe.
  close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  int status = 0;
  // Waits only after the pipe has been read to its end; a child with more output than the pipe
  // holds would otherwise block while the parent waits for it.
  waitpid(pid, &status, 0);
  std::ostringstream log_text;
  log_text << std::ifstream(log_path).rdbuf();
  // Removed before the first assertion that can end the test, so a failing run leaves no file
  // behind; the text is already in memory.
  std::remove(log_path.c_str());
  const std::string log = log_text.str();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output << log;

  std::vector<std::string> lines;
  size_t start = 0;
  // Relies on the line break that run_next writes after each result, the last one included, so
  // that find gives a real position each time round. An empty result still yields a line of its
  // own, which keeps the numbering.
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  // From here on a number is a probe's position in kProbes. A probe inserted in the middle moves
  // all the numbers after it, and the expected log below follows the same order.
  ASSERT_EQ(lines.size(), std::size(kProbes)) << output << log;
  EXPECT_EQ(lines[0], "1.1.0");
  // Two refusals at different stages: this command fails the permission check, while the next one
  // passes it and finds no handler.
  EXPECT_EQ(lines[1], "rejected:Command pelko_no_such not allowed by ACL");
  EXPECT_EQ(lines[2], "rejected:Command vesk_set_options not found");
  // A result holding script text comes back as a plain string.
  EXPECT_EQ(lines[3], "string:</script><b>\u2028\"x");
  // Only the front is compared; what follows is the argument reader's own wording for a number in
  // place of a text.
  EXPECT_EQ(lines[4].rfind("rejected:invalid args `text` for command `tts_speak`", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], "kept");
  // Holds both when the post stays unanswered for 300 ms and when the web view settles it with
  // undefined. Only an echo of the text would show that the command ran.
  EXPECT_EQ(lines[6].find("answered:\"x\""), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], "0");
  // The slice keeps 399 letters and the first half of the pair. The length stays 400 because one
  // U+FFFD replaces one half, and the last two characters are a letter and that replacement.
  EXPECT_EQ(lines[8], "400:b\uFFFD");
  // "cannot be sent" comes from the page's own checks, "cannot be read" from the host. The
  // difference shows where a value was stopped, and the first kind leaves nothing in the host's
  // log.
  const std::string unsent = "rejected:the arguments of command `tts_speak` cannot be sent: ";
  EXPECT_EQ(lines[9], unsent + "an object that contains itself at self");
  EXPECT_EQ(lines[10], unsent + "a BigInt at text");
  EXPECT_EQ(lines[11], unsent + "a function at text");
  EXPECT_EQ(lines[12], unsent + "a Symbol at text");
  EXPECT_EQ(lines[13], unsent + "a HTMLBodyElement object");
  EXPECT_EQ(lines[14], unsent + "a Map object at lang.0");
  EXPECT_EQ(lines[15], unsent + "an ArrayBuffer object at lang");
  // One less than the host's 512, since the message object around the arguments is a level too.
  EXPECT_EQ(lines[16], unsent + "values nested more than 511 levels deep");
  // The same object at three places is no cycle; only an object inside itself is refused.
  EXPECT_EQ(lines[17], "resolved:\"x\"");
  // These probes post the message directly, and the web view rejects with an Error object, hence
  // "Error: " in front. A host error that comes through shellHost.invoke, as at index 4, is the
  // bare text.
  const std::string unread = "rejected:Error: the arguments of command `tts_speak` cannot be read: ";
  EXPECT_EQ(lines[18], unread + "an object that contains itself");
  EXPECT_EQ(lines[19], unread + "nested more than 512 levels deep");
  EXPECT_EQ(lines[20], "rejected:Error: the command name must be a text");
  // The lone surrogate in the name turns into U+FFFD, so the name no longer equals tts_speak and
  // is refused; it must not be cut down to the allowed command.
  EXPECT_EQ(lines[21], "rejected:Error: Command tts_speak\uFFFD not allowed by ACL");
  // The refusal names the command with its NUL, where the web view's error text ends.
  EXPECT_EQ(lines[22], "rejected:Error: Command tts_speak");
  // Only the arguments are read: another field is never looked at.
  EXPECT_EQ(lines[23], "resolved:\"1.1.0\"");
  // An empty array must not pass for an empty object of arguments, and neither must the Date of
  // the next probe.
  EXPECT_EQ(lines[24], "rejected:Error: invalid args `text` for command `tts_speak`: the arguments must be a JSON object");
  EXPECT_EQ(lines[25], "rejected:Error: invalid args `text` for command `tts_speak`: the arguments must be a JSON object");
  EXPECT_EQ(lines[26], "rejected:invalid args `text` for command `tts_speak`: command tts_speak missing required key text");
  // The page's numbers are doubles: 9007199254740993 arrives as ...992 and 18446744073709551615
  // prints as 18446744073709552000. The three nulls are the null answer, NaN and the infinity.
  EXPECT_EQ(lines[27], "boolean true,boolean false,object null,-0,number 1.5,number 9007199254740992,"
                       "number 18446744073709552000,object null,object null");
  EXPECT_EQ(lines[28], "resolved:undefined");  // the web view's own answer to a dropped message
  EXPECT_EQ(lines[29], R"(resolved:{"list":[1,{"b":null}],"text":"vue","when":"1970-01-01T00:00:00.000Z"})");
  // The proxy names two keys, but b reads as undefined and is left out, as JSON does.
  EXPECT_EQ(lines[30], R"(resolved:{"a":"shown"})");
  const std::string unsent_now = "rejected:the arguments of command `tts_available` cannot be sent: ";
  // An object that only calls itself a Date through its tag is still walked like any other, so the
  // function inside it is found.
  EXPECT_EQ(lines[31], unsent_now + "a function at x.f");
  // A count of 1 shows that the value checked is the value sent. A second reading would have got a
  // function.
  EXPECT_EQ(lines[32], R"(resolved:{"text":"once"} reads:1)");
  // The function is added while text is being read, after the list of keys was taken, so it is
  // neither sent nor refused.
  EXPECT_EQ(lines[33], R"(resolved:{"text":"added"})");
  EXPECT_EQ(lines[34], unsent_now + "a BigInt at a.0.n");
  EXPECT_EQ(lines[35], unsent_now + "reading a.b failed: boom");
  // The probe replaces built-ins and puts setters on the prototypes during the call. The arguments
  // still arrive whole, so the page script can use neither the page's current built-ins nor plain
  // assignment to build its copy.
  EXPECT_EQ(lines[36], R"(resolved:{"list":["a"],"text":"kept"})");
  // A proxy of a Date lacks the internal date value, so the Date methods throw on it; that becomes
  // a refusal that names the field.
  EXPECT_EQ(lines[37], unsent_now + "a Date that cannot be read at when");
  EXPECT_EQ(lines[38], "whole");
  const std::string too_large = "more than 64 MiB as JSON text", too_many = "more than 65536 values";
  // The limit is 65536 values: the shared tree unfolds to more than 2^26, the sparse array has a
  // length of 20 million, and 70 arrays of 1000 make 70000.
  EXPECT_EQ(lines[39], unsent_now + too_many);
  EXPECT_EQ(lines[40], unsent_now + too_many);
  EXPECT_EQ(lines[41], unsent_now + too_many);
  // The hole and the undefined element both become null, so the length of 3 is kept. NaN becomes
  // null and -0 becomes 0, as in JSON.stringify.
  EXPECT_EQ(lines[42], R"(resolved:{"a":[1,null,null],"n":[null,0,1e+21]})");
  // One byte over: the text is 67108854 letters and {"text":""} adds 11, which makes 67108865
  // against a limit of 67108864.
  EXPECT_EQ(lines[43], unsent_now + too_large);
  EXPECT_EQ(lines[44], unread + too_large);
  EXPECT_EQ(lines[45], unread + too_many);
  // The arguments contain themselves, so reading them would have given the "contains itself"
  // error; the permission refusal shows they were left alone.
  EXPECT_EQ(lines[46], "rejected:Error: Command pelko_no_such not allowed by ACL");
  EXPECT_EQ(lines[47], "rejected:the answer of command `tts_stop` is nested more than 512 levels deep");
  // The next call after the refused deep answer works as usual.
  EXPECT_EQ(lines[48], "resolved:true");
  // "same" means that the small answer and the large one, read back from its JSON text, agree
  // field by field, including -0 and the prototypes; the pad is taken off first and only its
  // length is shown.
  EXPECT_EQ(lines[49], "same 70000 " R"({"bad":"a�b","deep":[[[{"a":null}]]],)"
                       R"("empty":{},"fa":"سلام","list":[],"n":[-0,1.5,9007199254740992,18446744073709552000,1e+300],)"
                       R"("nan":null,"pair":"😀",)" "\"text\":\"</script>\u2028\\\"x\"}");
  // Answer 10 comes as an object, answer 11 as text: 70000 units of pad and 185 for the other
  // fields, the names and the punctuation.
  EXPECT_EQ(lines[50], "object,text 70185");
  EXPECT_EQ(lines[51], "same");
  // Answer 12 stays a text of 70004 characters. Answer 13 is 12 characters as JSON. Answer 14 is
  // 70015: the 70004 of its text, two escaping backslashes, two quotes, and 7 for the brackets,
  // null and comma.
  EXPECT_EQ(lines[52], "string 70004 [\"yyyyyy,"
                       "12 [null,\"[1]\"],"
                       "70015 [null,\"[\\\"yy");

  // What the log says happened: one line for each message that is not a call.
  const std::string answered = "host: answered a page message that cannot be read with an error: ";
  // Follows the order of the probes: no_key, posted_cyclic, posted_deep, posted_no_command,
  // bare_wrong_key, posted_over_limit, posted_many and deep_answer. Permission refusals, invalid
  // arguments and values stopped in the page add no line, so an extra one here fails the test.
  const std::string expected_log =
      "host: dropped a page message without the invoke key (window main)\n" +
      answered + "an object that contains itself (window main)\n" +
      answered + "nested more than 512 levels deep (window main)\n"
      "host: answered a page message without a command name with an error (window main)\n"
      "host: dropped a page message without the invoke key (window main)\n" +
      answered + "more than 64 MiB as JSON text (window main)\n" +
      answered + "more than 65536 values (window main)\n"
      "host: answered command tts_stop with an error: its answer is nested more than 512 levels deep\n";
  std::string host_lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // The child's stderr may also carry lines from the web view and its libraries; only the host's
    // own lines are compared, and the whole log is printed if they differ.
    if (line.rfind("host: ", 0) == 0) host_lines += line + "\n";
  }
  EXPECT_EQ(host_lines, expected_log) << log;
}

}  // namespace
