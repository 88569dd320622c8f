// Start-up choices: the panel address from the command line, the display name
// by UI language, the web-view environment defaults and the installer's
// language as "reg" prints it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "src/main/installer_language.h"
#include "src/main/launch.h"
#include "src/commands/panel_url.h"

namespace {

using lumora::shell::choose_panel_url;
using lumora::commands::DEFAULT_PANEL_URL;

TEST(PanelAddress, FirstArgumentOnThePanelHostIsKeptAsTyped) {
  const std::string builtin = DEFAULT_PANEL_URL;
  const struct {
    std::vector<std::string> args;
    std::string chosen;
  } cases[] = {
      {{"shell"}, builtin},
      {{}, builtin},
      {{"shell", "https://app.pelko.test/other?x=1#f"}, "https://app.pelko.test/other?x=1#f"},
      {{"shell", "https://app.pelko.test:8443/app"}, "https://app.pelko.test:8443/app"},
      {{"shell", "https://user:pw@app.pelko.test/"}, "https://user:pw@app.pelko.test/"},
      {{"shell", "HTTPS://APP.Pelko.Test/App"}, "HTTPS://APP.Pelko.Test/App"},
      {{"shell", "http://app.pelko.test/app"}, builtin},
      {{"shell", "wss://app.pelko.test/app"}, builtin},
      {{"shell", "https://x.app.pelko.test/"}, builtin},
      {{"shell", "https://pelko.test/"}, builtin},
      {{"shell", "https:app.pelko.test"}, builtin},
      {{"shell", "https:///app"}, builtin},
      {{"shell", "app.pelko.test/app"}, builtin},
      {{"shell", ""}, builtin},
      {{"shell", "https://app.pelko.test/a b"}, "https://app.pelko.test/a b"},
      {{"shell", "https://app.pelko.test/app?ids[]=1#/rooms|2"}, "https://app.pelko.test/app?ids[]=1#/rooms|2"},
      {{"shell", "https://app.pelko.test:65535/app"}, "https://app.pelko.test:65535/app"},
      {{"shell", "https://app.pelko.test:0/app"}, "https://app.pelko.test:0/app"},
      // A port outside 0..65535 is an address that does not parse.
      {{"shell", "https://app.pelko.test:65536/app"}, builtin},
      {{"shell", "https://app.pelko.test:99999/app"}, builtin},
      {{"shell", "\xff\xfe"}, builtin},
      // Only the first argument counts.
      {{"shell", "--other", "https://app.pelko.test/x"}, builtin},
      {{"shell", "https://app.pelko.test/x", "https://evil.test/"}, "https://app.pelko.test/x"},
  };
  for (const auto& c : cases) {
    // One row passes no arguments at all, not even a program name, so the size is checked before
    // indexing.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
    EXPECT_EQ(choose_panel_url(c.args), c.chosen);
  }
}

// The low ten bits of a Windows language id name the language and the bits above them the region:
// 0x0429 and 0x0829 both reduce to 0x29. 0x0428 and 0x042A are the neighbours on either side,
// which a looser comparison would let in.
TEST(DisplayName, PersianOfAnyRegionOnly) {
  const std::pair<unsigned, const char*> cases[] = {
      {0x0429, "استودیوی لومورا"}, {0x0829, "استودیوی لومورا"}, {0x29, "استودیوی لومورا"},
      {0x0409, "Lumora Studio"},   {0x0401, "Lumora Studio"},   {0x0000, "Lumora Studio"},
      {0x0428, "Lumora Studio"},   {0x042A, "Lumora Studio"},
  };
  for (const auto& [id, name] : cases) {
    // The trace prints the id in decimal, so a failure on 0x0429 shows as 1065.
    SCOPED_TRACE(id);
    EXPECT_EQ(lumora::shell::display_name_for_language(id), name);
  }
}

TEST(WebViewDefaults, SetOnlyWhenAbsent) {
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "", 1);
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  lumora::shell::set_webview_env_defaults();
  // A variable set to the empty string counts as present and stays empty.
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "0", 1);
  // The second call meets a value that is already there; "0" has to survive, or a user could not
  // turn the default off.
  lumora::shell::set_webview_env_defaults();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

// The output is split at white space, Unicode spaces such as U+00A0 and U+3000 included, and the
// last piece must be a number from end to end. So "1065 REG_SZ" gives nothing, although a number
// comes first. One leading plus and leading zeros are accepted; 4294967295 is the largest value,
// and one more gives no id instead of wrapping to 0.
TEST(InstallerLanguage, LastPieceAsUnsigned32BitDecimal) {
  const struct {
    const char* output;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\pelko\\Pelko-lumora\r\n    Installer Language    REG_SZ    1065\r\n\r\n",
       1065},
      {"1033", 1033},
      {"+1025", 1025},
      {"x\u00a01036\u3000", 1036},
      {"4294967295", 4294967295u},
      {"0001065", 1065},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1065", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1065", std::nullopt},
      {"1065x", std::nullopt},
      {"0x429", std::nullopt},
      {"1065 REG_SZ", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"10\xff" "65", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(lumora::shell::parse_installer_language(c.output), c.id);
  }
}

// A fake "reg" that prints <maker>.out for the key of that maker and records
// its arguments, one line each.
TEST(InstallerLanguage, CandidatesInOrderUntilALanguageIsFound) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lumora-reg-" + std::to_string(::getpid()));
  fs::create_directories(dir / "bin");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  const fs::path log = dir / "reg.log";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // fake program runs.
  auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };

  lumora::context::AppSettings settings;
  settings.product_name = "Pelko-lumora";
  settings.identifier = "io.pelko.desktop.lumora";
  const std::string maker_key = "HKCU\\Software\\Maker\\Pelko-lumora";
  const std::string pelko_key = "HKCU\\Software\\pelko\\Pelko-lumora";
  const std::string line = "    Installer Language    REG_SZ    ";
  // A key listed in keys is one that must be queried, in that order. A number ends the search even
  // when its language is not offered: 1036 gives "" and the second key is never asked, while "abc"
  // moves on to it. 2089 is 0x0829, again 0x29 in the low ten bits, hence "fa".
  const struct {
    const char* name;
    std::optional<std::string> publisher;
    std::string maker_out, pelko_out;
    std::string lang;
    std::vector<std::string> keys;
  } cases[] = {
      {"publisher first", "Maker", line + "1065\n", line + "1033\n", "fa", {maker_key}},
      {"not a number: next", "Maker", line + "abc\n", line + "1025\n", "ar", {maker_key, pelko_key}},
      {"no output: next", "Maker", "", line + "1033\n", "en", {maker_key, pelko_key}},
      {"another language ends the search", "Maker", line + "1036\n", line + "1065\n", "", {maker_key}},
      {"no publisher", std::nullopt, "", line + "2089\n", "fa", {pelko_key}},
      {"nothing anywhere", "Maker", "", "", "", {maker_key, pelko_key}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script appends to the log, so queries of the previous case would otherwise be counted in
    // this one.
    fs::remove(log);
    write(dir / "Maker.out", c.maker_out);
    write(dir / "pelko.out", c.pelko_out);
    // From HKCU\Software\Maker\Pelko-lumora the script strips the prefix, then everything from the
    // next backslash, and prints Maker.out. cat needs its full path because PATH holds only the
    // fake folder. The exit status is 1 throughout, so the cases also show that the output is read
    // whatever the status.
    write(dir / "bin" / "reg",
          "#!/bin/sh\nprintf '%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\" >> '" + log.string() +
              "'\nm=${2#HKCU\\\\Software\\\\}; m=${m%%\\\\*}\n/bin/cat '" + dir.string() +
              "'/\"$m.out\"\nexit 1\n");
    fs::permissions(dir / "bin" / "reg", fs::perms::owner_all);
    settings.publisher = c.publisher;
    EXPECT_EQ(lumora::shell::read_installer_language(settings), c.lang);
    std::ifstream in(log);
    std::vector<std::string> keys;
    for (std::string got; std::getline(in, got);) {
      // "4|query|" is eight characters long, so the key starts at index 8 and runs up to "|/v|".
      // Rebuilding the line around it checks the argument count and the fixed arguments; the key
      // itself is compared after the loop.
      EXPECT_EQ(got, "4|query|" + got.substr(8, got.find("|/v|") - 8) + "|/v|Installer Language");
      keys.push_back(got.substr(8, got.find("|/v|") - 8));
    }
    EXPECT_EQ(keys, c.keys);
  }
  // With no "reg" on PATH at all, the answer is the same empty string as when no key holds a
  // language.
  fs::remove(dir / "bin" / "reg");
  EXPECT_EQ(lumora::shell::read_installer_language(settings), "");
  ::setenv("PATH", old_path.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
