#include "host/internal/page_message.h"
#include "host/internal/page_message_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::host::detail {
namespace {

JSCValue* args_of(JSCValue* message) { return jsc_value_object_get_property(message, "args"); }

// The arguments read the JSON way, as every message without long texts is.
PageMessage through_json(JSCValue* message) {
  PageMessage call = read_message_head("k", std::string("c"), "k");
  JSCValue* args = args_of(message);
  char* text = jsc_value_to_json(args, 0);
  read_message_args(call, text ? std::optional<std::string_view>(text) : std::nullopt, "no JSON form");
  g_free(text);
  g_object_unref(args);
  return call;
}

// The arguments read straight off the value, when they take that path.
std::optional<PageMessage> direct(JSCValue* message, const std::vector<std::string_view>& base64_args) {
  JSCValue* args = args_of(message);
  std::optional<Json> value = read_args_with_long_texts(args, base64_args);
  g_object_unref(args);
  if (!value) return std::nullopt;
  PageMessage call = read_message_head("k", std::string("c"), "k");
  call.args = std::move(*value);
  return call;
}

struct MessageCase {
  const char* name;
  const char* script;  // evaluates to the message
};

// Long texts (over 16 K units) take the direct path; each case must read as
// the JSON path reads it: lone surrogates as U+FFFD, failures alike.
TEST(ReadPageMessage, SameAsTheJsonPath) {
  const MessageCase cases[] = {
      {"small", R"(({cmd: "x", args: {a: 1, b: "t", c: [1, null], d: {e: true}}, key: "k"}))"},
      {"long ascii", R"(({cmd: "pelko_tolvar_chunk", args: {data: "QUJD".repeat(100000)}, key: "k"}))"},
      {"long with NUL", R"(({cmd: "c", args: {data: "a\u0000b".repeat(20000)}, key: "k"}))"},
      {"long non-ASCII", R"(({cmd: "c", args: {data: "é😀ب".repeat(20000), n: 2.5, u: undefined}, key: "k"}))"},
      {"long with a lone surrogate", R"(({cmd: "c", args: {data: "x".repeat(40000) + "\ud800y"}, key: "k"}))"},
      {"long with a lone low surrogate first", R"(({cmd: "c", args: {data: "\udc00" + "x".repeat(40000)}, key: "k"}))"},
      {"long, then a lone surrogate in a short one", R"(({cmd: "c", args: {data: "x".repeat(40000), s: "\ud800"}, key: "k"}))"},
      {"long and a number key order", R"(({key: "k", args: {z: 1, data: "x".repeat(40000), a: -0, big: 1e21, nan: NaN}, cmd: "c"}))"},
      {"args an array", R"(({cmd: "c", args: ["x".repeat(40000)], key: "k"}))"},
      {"args null", R"(({cmd: "c", args: null, key: "k"}))"},
      {"args a text", R"(({cmd: "c", args: "x".repeat(40000), key: "k"}))"},
  };
  JSCContext* context = jsc_context_new();
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    JSCValue* message = jsc_context_evaluate(context, c.script, -1);
    ASSERT_EQ(jsc_context_get_exception(context), nullptr);
    const PageMessage expected = through_json(message);
    const std::optional<PageMessage> read = direct(message, {});
    // Only arguments with a long text of their own take the direct path.
    EXPECT_EQ(read.has_value(), std::string_view(c.name).starts_with("long"));
    if (read) {
      const PageMessage& got = *read;
      EXPECT_EQ(got.kind, expected.kind);
      EXPECT_EQ(got.command, expected.command);
      EXPECT_EQ(got.args, expected.args);
      EXPECT_EQ(got.error, expected.error);
    }
    g_object_unref(message);
  }
  g_object_unref(context);
}

// A long text under an argument named as base64 is read as its bytes when
// the engine decodes it; any other stays text, as the JSON path reads it.
TEST(ReadPageMessage, Base64ArgumentsReadAsTheirBytes) {
  std::string abc;
  for (int i = 0; i < 6000; ++i) abc += "ABC";
  const struct {
    const char* name;
    const char* data;    // script for args.data
    std::string bytes;   // empty: stays text
  } cases[] = {
      {"plain", R"("QUJD".repeat(6000) + "RA==")", abc + "D"},
      {"unpadded end", R"("QUJD".repeat(6000) + "RA")", abc + "D"},
      {"line breaks", R"(("QUJD".repeat(20) + "\r\n").repeat(300))", abc},
      {"padding inside", R"("QUJDRA==".repeat(3000))", ""},
      {"form feed", R"("QUJD".repeat(6000) + "\f")", ""},
      {"vertical tab", R"("QUJD".repeat(6000) + "\v")", ""},
      {"text after the padding", R"("QUJD".repeat(6000) + "RA==QUJD")", ""},
      {"url-safe letters", R"("QU_D".repeat(6000))", ""},
      {"lone surrogate", R"("QUJD".repeat(6000) + "\ud800")", ""},
      {"short", R"("QUJD".repeat(100))", ""},
  };
  JSCContext* context = jsc_context_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = std::string("({cmd: \"c\", args: {data: ") + c.data + ", other: " + c.data +
                               "}, key: \"k\"})";
    JSCValue* message = jsc_context_evaluate(context, script.c_str(), -1);
    ASSERT_EQ(jsc_context_get_exception(context), nullptr);
    const PageMessage text = through_json(message);
    const PageMessage got = direct(message, {"data"}).value_or(text);
    EXPECT_TRUE(got.args["other"] == text.args["other"]) << "the other argument changed";
    if (!c.bytes.empty()) {
      ASSERT_TRUE(got.args["data"].is_binary()) << got.args["data"].type_name();
      const auto& bytes = got.args["data"].get_binary();
      EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == c.bytes) << bytes.size() << " bytes";
    } else {
      EXPECT_TRUE(got.args["data"] == text.args["data"]) << got.args["data"].type_name();
    }
    g_object_unref(message);
  }
  g_object_unref(context);
}

// The size counted before any text is made is JSON.stringify's length, for
// any value a message can hold.
TEST(MeasureArgs, CountsWhatJsonStringifyWrites) {
  const char* const cases[] = {
      R"({})", R"([])", R"("")", R"(5)", R"(null)", R"(true)",
      R"({a: 1, b: "t", c: [1, null, false], d: {e: true}, "": -0, n: -1.5e-7, big: 1e21})",
      R"({text: "quote\" back\\ tab\t nl\n cr\r ff\f bs\b \u0001 \u001f end"})",
      R"({text: "é😀ب \u2028\u2029", lone: "a\ud800b", low: "\udc00", pair: "\ud83d\ude00", end: "x\ud83d"})",
      R"({"key \" \n": 1, "\ud800": 2})",
      R"({u: undefined, f: function () {}, s: Symbol("s"), list: [undefined, function () {}, , 3]})",
      R"({nan: NaN, inf: -Infinity, when: new Date(0), never: new Date(NaN)})",
      R"((function () { var t = {x: "shared"}; return {a: t, b: [t, t], c: {d: t}}; })())",
      R"((function () { var s = [1]; s.length = 1000; return {s: s}; })())",
      R"({long: "x".repeat(100000) + "\n"})",
      R"({plain: "y".repeat(20000), lone: "é".repeat(20000) + "\ud800", pair: "😀".repeat(10000)})",
  };
  JSCContext* context = jsc_context_new();
  for (const char* script : cases) {
    SCOPED_TRACE(script);
    const std::string wrapped = std::string("(") + script + ")";
    JSCValue* value = jsc_context_evaluate(context, wrapped.c_str(), -1);
    ASSERT_EQ(jsc_context_get_exception(context), nullptr);
    char* text = jsc_value_to_json(value, 0);
    ASSERT_NE(text, nullptr);
    const std::string json = text;
    g_free(text);
    // UTF-16 units of the text JSON.stringify wrote.
    glong units = 0;
    gunichar2* utf16 = g_utf8_to_utf16(json.c_str(), -1, nullptr, &units, nullptr);
    g_free(utf16);
    const ArgsSize size = measure_args(value);
    EXPECT_EQ(size.why, "");
    // Far from the limit, a long text counts without its escapes.
    if (units < kLongText) EXPECT_EQ(size.units, units) << json;
    else EXPECT_TRUE(size.units <= units && size.units > units - 100) << size.units << " for " << units;
    g_object_unref(value);
  }
  g_object_unref(context);
}

// What cannot be read is found by counting alone, before any text is made:
// a tree of shared references or a sparse array whose text would take
// gigabytes is refused at once.
TEST(MeasureArgs, RefusesWhatCannotBeReadBeforeMakingText) {
  const struct {
    const char* script;
    std::string why;
  } cases[] = {
      {"(function () { var o = {a: [1]}; o.a.push(o); return o; })()", "an object that contains itself"},
      {"(function () { var a = []; for (var i = 1; i < 511; i++) a = [a]; return {a: a}; })()",
       "nested more than 512 levels deep"},
      {"(function () { var t = {}; for (var i = 0; i < 40; i++) t = {a: t, b: t}; return t; })()",
       "more than 65536 values"},
      {"(function () { var t = 'x'.repeat(10000); for (var i = 0; i < 13; i++) t = [t, t]; return {t: t}; })()",
       "more than 64 MiB as JSON text"},
      {"(function () { var s = []; s.length = 4e9; return {s: s}; })()", "more than 65536 values"},
      {"(function () { var s = []; s.length = 2e7; return {s: s}; })()", "more than 65536 values"},
      {"({a: new Array(1048576).fill(0)})", "more than 65536 values"},
      {"({text: 'a'.repeat(64 * 1024 * 1024 - 10)})", "more than 64 MiB as JSON text"},
      {"({n: 1n})", "a BigInt"},
  };
  JSCContext* context = jsc_context_new();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    JSCValue* value = jsc_context_evaluate(context, c.script, -1);
    ASSERT_EQ(jsc_context_get_exception(context), nullptr);
    EXPECT_EQ(measure_args(value).why, c.why);
    g_object_unref(value);
  }
  // At the limits exactly: {"text":"..."} is 11 units more than its text;
  // {"a":[...]} is two values more than its array's elements.
  JSCValue* most = jsc_context_evaluate(context, "({a: new Array(65534).fill(0)})", -1);
  EXPECT_EQ(measure_args(most).why, "");
  g_object_unref(most);
  // Near the limit escapes count: \u0001 is six units of JSON text.
  for (const char* text : {"'a'.repeat(64 * 1024 * 1024 - 11)", "'\\u0001'.repeat(11184808)",
                           "'x'.repeat(20000) + '\\n'.repeat(33544426)"}) {
    SCOPED_TRACE(text);
    JSCValue* at_limit = jsc_context_evaluate(context, (std::string("({text: ") + text + "})").c_str(), -1);
    const ArgsSize size = measure_args(at_limit);
    EXPECT_EQ(size.why, "");
    EXPECT_LE(size.units, kMaxPageArgsText);
    g_object_unref(at_limit);
    JSCValue* over = jsc_context_evaluate(context, (std::string("({text: ") + text + " + '\\u0001'})").c_str(), -1);
    EXPECT_EQ(measure_args(over).why, "more than 64 MiB as JSON text");
    g_object_unref(over);
  }
  g_object_unref(context);
}

}  // namespace
}  // namespace lumora::host::detail
