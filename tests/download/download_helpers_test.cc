/*
 * Checks the base64 decoder for download chunks and the cleaning of installer names. Tables pin
 * exact results and error texts, while random texts hold the decoder against a test encoder and
 * against the web engine's own decoding. The random generators have fixed seeds, so a failing text
 * comes up again on the next run.
 */
#include "src/download/download_helpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/internal/page_message_value.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::download {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;  // none: "bad base64"
};

TEST(DecodeBase64, Table) {
  // Bits that do not fill a byte are dropped: Q is 16 and R is 17, so QR gives 010000 010001,
  // whose first eight bits are the letter A, and the remaining 0001 is ignored. A lone final
  // character has just six bits and adds nothing. The first pad ends the text, so even invalid
  // characters after it cause no error.
  const DecodeCase cases[] = {
      {"empty", "", ""},
      {"only blanks", " \t\r\n ", ""},
      {"starts with pad", "=QUJD", ""},
      {"one group", "QUJD", "ABC"},
      {"two groups", "QUJDREVG", "ABCDEF"},
      {"padded two-char tail", "QQ==", "A"},
      {"bare two-char tail", "QQ", "A"},
      {"padded three-char tail", "QUI=", "AB"},
      {"bare three-char tail", "QUI", "AB"},
      {"lone final char adds nothing", "QUJDR", "ABC"},
      {"leftover bits are dropped", "QR", "A"},
      {"stops at the first pad", "QUJD=REVG", "ABC"},
      {"after the pad nothing is looked at", "QUJD=!!", "ABC"},
      {"blanks between groups", "QUJD\r\nREVG\n", "ABCDEF"},
      {"blanks inside a group", "Q U\tJ\nD", "ABC"},
      {"all values", "+/+/", "\xfb\xff\xbf"},
      {"url-safe minus", "QUJ-", std::nullopt},
      {"url-safe underscore", "QUJ_", std::nullopt},
      {"control character", "QU\x01J", std::nullopt},
      {"vertical tab is no blank", "QU\vJD", std::nullopt},
      {"high byte", "QUJD\xc3\xa9", std::nullopt},
      {"bad character after a whole fast run", "QUJDREVGQUJDREVG!", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, *c.bytes);
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), "bad base64");
    }
  }
}

// The whole-group path and the per-character path must agree wherever
// blanks break the groups up, whatever the bytes.
TEST(DecodeBase64, LongTextsWithAndWithoutBlanksRoundTrip) {
  std::mt19937 random(7);
  // The small sizes cover all three remainders modulo 3, and so all padding forms. The large ones
  // give long runs of whole groups; 4099 and 65536 both leave one byte over.
  for (std::size_t size : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u, 4099u, 65536u}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string text = testing::base64(bytes);
    auto plain = decode_base64(text);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, bytes);

    std::string broken;
    for (std::size_t i = 0; i < text.size(); ++i) {
      broken.push_back(text[i]);
      // Puts a blank after about one character in seven, so breaks fall at varying places within a
      // group and also next to the padding.
      if (random() % 7 == 0) broken += (random() % 2 != 0) ? "\r\n" : " ";
    }
    auto spaced = decode_base64(broken);
    ASSERT_TRUE(spaced.has_value());
    EXPECT_EQ(*spaced, bytes);

    // Removing the pads must not change the result, because the number of characters left in the
    // last group already tells how many bytes it holds.
    std::string unpadded = text;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    auto bare = decode_base64(unpadded);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(*bare, bytes);
  }
}

// A chunk the web engine decoded never reaches the shell's decoder, so the
// engine may only take a text this decoder reads, and must make the same
// bytes of it. Random texts over the characters where the two could differ.
TEST(DecodeBase64, WhatTheEngineDecodesThisDecoderReadsAlike) {
  // The pad is listed twice to be drawn twice as often. The units beyond ASCII include a lone
  // surrogate, which no valid text contains.
  const char16_t units[] = {u'Q', u'U', u'J', u'D', u'g', u'w', u'+', u'/', u'=', u'=', u' ', u'\t', u'\n',
                            u'\r', u'\f', u'\v', u'-', u'_', u'\0', u'\x85', u'\xa0', u'\x7f', u'\xe9',
                            u'\u3000', char16_t{0xD800}};
  std::mt19937 random(11);
  JSCContext* context = jsc_context_new();
  int taken = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string codes;
    std::u16string text(random() % 13, u'\0');
    for (char16_t& unit : text) {
      unit = units[random() % std::size(units)];
      // Passing character codes instead of a quoted literal lets NUL, line breaks and the
      // surrogate reach the engine without escaping.
      codes += std::to_string(static_cast<int>(unit)) + ",";
    }
    const std::string script = "String.fromCharCode(" + codes + ")";
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), -1);
    ASSERT_TRUE(jsc_value_is_string(value));
    std::optional<Json> engine = host::detail::decode_base64_in_engine(value);
    // Released before the skip below, so texts the engine declines do not leak their value.
    g_object_unref(value);
    // The rule runs one way: the engine may decline a text the shell's decoder can read, but what
    // it takes must decode to the same bytes in both.
    if (!engine) continue;
    ++taken;
    std::string utf8;
    for (char16_t unit : text) utf8 += static_cast<char>(unit);  // taken texts are ASCII
    SCOPED_TRACE(::testing::PrintToString(utf8));
    ASSERT_TRUE(engine->is_binary());
    auto ours = decode_base64(utf8);
    ASSERT_TRUE(ours.has_value()) << "the engine decoded a text this decoder refuses";
    EXPECT_EQ(std::string(engine->get_binary().begin(), engine->get_binary().end()), *ours);
  }
  g_object_unref(context);
  EXPECT_GT(taken, 500);  // the engine's path is not left untried
}

struct NameCase {
  std::string proposed;
  std::string expected;  // the cleaned name, or the error text
  bool accepted;
};

TEST(CheckInstallerName, Table) {
  // The part after the last slash or backslash is kept, unwanted characters are removed and dots
  // at the ends are stripped, so ..exe becomes exe and has no known kind. In setup;rm -rf ~.exe
  // the semicolon, blanks and tilde go, which leaves setuprm-rf.exe. The limit is 128 characters:
  // 124 plus .exe passes, 125 plus .exe does not. The overlong .txt name gets the name error, so
  // length is judged before kind.
  const NameCase cases[] = {
      {"C:\\Downloads\\My Setup 1.2.EXE", "MySetup1.2.EXE", true},
      {"../../x.msi", "x.msi", true},
      {"../x.exe", "x.exe", true},
      {"..\\..\\Windows\\x.exe", "x.exe", true},
      {"folder/", "bad installer name", false},
      {"///", "bad installer name", false},
      {"", "bad installer name", false},
      {"..", "bad installer name", false},
      {".", "bad installer name", false},
      {"..exe", "unsupported installer kind", false},
      {".exe", "unsupported installer kind", false},
      {"app.exe.", "app.exe", true},
      {"...app.exe...", "app.exe", true},
      {"\xd9\xbe\xd9\x84\xda\xa9\xd9\x88.exe", "unsupported installer kind", false},
      {"x.tar.gz", "unsupported installer kind", false},
      {"x.exe.txt", "unsupported installer kind", false},
      {"X.AppImage", "X.AppImage", true},
      {"y.DEB", "y.DEB", true},
      {"a b\tc\n.msi", "abc.msi", true},
      {"setup;rm -rf ~.exe", "setuprm-rf.exe", true},
      {"NUL.exe", "NUL.exe", true},
      {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe", true},
      {std::string(125, 'a') + ".exe", "bad installer name", false},
      {std::string(200, 'a') + ".txt", "bad installer name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    auto name = check_installer_name(c.proposed);
    // Has to stop on a mismatch, because the next line reads the value or the error depending on
    // the expected outcome.
    ASSERT_EQ(name.has_value(), c.accepted);
    EXPECT_EQ(c.accepted ? *name : name.error(), c.expected);
  }
}

}  // namespace
}  // namespace lumora::download
