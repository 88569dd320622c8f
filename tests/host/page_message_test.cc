#include "host/internal/page_message.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora::host::detail {
namespace {

// What the page's message gave before long texts were read straight from the
// value: JSON.stringify, then a JSON parse.
Json through_json(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  Json parsed = text ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
  g_free(text);
  return parsed;
}

struct MessageCase {
  const char* name;
  const char* script;  // evaluates to the message
};

// Long texts (over 16 K units) take the direct path; each case must read as
// the JSON path reads it, the failures of that path included.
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
    const Json expected = through_json(message);
    const Json got = read_page_message(message);
    EXPECT_EQ(got.is_discarded(), expected.is_discarded());
    if (!expected.is_discarded() && expected.is_object()) {
      for (const char* field : {"cmd", "args", "key"}) {
        EXPECT_EQ(got.contains(field), expected.contains(field)) << field;
        if (expected.contains(field)) EXPECT_EQ(got[field], expected[field]) << field;
      }
    } else if (!expected.is_discarded()) {
      EXPECT_EQ(got, expected);
    }
    g_object_unref(message);
  }
  g_object_unref(context);
}

}  // namespace
}  // namespace lumora::host::detail
