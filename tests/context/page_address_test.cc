#include "context/page_address.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/raw_page_addresses.h"

namespace lumora::context {
namespace {

using namespace std::string_literals;

TEST(ParseUrl, ReadsAnAddressAsABrowserLoadsIt) {
  struct Case {
    std::string text;
    std::string loaded;  // text()
    std::string host;
  };
  const Case cases[] = {
      {"HTTPS://App.Pelko.TEST/App/Lumora?Q=A#F", "https://app.pelko.test/App/Lumora?Q=A#F",
       "app.pelko.test"},
      {"https://app.pelko.test:8443", "https://app.pelko.test:8443", "app.pelko.test"},
      {"HtTp://[::ABCD]/", "http://[::abcd]/", "[::abcd]"},
      {"https://user:PW@HOST.test/", "https://user:PW@host.test/", "host.test"},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", ""},
      // What the web view leaves raw stays raw.
      {"https://app.pelko.test/app?ids[]=1#/rooms|2", "https://app.pelko.test/app?ids[]=1#/rooms|2",
       "app.pelko.test"},
      {"https://app.pelko.test/a?q={}&c=^`\\", "https://app.pelko.test/a?q={}&c=^`\\", "app.pelko.test"},
      {"https://app.pelko.test/%zz?p=100%#a#b", "https://app.pelko.test/%zz?p=100%#a#b", "app.pelko.test"},
      // What it encodes itself comes out encoded.
      {"https://app.pelko.test/a b", "https://app.pelko.test/a%20b", "app.pelko.test"},
      {"https://app.pelko.test/\xd9\x84?\xff", "https://app.pelko.test/%D9%84?%FF", "app.pelko.test"},
      {"https://app.pelko.test/a\"<>\x7f", "https://app.pelko.test/a%22%3C%3E%7F", "app.pelko.test"},
      {"https://app.pelko.test/a\0b\tc"s, "https://app.pelko.test/a%00b%09c", "app.pelko.test"},
      {"https://app.pelko.test/%41%2f", "https://app.pelko.test/%41%2f", "app.pelko.test"},
      // In the host, an escaped unreserved character is that character.
      {"https://APP%2Epelko.test/", "https://app.pelko.test/", "app.pelko.test"},
      {"https://app.pelko.test%2F/", "https://app.pelko.test%2f/", "app.pelko.test%2f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text(), c.loaded);
    EXPECT_EQ(url->host(), c.host);
    auto again = parse_url(url->text());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->text(), url->text()) << "a loaded address reads back as itself";
  }
}

TEST(ParseUrl, TextWithoutUserInformation) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:p@App.Pelko.test:444/a b?ids[]=1#/x|y", "https://app.pelko.test:444/a%20b?ids[]=1#/x|y"},
      {"https://u@app.pelko.test", "https://app.pelko.test"},
      {"https://:@app.pelko.test/", "https://app.pelko.test/"},
      {"https://%40:%3A@app.pelko.test/?next=a@b", "https://app.pelko.test/?next=a@b"},
      {"https://app.pelko.test/p@q", "https://app.pelko.test/p@q"},
      {"mailto:someone@example.test", "mailto:someone@example.test"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto url = parse_url(text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->text_without_userinfo(), expected);
  }
}

TEST(ParseUrl, StrictFormEscapesWhatRfc3986DoesNotAllow) {
  auto url = parse_url("https://app.pelko.test/a|b?ids[]=1&q={^`}#/rooms|2#x");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(std::string(url->url().buffer()),
            "https://app.pelko.test/a%7Cb?ids%5B%5D=1&q=%7B%5E%60%7D#/rooms%7C2%23x");
  EXPECT_EQ(url->url().encoded_fragment(), "/rooms%7C2%23x");
}

TEST(ParseUrl, PortWithinTheSixteenBitRange) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } accepted[] = {
      {"https://h.test/", std::nullopt},     {"https://h.test:/", std::nullopt},
      {"https://h.test:0/", 0},              {"https://h.test:65535/", 65535},
      {"https://h.test:0443/", 443},         {"https://h.test:00000000000000000443", 443},
      {"https://[::1]:8443/", 8443},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->port(), c.port);
  }
  for (const char* text : {"https://h.test:65536/", "https://h.test:99999/app",
                           "https://app.pelko.test:99999/app", "https://h.test:18446744073709551617/",
                           "https://h.test:-1/", "https://h.test:8o/"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_url(text));
  }
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteAddress) {
  for (const std::string text :
       {""s, "/app/lumora"s, "app.pelko.test/app"s, "//app.pelko.test/"s, "1https://h.test/"s,
        ":x"s, "https://app pelko.test/"s, "https://[::1/"s, "https://app.pelko.test\\evil/"s,
        "https://a|b.test/"s, "https://us er@h.test/"s, "https://h.test\0x/"s,
        // Authorities that Boost.URL would end early, reading the rest as a path.
        "https://[::1]x/"s, "https://h.test:8:9/"s, "https://a@b@c.test/"s}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_url(text));
  }
}

TEST(ParseUrl, RawPanelAddressesKeepThePanelHost) {
  for (const std::string& address : lumora::fixtures::raw_panel_addresses()) {
    SCOPED_TRACE(address);
    auto url = parse_url(address);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "app.pelko.test");
    EXPECT_EQ(url->text(), address) << "nothing in it is changed";
  }
}

}  // namespace
}  // namespace lumora::context
