#include "src/commands/own_page.h"

#include <gtest/gtest.h>

#include "host/testing.h"
#include "src/commands/panel_url.h"
#include "tests/support/raw_page_addresses.h"

namespace {

using lumora::commands::is_own_page_at;

TEST(OwnPage, PanelHostInMainOnly) {
  const struct {
    const char* url;
    const char* label;
    bool own;
  } cases[] = {
      {"https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10", "main", true},
      // Port, path, query and fragment are not compared.
      {"https://app.pelko.test:8443/somewhere/else?x=1#top", "main", true},
      {"https://app.pelko.test", "main", true},
      {"HTTPS://APP.Pelko.TEST/app/lumora", "main", true},
      {"http://app.pelko.test/app/lumora", "main", false},
      {"wss://app.pelko.test/app/lumora", "main", false},
      {"https://pelko.test/app/lumora", "main", false},
      {"https://other.pelko.test/app/lumora", "main", false},
      {"https://app.pelko.test.evil.test/app/lumora", "main", false},
      {"https://evil.test/?next=https://app.pelko.test/", "main", false},
      {"app://localhost/index.html", "main", false},
      {"about:blank", "main", false},
      {"", "main", false},
      {"/app/lumora", "main", false},
      {"https://app.pelko.test/a b", "main", true},
      // User information is not compared, as in the permission check.
      {"https://u@app.pelko.test/app/lumora", "main", true},
      {"https://u:p@app.pelko.test/app/lumora#/r|1", "main", true},
      {"https://app.pelko.test@foreign.test/app/lumora", "main", false},
      {"https://app.pelko.test:99999/app/lumora", "main", false},
      {"https://app.pelko.test:65535/app/lumora", "main", true},
      {"https://app.pelko.test/app/lumora", "main2", false},
      {"https://app.pelko.test/app/lumora", "Main", false},
      {"https://app.pelko.test/app/lumora", "main ", false},
      {"https://app.pelko.test/app/lumora", "splash", false},
      {"https://app.pelko.test/app/lumora", "pelko-battle-1", false},
      {"https://app.pelko.test/app/lumora", "pelko-game", false},
      {"https://app.pelko.test/app/lumora", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " in " + c.label);
    EXPECT_EQ(is_own_page_at(c.url, c.label), c.own);
  }
}

TEST(OwnPage, RawPanelAddressesAreTheOwnPage) {
  for (const std::string& tail : lumora::fixtures::raw_panel_tails()) {
    SCOPED_TRACE(tail);
    EXPECT_TRUE(is_own_page_at("https://app.pelko.test" + tail, "main"));
    EXPECT_FALSE(is_own_page_at("https://app.pelko.test" + tail, "pelko-battle-1"));
    EXPECT_FALSE(is_own_page_at("https://foreign.test" + tail, "main"));
    EXPECT_FALSE(is_own_page_at("http://app.pelko.test" + tail, "main"));
  }
}

TEST(OwnPage, CallWithoutWindowIsNotOwnPage) {
  auto call = lumora::host::make_invoke("pelko_app_ready", lumora::Json::object(), [](auto) {});
  call.page_url = lumora::commands::DEFAULT_PANEL_URL;
  EXPECT_FALSE(lumora::commands::is_own_page(call));
}

TEST(OwnPage, BuiltInPanelAddress) {
  EXPECT_EQ(lumora::commands::DEFAULT_PANEL_URL,
            "https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10");
}

}  // namespace
