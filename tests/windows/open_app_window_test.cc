// pelko_open_app_window: the address checks and the second shell's command
// line, with a fake shell program that records its arguments.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/testing.h"
#include "src/windows/window_commands.h"
#include "src/windows/open_app_window.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

const std::string kPanel = "https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10";

class OpenAppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumora-second-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    shell_ = root_ / "lumora-studio";
    // One line per start: the argument count, then each argument. The line
    // is built first and appended in one write, as the shells run at once.
    std::ofstream(shell_) << "#!/bin/sh\nline=\"$#$(printf ' [%s]' \"$@\")\"\nprintf '%s\\n' \"$line\" >> '"
                          << (root_ / "starts.log").string() << "'\n";
    fs::permissions(shell_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  host::Result<Json> open(Json args, std::string panel = kPanel,
                          std::function<host::Result<std::string>()> exe = {}) {
    if (!exe) exe = [this]() -> host::Result<std::string> { return shell_.string(); };
    std::optional<host::Result<Json>> answer;
    auto call = host::make_invoke("pelko_open_app_window", std::move(args),
                                  [&](host::Result<Json> r) { answer = std::move(r); });
    host::reply_to_page(call, windows::open_app_window(call, panel, exe));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(host::fail("no answer"));
  }

  // The started shells' command lines, once `count` of them have been
  // recorded; a line still being written is not counted.
  std::vector<std::string> starts(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::ifstream in(root_ / "starts.log");
      for (std::string line; std::getline(in, line) && !in.eof();) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  fs::path root_;
  fs::path shell_;
};

TEST_F(OpenAppWindow, StartsOneShellPerCallOnTheNormalisedAddress) {
  struct Case {
    std::string url;
    std::string passed;
  } cases[] = {
      {"https://app.pelko.test/app/other/room?id=7#top", "https://app.pelko.test/app/other/room?id=7#top"},
      {"https://app.pelko.test:444/app/lumora", "https://app.pelko.test:444/app/lumora"},
      {"HTTPS://APP.PELKO.TEST/App/Lumora?Q=1", "https://app.pelko.test/App/Lumora?Q=1"},
      {"https://app.pelko.test/a b", "https://app.pelko.test/a%20b"},
      {"https://app.pelko.test/app?ids[]=1#/rooms|2", "https://app.pelko.test/app?ids[]=1#/rooms|2"},
      // The user name and password are not compared, and not handed on.
      {"https://u:p@app.pelko.test/app/lumora?x=[1]#/a|b", "https://app.pelko.test/app/lumora?x=[1]#/a|b"},
      {"https://u@APP.pelko.test:444/", "https://app.pelko.test:444/"},
      {"https://:p@app.pelko.test/", "https://app.pelko.test/"},
      {"https://app.pelko.test:99999/app", ""},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = open({{"url", c.url}});
    if (c.passed.empty()) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), "bad address");
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null());
    expected.push_back("1 [" + c.passed + "]");
  }
  auto lines = starts(expected.size());
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST_F(OpenAppWindow, RefusalsStartNothing) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"url", "http://app.pelko.test/app/lumora"}}, "foreign host refused"},
      {{{"url", "https://other.pelko.test/app/lumora"}}, "foreign host refused"},
      {{{"url", "https:///app/lumora"}}, "foreign host refused"},
      {{{"url", "https://app.pelko.test@foreign.test/"}}, "foreign host refused"},
      {{{"url", "/app/x"}}, "bad address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = open(c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  auto no_panel = open({{"url", "https://app.pelko.test/"}}, "no panel here");
  ASSERT_FALSE(no_panel.has_value());
  EXPECT_EQ(no_panel.error(), "pelko_open_app_window: no panel address");

  auto missing = open(Json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("url"), std::string::npos) << missing.error();
  auto mistyped = open({{"url", 5}});
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_NE(mistyped.error().find("url"), std::string::npos) << mistyped.error();

  // The command itself, on this build's panel host.
  std::optional<host::Result<Json>> answer;
  commands::Body{windows::pelko_open_app_window}(
      host::make_invoke("pelko_open_app_window", {{"url", "https://elsewhere.test/"}},
                        [&](host::Result<Json> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error(), "foreign host refused");
  EXPECT_FALSE(fs::exists(root_ / "starts.log"));
}

TEST_F(OpenAppWindow, SystemTextsWhenTheShellCannotStart) {
  auto no_path = open({{"url", "https://app.pelko.test/"}}, kPanel,
                      []() -> host::Result<std::string> { return host::fail("No such file or directory"); });
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error(), "No such file or directory");

  fs::permissions(shell_, fs::perms::owner_read);
  auto not_runnable = open({{"url", "https://app.pelko.test/"}});
  ASSERT_FALSE(not_runnable.has_value());
  EXPECT_FALSE(not_runnable.error().empty());
  EXPECT_FALSE(fs::exists(root_ / "starts.log"));
}

}  // namespace
}  // namespace lumora
