#include "host/platform.h"

#include <gtest/gtest.h>

#include "tests/support/test_locale.h"

namespace lumora::host {
namespace {

// The locale name is read the same way whatever locale the process runs in.
class LanguageInLocale : public ::testing::TestWithParam<std::string> {
 protected:
  testing::ScopedLocale locale_{GetParam()};
};

TEST_P(LanguageInLocale, LocaleNamesMapToWindowsLanguageIds) {
  ASSERT_TRUE(locale_.active());
  struct Case {
    const char* locale;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"fa_IR.UTF-8", 0x0429}, {"en_US.UTF-8@euro", 0x0409}, {"ar", 0x0401},
      {"IT_IT.UTF-8", 0x0410},  // a dotless lower-case 'I' would miss Italian
      {"AZ-Latn", 0x042c},      {"Tr_TR", 0x041f},           {"xx_YY", 0x0409},
      {"", 0x0409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(language_id_for_locale(c.locale), c.id);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LanguageInLocale, ::testing::ValuesIn(testing::user_locales()),
                         [](const auto& info) { return testing::locale_case_name(info.param); });

}  // namespace
}  // namespace lumora::host
