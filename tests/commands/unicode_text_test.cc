#include "src/commands/unicode_text.h"

#include <gtest/gtest.h>

#include "tests/support/test_locale.h"

namespace lumora::commands {
namespace {

using namespace std::string_literals;

// The same answers in every locale the shell may run in.
class TextInLocale : public ::testing::TestWithParam<std::string> {
 protected:
  testing::ScopedLocale locale_{GetParam()};
};

TEST_P(TextInLocale, LowerTextIsFullUnicodeByTheRootRules) {
  ASSERT_TRUE(locale_.active());
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"UNINS000.EXE", "unins000.exe"},                 // Turkish and Azerbaijani: dotless ı
      {"C:\\PROGRAM FILES\\PELKO", "c:\\program files\\pelko"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},          // İ: i and a combining dot above
      {"\xC3\x8C", "\xC3\xAC"},                         // Ì: Lithuanian would add a dot above
      {"I\xCC\x80", "i\xCC\x80"},                       // I with a combining grave accent
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ: final sigma
      {"\xE1\xBA\x9E", "\xC3\x9F"},                     // capital sharp s
      {"\xD9\xBE\xD9\x84\xDA\xA9\xD9\x88 \xDB\xB1\xDB\xB2", "\xD9\xBE\xD9\x84\xDA\xA9\xD9\x88 \xDB\xB1\xDB\xB2"},
      {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},               // invalid UTF-8 replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate is invalid
      {"A\0B"s, "a\0b"s},                               // NUL is text, not the end
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower_text(c.text), c.lower);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, TextInLocale, ::testing::ValuesIn(testing::user_locales()),
                         [](const auto& info) { return testing::locale_case_name(info.param); });

}  // namespace
}  // namespace lumora::commands
