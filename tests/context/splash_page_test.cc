// The splash page as the webview gets it from the asset table: its static
// content, and its language switch run by node against a minimal page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "context/asset_table.h"

namespace lumora::context {
namespace {

const std::string persian_name = "استودیوی لومورا";
const std::string persian_maker = "زیستبوم پلکو";

std::string splash_page() {
  const auto bytes = EmbeddedAssetTable::build().load_asset("/splash.html");
  // A missing asset becomes an empty string, so the tests fail on their content checks instead of
  // dereferencing nothing.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(SplashPage, PersianRightToLeftWithTheMarkNameAndMaker) {
  const std::string page = splash_page();
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_NE(page.find("<html lang=\"fa\" dir=\"rtl\">"), std::string::npos);
  EXPECT_NE(page.find("<title>" + persian_name + "</title>"), std::string::npos);
  // Blanks between the elements are free, but their order is fixed: mark, name and maker inside
  // the wrap, then the bar, then the script.
  const std::regex body_order(
      "<div class=\"wrap\">\\s*<img class=\"mark\" src=\"icon.png\" alt=\"\">\\s*"
      "<h1 id=\"n\">" + persian_name + "</h1>\\s*<small id=\"e\">" + persian_maker +
      "</small>\\s*</div>\\s*<div class=\"bar\"><i></i></div>\\s*<script>");
  EXPECT_TRUE(std::regex_search(page, body_order));
}

// The page asks for two files, and both come from the asset table.
TEST(SplashPage, ReferencesOnlyEmbeddedAssets) {
  const std::string page = splash_page();
  const EmbeddedAssetTable table = EmbeddedAssetTable::build();
  // Group 1 takes a quoted src or href, group 2 the inside of url() with or without quotes. The
  // pattern itself contains a parenthesis followed by a quote, so the raw string needs its own
  // delimiter.
  const std::regex reference(R"re((?:src|href)="([^"]*)"|url\("?([^")]*)"?\))re");
  std::vector<std::string> found;
  // The iterator keeps pointers into the page and to the regex, so both are named variables that
  // outlive the loop.
  for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) {
    found.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  // Comparing the whole list pins number and order: the font is named before the image, and a
  // third reference would fail.
  EXPECT_EQ(found, (std::vector<std::string>{"vazirmatn.woff2", "icon.png"}));
  for (const std::string& name : found) {
    EXPECT_TRUE(table.load_asset("/" + name).has_value()) << name;
  }
}

// Gives each test its own temporary directory for the script, the cases and the driver, and
// removes it afterwards.
class LanguageSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves the directory name empty. TearDown still runs after a skip, which is why it
    // tests for that before removing anything.
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/splash-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the name is taken over only after the
    // call has succeeded.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;  // the web process may still be writing there
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  // Runs the page's script once per case; each case gives __PK_LANG and the
  // webview's language (null: not set).
  nlohmann::json run(const nlohmann::json& cases) {
    const std::string page = splash_page();
    const std::size_t open = page.find("<script>");
    const std::size_t close = page.find("</script>");
    EXPECT_TRUE(open != std::string::npos && close != std::string::npos);
    // The 8 is the length of the opening script tag. With the tag at 100 and the closing one at
    // 150, this takes 42 characters from position 108.
    write("script.js", page.substr(open + 8, close - open - 8));
    write("cases.json", cases.dump());
    write("driver.js", R"js(
const fs = require("fs");
const script = fs.readFileSync(process.argv[2], "utf8");
const cases = JSON.parse(fs.readFileSync(process.argv[3], "utf8"));
const results = cases.map(([pk, nav]) => {
  const root = { lang: "fa", dir: "rtl" };
  const text = { n: { textContent: "fa-name" }, e: { textContent: "fa-maker" } };
  const document = { documentElement: root, title: "fa-name", getElementById: (id) => text[id] };
  const window = {};
  if (pk !== null) window.__PK_LANG = pk;
  const navigator = nav === null ? {} : { language: nav };
  new Function("window", "document", "navigator", script)(window, document, navigator);
  return [root.lang, root.dir, document.title, text.n.textContent, text.e.textContent];
});
process.stdout.write(JSON.stringify(results));
)js");
    const std::string command = "node '" + dir_ + "/driver.js' '" + dir_ + "/script.js' '" + dir_ +
                                "/cases.json'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
      // A nonzero status means node failed, for instance because the page's script threw.
      EXPECT_EQ(pclose(pipe), 0);
    }
    // Broken or empty output gives a discarded value instead of an exception, and the caller's
    // is_array check reports it.
    return nlohmann::json::parse(output, nullptr, false);
  }

 private:
  void write(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // node opens it.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string dir_;
};

TEST_F(LanguageSwitch, FollowsThePageLanguageThenTheWebview) {
  using nlohmann::json;
  // Equal to the state the driver starts from, so these rows expect the script to leave the page
  // as it is.
  const json persian = {"fa", "rtl", "fa-name", "fa-name", "fa-maker"};
  const auto english = [](const char* lang, const char* dir) {
    return json{lang, dir, "Lumora Studio", "Lumora Studio", "Pelko"};
  };
  struct Case {
    json pk;
    json nav;
    json expected;
  };
  // The page language wins when it is not empty, otherwise the webview's is used, cut to its
  // primary part in lower case. For an empty page language and de-DE that gives de, left to right,
  // with the English texts. A null leaves the value unset in the driver.
  const Case cases[] = {
      {"fa", "en-US", persian},
      {"en", "fa-IR", english("en", "ltr")},
      {"ar", nullptr, english("ar", "rtl")},
      {"EN", nullptr, english("en", "ltr")},
      {"", "de-DE", english("de", "ltr")},
      {"", "fa-IR", persian},
      {"", "AR-EG", english("ar", "rtl")},
      {"", "", persian},
      {"", nullptr, persian},
      {nullptr, "en-GB", english("en", "ltr")},
  };
  json input = json::array();
  for (const Case& c : cases) input.push_back({c.pk, c.nav});
  const json results = run(input);
  // The loop below indexes the results by case, so a wrong shape or length has to stop the test
  // first.
  ASSERT_TRUE(results.is_array() && results.size() == std::size(cases)) << results.dump();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(input[i].dump());
    EXPECT_EQ(results[i], cases[i].expected);
  }
}

}  // namespace
}  // namespace lumora::context
