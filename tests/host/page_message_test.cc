#include "host/internal/page_message.h"
#include "host/internal/page_message_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::host::detail {
namespace {

// The message read the JSON way, as every message without long texts is.
PageMessage through_json(JSCValue* value) {
  RawPageMessage raw;
  raw.key = "k";
  char* text = jsc_value_to_json(value, 0);
  if (text) raw.json = text;
  g_free(text);
  return read_page_message(std::move(raw), "k");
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
      {"long, no cmd", R"(({args: {data: "x".repeat(40000)}, key: "k"}))"},
      {"long, cmd a number", R"(({cmd: 5, args: {data: "x".repeat(40000)}, key: "k"}))"},
      {"args an array", R"(({cmd: "c", args: ["x".repeat(40000)], key: "k"}))"},
      {"args null", R"(({cmd: "c", args: null, key: "k"}))"},
      {"not an object", R"("x".repeat(40000))"},
  };
  JSCContext* context = jsc_context_new();
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    JSCValue* message = jsc_context_evaluate(context, c.script, -1);
    ASSERT_EQ(jsc_context_get_exception(context), nullptr);
    const PageMessage expected = through_json(message);
    RawPageMessage raw;
    raw.key = "k";
    raw.value = read_message_with_long_texts(message, {});
    // Only messages with a long text take the direct path.
    EXPECT_EQ(raw.value.has_value(), std::string_view(c.name).starts_with("long"));
    if (raw.value) {
      const PageMessage got = read_page_message(std::move(raw), "k");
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
    RawPageMessage raw;
    raw.key = "k";
    raw.value = read_message_with_long_texts(message, {"data"});
    const PageMessage got = raw.value ? read_page_message(std::move(raw), "k") : text;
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

}  // namespace
}  // namespace lumora::host::detail
