#include "src/signin/signin_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct SwitchCase {
  const char* what;
  std::optional<std::string> value;  // none: unset
  bool enabled;
};

const SwitchCase kCases[] = {
    {"unset", std::nullopt, true},
    {"empty", "", true},
    {"one", "1", true},
    {"two zeros", "00", true},
    {"zeros with a blank between", "0 0", true},
    {"the word false", "false", true},
    {"not UTF-8", std::string("0\xff"), true},
    {"zero", "0", false},
    {"zero between blanks", " 0 ", false},
    {"zero and a line feed", "0\n", false},
    {"zero between no-break spaces", "\u00a00\u00a0", false},
    {"zero after an ideographic space", "\u30000", false},
};

TEST(SharedSigninSwitch, OffOnlyForATrimmedZero) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.value) {
      ::setenv("PELKO_SHARED_SIGNIN", c.value->c_str(), 1);
    } else {
      ::unsetenv("PELKO_SHARED_SIGNIN");
    }
    EXPECT_EQ(lumora::signin::shared_signin_enabled(), c.enabled);
  }
}

TEST(SharedSigninSwitch, ReadAfreshAtEveryCall) {
  ::setenv("PELKO_SHARED_SIGNIN", "0", 1);
  EXPECT_FALSE(lumora::signin::shared_signin_enabled());
  ::setenv("PELKO_SHARED_SIGNIN", "1", 1);
  EXPECT_TRUE(lumora::signin::shared_signin_enabled());
}

}  // namespace
