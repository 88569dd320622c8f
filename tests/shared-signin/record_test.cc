/*
 * Pins down the shared sign-in record from both sides: which field values may make one, the exact
 * text it is written as, and which stored texts read back as a record. Creating and reading are
 * held to the same limits for user id and token, so that what was accepted can be read again. The
 * character check for tokens is also tried on its own. The tests work in memory and need neither a
 * keyring nor a service.
 */
#include "shared-signin/src/net/record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lumora::shared_signin::has_non_token_char;
using lumora::shared_signin::read_shared_record;
using lumora::shared_signin::SharedRecord;

// Holds each punctuation character the token alphabet allows, so mishandling one of them fails the
// cases built on this token.
const std::string kToken = "rt_0123456789abcdef-XYZ.+/=~";

// Lengths are in bytes: 1 to 64 for a user id, 16 to 4096 for a token. Each limit is tried on both
// sides, as with 64 accepted and 65 refused.
TEST(SharedRecord, FieldRules) {
  struct Case {
    std::string name, user_id, token;
    bool accepted;
  };
  const Case cases[] = {
      {"plain", "u_1", kToken, true},
      {"user id of 64 bytes", std::string(64, 'a'), kToken, true},
      {"user id of 65 bytes", std::string(65, 'a'), kToken, false},
      {"empty user id", "", kToken, false},
      {"user id with a dot", "u.1", kToken, false},
      {"user id with a blank", "u 1", kToken, false},
      {"user id with a non-ASCII letter", "u\xC3\xA9", kToken, false},
      {"user id of letters, digits, _ and -", "Az09_-", kToken, true},
      {"token of 16 bytes", "u", std::string(16, 'x'), true},
      {"token of 4096 bytes", "u", std::string(4096, 'x'), true},
      {"token of 15 bytes", "u", std::string(15, 'x'), false},
      {"token of 4097 bytes", "u", std::string(4097, 'x'), false},
      {"token with a blank", "u", kToken + " ", false},
      {"token with a comma", "u", kToken + ",", false},
      {"token with a colon", "u", kToken + ":", false},
      {"token with a quote", "u", kToken + "\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = SharedRecord::create(c.user_id, c.token);
    // A mismatch ends the whole test, so later rows are not tried; the trace names the row.
    ASSERT_EQ(record.has_value(), c.accepted);
    if (record) {
      EXPECT_EQ(record->v, 1);
      EXPECT_EQ(record->user_id, c.user_id);
      EXPECT_EQ(record->refresh_token, c.token);
      // The value comes from the clock, so only a lower bound can be checked. A stamp in seconds,
      // a thousand times smaller, would fall below it.
      EXPECT_GT(record->updated_at, 1'600'000'000'000);
    }
  }
}

// The text is compared byte for byte, so key order and the absence of blanks are part of the
// format. The record is filled in directly because create sets its own time.
TEST(SharedRecord, StoredTextIsCompactInFieldOrder) {
  const SharedRecord record{1, "u_1", kToken, 1700000000000};
  EXPECT_EQ(record.to_json(),
            R"({"v":1,"user_id":"u_1","refresh_token":")" + kToken + R"(","updated_at":1700000000000})");
  const SharedRecord negative{1, "u_1", kToken, -5};
  EXPECT_EQ(negative.to_json(),
            R"({"v":1,"user_id":"u_1","refresh_token":")" + kToken + R"(","updated_at":-5})");
  // What is written reads back as the same record.
  EXPECT_EQ(read_shared_record(record.to_json()), record);
}

// The reader is lenient about layout and strict about content. Key order, unknown keys and outer
// white space do not matter, but a repeated v, a wrong type or a second value behind the first is
// refused. A missing updated_at reads as 0 while a null one is refused, as is 9223372036854775808,
// one past the largest signed 64-bit number.
TEST(SharedRecord, ReaderTable) {
  const std::string t = kToken;
  struct Case {
    std::string name, text;
    std::optional<std::int64_t> updated_at;  // none: not a record
  };
  // The array form goes by position: version, user id, token and an optional time. Four elements
  // ending in 9 give updated_at 9; two or five elements are no record.
  const Case cases[] = {
      {"as written", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"(","updated_at":7})", 7},
      {"keys in another order", R"({"updated_at":7,"refresh_token":")" + t + R"(","user_id":"u_1","v":1})", 7},
      {"without updated_at", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"("})", 0},
      {"unknown keys of every type",
       R"({"x":null,"v":1,"y":[1,{"v":2}],"user_id":"u_1","z":{"a":1},"refresh_token":")" + t +
           R"(","w":"s","n":1.5})",
       0},
      {"white space around", " \t\r\n{\"v\":1,\"user_id\":\"u_1\",\"refresh_token\":\"" + t + "\"}\n ", 0},
      {"escapes decoded", R"({"v":1,"user_id":"u\u005f1","refresh_token":")" + t + R"("})", 0},
      {"array of three", R"([1,"u_1",")" + t + R"("])", 0},
      {"array of four", R"([1,"u_1",")" + t + R"(",9])", 9},
      {"negative updated_at", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"(","updated_at":-3})", -3},
      {"v twice", R"({"v":1,"v":1,"user_id":"u_1","refresh_token":")" + t + R"("})", std::nullopt},
      {"updated_at twice", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"(","updated_at":1,"updated_at":1})",
       std::nullopt},
      {"version 2", R"({"v":2,"user_id":"u_1","refresh_token":")" + t + R"("})", std::nullopt},
      {"version 0", R"({"v":0,"user_id":"u_1","refresh_token":")" + t + R"("})", std::nullopt},
      {"version 256", R"({"v":256,"user_id":"u_1","refresh_token":")" + t + R"("})", std::nullopt},
      {"version as text", R"({"v":"1","user_id":"u_1","refresh_token":")" + t + R"("})", std::nullopt},
      {"version as a fraction", R"({"v":1.0,"user_id":"u_1","refresh_token":")" + t + R"("})", std::nullopt},
      {"updated_at null", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"(","updated_at":null})",
       std::nullopt},
      {"updated_at past 64 bits", R"({"v":1,"user_id":"u_1","refresh_token":")" + t +
                                      R"(","updated_at":9223372036854775808})",
       std::nullopt},
      {"user_id missing", R"({"v":1,"refresh_token":")" + t + R"("})", std::nullopt},
      {"user_id a number", R"({"v":1,"user_id":5,"refresh_token":")" + t + R"("})", std::nullopt},
      {"trailing comma", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"(",})", std::nullopt},
      {"a second value behind", R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"("} {})", std::nullopt},
      {"empty text", "", std::nullopt},
      {"a bare string", R"("u_1")", std::nullopt},
      {"array of two", R"([1,"u_1"])", std::nullopt},
      {"array of five", R"([1,"u_1",")" + t + R"(",1,1])", std::nullopt},
      {"token with a character outside the alphabet",
       R"({"v":1,"user_id":"u_1","refresh_token":")" + t + R"(!"})", std::nullopt},
      {"token too short", R"({"v":1,"user_id":"u_1","refresh_token":"short"})", std::nullopt},
      {"user id too long", R"({"v":1,"user_id":")" + std::string(65, 'u') + R"(","refresh_token":")" + t + R"("})",
       std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u_1\",\"refresh_token\":\"" + t + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto record = read_shared_record(c.text);
    // One comparison covers acceptance and refusal. It also guards the dereference of c.updated_at
    // below, which is reached only when both sides hold a value.
    ASSERT_EQ(record.has_value(), c.updated_at.has_value());
    if (record) {
      EXPECT_EQ(record->user_id, "u_1");
      EXPECT_EQ(record->refresh_token, t);
      EXPECT_EQ(record->updated_at, *c.updated_at);
    }
  }
}

// An empty text holds no foreign character and gives false; length is a separate rule, tested in
// FieldRules.
TEST(SharedRecord, NonTokenCharacters) {
  EXPECT_FALSE(has_non_token_char(""));
  EXPECT_FALSE(has_non_token_char("AZaz09+-./=_~"));
  for (const char c : std::string(" ,:;!\"'\\%&?#@\t\n\x7f\x80")) {
    // Going through unsigned char shows byte 0x80 as 128 and not as a negative number where char
    // is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    // The bad character comes after three good ones, so a check of the first character alone would
    // fail.
    EXPECT_TRUE(has_non_token_char(std::string("abc") + c));
  }
}

}  // namespace
