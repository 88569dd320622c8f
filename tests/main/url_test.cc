#include "src/main/url.h"

#include <gtest/gtest.h>

namespace {

using lumora::shell::parse_url;

TEST(ParseUrl, SchemeAndHostInLowerCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://App.Pelko.TEST/App/Lumora?Q=A#F", "https://app.pelko.test/App/Lumora?Q=A#F"},
      {"https://app.pelko.test:8443", "https://app.pelko.test:8443"},
      {"HtTp://[::ABCD]/", "http://[::abcd]/"},
      {"https://user:PW@HOST.test/", "https://user:PW@host.test/"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
  };
  for (const auto& [text, normal] : cases) {
    SCOPED_TRACE(text);
    auto url = parse_url(text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(std::string(url->buffer()), normal);
  }
}

TEST(ParseUrl, RefusesWhatIsNotAStrictAbsoluteAddress) {
  for (const char* text : {"", "/app/lumora", "app.pelko.test/app", "//app.pelko.test/",
                           "https://app pelko.test/", "https://app.pelko.test/a b",
                           "https://app.pelko.test/\xd9\x84",
                           "https://app.pelko.test/%zz", "https://[::1/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_url(text));
  }
}

}  // namespace
