// Sizes, labels, titles and address checks of the window commands, and the
// refusals that come before any window is looked at.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "host/testing.h"
#include "src/windows/window_commands.h"
#include "src/commands/panel_url.h"
#include "src/windows/window_commands.h"
#include "tests/support/raw_page_addresses.h"

namespace lumora {
namespace {

using windows::PanelAddressCheck;

TEST(WindowSizes, DefaultsAndBounds) {
  struct Case {
    std::optional<double> width, height;
    double ctl_width, ctl_height, open_width, open_height;
  } cases[] = {
      {std::nullopt, std::nullopt, 1280, 800, 1280, 800},
      {100, 100, 320, 240, 480, 360},
      {300, 300, 320, 300, 480, 360},
      {320, 240, 320, 240, 480, 360},
      {480.5, 360.25, 480.5, 360.25, 480.5, 360.25},
      {10000, 5000, 7680, 4320, 7680, 4320},
      {7680, 4320, 7680, 4320, 7680, 4320},
      {-50, 0, 320, 240, 480, 360},
      {1024, std::nullopt, 1024, 800, 1024, 800},
      {std::nullopt, 700, 1280, 700, 1280, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width.value_or(-1) << " x " << c.height.value_or(-1));
    auto ctl = windows::window_ctl_size(c.width, c.height);
    EXPECT_EQ(ctl.width, c.ctl_width);
    EXPECT_EQ(ctl.height, c.ctl_height);
    auto open = windows::open_window_size(c.width, c.height);
    EXPECT_EQ(open.width, c.open_width);
    EXPECT_EQ(open.height, c.open_height);
  }
}

TEST(WindowLabels, OnlyLabelCharactersUpToFortyEight) {
  struct Case {
    std::optional<std::string> label;
    std::string expected;
  } cases[] = {
      {std::nullopt, "pelko-game"},
      {"", "pelko-game"},
      {"pelko-battle-7", "pelko-battle-7"},
      {"private_Room-2", "private_Room-2"},
      {"pelko battle/7!?.:", "pelkobattle7"},
      {"برد-۱x", "-x"},
      {"é", "pelko-game"},
      {" /.!", "pelko-game"},
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(48, '.') + "abc", "abc"},
      {std::string(47, 'b') + "///cd", std::string(47, 'b') + "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label.value_or("(none)"));
    EXPECT_EQ(windows::extra_window_label(c.label), c.expected);
  }
}

TEST(WindowTitles, MakerNameInPersian) { EXPECT_EQ(windows::default_window_title(), "پلکو"); }

TEST(PanelHostAddress, HttpsOnThePanelHostOnly) {
  const std::string panel = "https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10";
  struct Case {
    std::string url;
    PanelAddressCheck check;
    std::string normalised;
  } cases[] = {
      {"https://app.pelko.test/app/lumora/x?y=1#z", PanelAddressCheck::ok,
       "https://app.pelko.test/app/lumora/x?y=1#z"},
      {"https://app.pelko.test:444/other", PanelAddressCheck::ok, "https://app.pelko.test:444/other"},
      {"HTTPS://APP.Pelko.TEST/App", PanelAddressCheck::ok, "https://app.pelko.test/App"},
      {"https://user@app.pelko.test/", PanelAddressCheck::ok, "https://user@app.pelko.test/"},
      {"http://app.pelko.test/app/lumora", PanelAddressCheck::foreign_host, ""},
      {"https://other.pelko.test/app/lumora", PanelAddressCheck::foreign_host, ""},
      {"https://app.pelko.test.evil.test/", PanelAddressCheck::foreign_host, ""},
      {"https:///app/lumora", PanelAddressCheck::foreign_host, ""},
      {"https:app/lumora", PanelAddressCheck::foreign_host, ""},
      {"https://app.pelko.test/a b", PanelAddressCheck::ok, "https://app.pelko.test/a%20b"},
      {"https://app.pelko.test:65535/", PanelAddressCheck::ok, "https://app.pelko.test:65535/"},
      {"https://app.pelko.test:99999/app", PanelAddressCheck::bad_address, ""},
      {"https://foreign.test/app?ids[]=1#/rooms|2", PanelAddressCheck::foreign_host, ""},
      {"/app/x", PanelAddressCheck::bad_address, ""},
      {"not an address", PanelAddressCheck::bad_address, ""},
      {"", PanelAddressCheck::bad_address, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = windows::check_panel_host_address(c.url, panel);
    EXPECT_EQ(checked.check, c.check);
    EXPECT_EQ(checked.url, c.normalised);
  }
  EXPECT_EQ(windows::check_panel_host_address("https://app.pelko.test/", "no panel").check,
            PanelAddressCheck::no_panel_address);
}

TEST(PanelHostAddress, RawPanelAddressesOpenUnchanged) {
  for (const std::string& address : fixtures::raw_panel_addresses()) {
    SCOPED_TRACE(address);
    auto checked = windows::check_panel_host_address(address, commands::DEFAULT_PANEL_URL);
    EXPECT_EQ(checked.check, PanelAddressCheck::ok);
    EXPECT_EQ(checked.url, address);
  }
}

host::Result<Json> open_window(host::App* app, Json args) {
  std::optional<host::Result<Json>> answer;
  commands::Body{windows::pelko_open_window}(host::make_invoke(
      "pelko_open_window", std::move(args), [&](host::Result<Json> r) { answer = std::move(r); }, {}, app));
  EXPECT_TRUE(answer.has_value());
  return answer.value_or(host::fail("no answer"));
}

TEST(OpenWindow, RefusedBeforeAnyWindowIsLookedAt) {
  // A detached application: any window lookup would fail the call differently.
  auto app = host::new_detached_app(context::build_app_context(context::EmbeddedAssetTable{}));
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"url", "/app/x"}, {"label", "main"}}, "pelko_open_window: bad address"},
      {{{"url", "http://app.pelko.test/app/lumora"}}, "pelko_open_window: foreign host refused"},
      {{{"url", "https://elsewhere.test/"}, {"label", "main"}}, "pelko_open_window: foreign host refused"},
      {{{"url", "https:///app/lumora"}}, "pelko_open_window: foreign host refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = open_window(app.get(), c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST(OpenWindow, ArgumentsAreCheckedFirst) {
  auto app = host::new_detached_app(context::build_app_context(context::EmbeddedAssetTable{}));
  const std::string ok = "https://app.pelko.test/app/lumora";
  struct Case {
    Json args;
    std::string key;
  } cases[] = {
      {Json::object(), "url"},
      {{{"url", 7}}, "url"},
      {{{"url", "/bad"}, {"width", "wide"}}, "width"},
      {{{"url", ok}, {"height", true}}, "height"},
      {{{"url", ok}, {"label", 12}}, "label"},
      {{{"url", ok}, {"title", Json::array()}}, "title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = open_window(app.get(), c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find(c.key), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("pelko_open_window:"), std::string::npos) << answer.error();
  }
}

TEST(WindowCtl, NeedsTheCallingWindow) {
  std::optional<host::Result<Json>> answer;
  commands::Body{windows::pelko_window_ctl}(host::make_invoke(
      "pelko_window_ctl", Json{{"op", "size"}}, [&](host::Result<Json> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

}  // namespace
}  // namespace lumora
