#include "src/remote/remote_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/testing.h"
#include "src/remote/remote_commands.h"
#include "src/remote/powershell_quote.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRemotePanel = "https://app.pelko.test/app/remote-desktop?standalone=1";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// The NUL-separated argv that a fake program wrote, without its own name.
std::vector<std::string> recorded_args(const fs::path& log) {
  std::vector<std::string> args;
  std::string text = read_file(log);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// A program that records its arguments to `log` and prints `output`.
std::string fake_program(const fs::path& log, const std::string& output = "") {
  return "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + log.string() + "'\nprintf '%s' '" + output + "'\n";
}

// A temporary folder with fake "powershell" first on PATH and an engine folder.
class RemoteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumora-remote-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    write_file(root_ / "bin" / "powershell", fake_program(root_ / "powershell.log"));
    ::setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(root_);
  }

  // An engine under a program-files folder, printing `output`.
  remote::EngineSearch install_engine(const std::string& output = "") {
    engine_ = root_ / "pf" / "PelkoRemoteDesktop" / "PelkoRemoteDesktop.exe";
    write_file(engine_, fake_program(root_ / "engine.log", output));
    remote::EngineSearch search;
    search.exe_path = (root_ / "shell" / "lumora-studio").string();
    search.program_files = (root_ / "pf").string();
    return search;
  }

  remote::EngineSearch no_engine() {
    remote::EngineSearch search;
    search.exe_path = (root_ / "shell" / "lumora-studio").string();
    search.program_files = (root_ / "empty").string();
    return search;
  }

  fs::path root_;
  fs::path engine_;
  std::string saved_path_;
};

using Body = commands::Answer (*)(const host::Invoke&, std::string_view, const remote::EngineSearch&);

host::Result<Json> call(Body body, std::string_view panel, const remote::EngineSearch& search,
                        Json args = Json::object()) {
  std::optional<host::Result<Json>> answer;
  int answers = 0;
  auto invoke = host::make_invoke("pelko_rd", std::move(args), [&](host::Result<Json> r) {
    answer = std::move(r);
    ++answers;
  });
  host::reply_to_page(invoke, body(invoke, panel, search));
  EXPECT_EQ(answers, 1);
  return answer.value_or(host::fail("no answer"));
}

TEST(RemotePanel, OnlyTheRemoteDesktopPanelDrivesTheEngine) {
  struct Case {
    std::string_view url;
    bool remote;
  } cases[] = {
      {"https://app.pelko.test/app/lumora?standalone=1&sv=1.1.0.10", false},
      {kRemotePanel, true},
      {"https://app.pelko.test/x/app/remote-desktop-beta", true},
      {"https://app.pelko.test/app/Remote-Desktop", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(remote::is_remote_desktop_panel(c.url), c.remote);
  }
}

TEST_F(RemoteFixture, ThisBuildRefusesAllFourBeforeAnyWork) {
  // An engine is there, under the program-files folder the commands read.
  install_engine("{\"service\":true}");
  ::setenv("ProgramFiles", (root_ / "pf").c_str(), 1);
  struct Case {
    commands::Body command;
    Json args;
  } cases[] = {
      {remote::pelko_rd_info, Json::object()},
      {remote::pelko_rd_start, Json::object()},
      {remote::pelko_rd_new_password, Json::object()},
      {remote::pelko_rd_set_password, Json{{"password", "long enough password"}}},
      {remote::pelko_rd_set_password, Json{{"password", "short"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::optional<host::Result<Json>> answer;
    c.command(host::make_invoke("pelko_rd", c.args, [&](host::Result<Json> r) { answer = std::move(r); }));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "not the remote-desktop app");
  }
  ::unsetenv("ProgramFiles");
  EXPECT_FALSE(fs::exists(root_ / "engine.log"));
  EXPECT_FALSE(fs::exists(root_ / "powershell.log"));
}

TEST_F(RemoteFixture, SetPasswordStillNeedsItsArgument) {
  std::optional<host::Result<Json>> answer;
  commands::Body{remote::pelko_rd_set_password}(
      host::make_invoke("pelko_rd_set_password", Json{{"password", 12345678}},
                        [&](host::Result<Json> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_NE(answer->error(), "not the remote-desktop app");
  EXPECT_NE(answer->error().find("password"), std::string::npos) << answer->error();
}

TEST(EngineSearch, PlacesInOrder) {
  remote::EngineSearch search;
  search.exe_path = "/opt/lumora/lumora-studio";
  search.program_files = "/pf";
  search.program_w6432 = "/pw";
  EXPECT_EQ(remote::engine_candidates(search),
            (std::vector<std::string>{
                "/opt/lumora/engine/pelkoremotedesktop.exe",
                "/pf/PelkoRemoteDesktop/PelkoRemoteDesktop.exe",
                "/pf/PelkoRemoteDesktop/pelkoremotedesktop.exe",
                "/pw/PelkoRemoteDesktop/PelkoRemoteDesktop.exe",
                "/pw/PelkoRemoteDesktop/pelkoremotedesktop.exe",
            }));
}

TEST(EngineSearch, UnusableValuesAddNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> exe;
    std::optional<std::string> program_files;
  } cases[] = {
      {"nothing known", std::nullopt, std::nullopt},
      {"program path without a parent", "lumora-studio", std::nullopt},
      {"not valid UTF-8", std::nullopt, std::string("/p\xff"
                                                    "f")},
      // Would search the working directory.
      {"empty", std::nullopt, ""},
      {"relative", std::nullopt, "pf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote::EngineSearch search;
    search.exe_path = c.exe;
    search.program_files = c.program_files;
    EXPECT_TRUE(remote::engine_candidates(search).empty());
  }
}

TEST_F(RemoteFixture, FirstPlaceThatExistsWins) {
  remote::EngineSearch search;
  search.exe_path = (root_ / "shell" / "lumora-studio").string();
  search.program_files = (root_ / "pf").string();
  search.program_w6432 = (root_ / "pw").string();
  EXPECT_EQ(remote::find_remote_engine(search), std::nullopt);

  auto lower_w6432 = root_ / "pw" / "PelkoRemoteDesktop" / "pelkoremotedesktop.exe";
  // Any kind of entry counts, a folder included.
  fs::create_directories(lower_w6432);
  EXPECT_EQ(remote::find_remote_engine(search), lower_w6432.string());

  auto lower_pf = root_ / "pf" / "PelkoRemoteDesktop" / "pelkoremotedesktop.exe";
  write_file(lower_pf, "", fs::perms::owner_read);
  EXPECT_EQ(remote::find_remote_engine(search), lower_pf.string());

  // A dangling link is not there; a link to a file is.
  auto upper_pf = root_ / "pf" / "PelkoRemoteDesktop" / "PelkoRemoteDesktop.exe";
  fs::create_symlink(root_ / "missing", upper_pf);
  EXPECT_EQ(remote::find_remote_engine(search), lower_pf.string());
  fs::remove(upper_pf);
  fs::create_symlink(lower_pf, upper_pf);
  EXPECT_EQ(remote::find_remote_engine(search), upper_pf.string());

  auto beside = root_ / "shell" / "engine" / "pelkoremotedesktop.exe";
  write_file(beside, "");
  EXPECT_EQ(remote::find_remote_engine(search), beside.string());
}

TEST(EngineInfo, WhatThePageGets) {
  struct Case {
    std::string output;
    std::string expected;
  } cases[] = {
      {"", R"({"installed":true,"id":null})"},
      {"no json here", R"({"installed":true,"id":null})"},
      {"{not json", R"({"installed":true,"id":null})"},
      {"{\"a\":1} trailing", R"({"installed":true,"id":null})"},
      {"Engine 2.1\r\n  {\"service\":true,\"id\":\"123 456\",\"ver\":\"2\"}\r\n{\"other\":1}",
       R"({"service":true,"id":"123 456","ver":"2","installed":true})"},
      {R"({"service":false,"id":"9"})", R"({"service":false,"id":null,"installed":true})"},
      {R"({"service":"true","id":"9"})", R"({"service":"true","id":null,"installed":true})"},
      {R"({"service":1,"id":"9"})", R"({"service":1,"id":null,"installed":true})"},
      {R"({"id":"9"})", R"({"id":null,"installed":true})"},
      {R"({"installed":false,"service":true,"id":7})", R"({"installed":true,"service":true,"id":7})"},
      {"[1,2]\n{\"service\":true}", R"({"service":true,"installed":true})"},
      // Unicode white space (here U+3000) before "{" also marks the line.
      {"\xE3\x80\x80{\"a\":1\n{\"service\":true,\"id\":\"5\"}", R"({"installed":true,"id":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(remote::engine_info_from_output(c.output).dump(), c.expected);
  }
}

TEST_F(RemoteFixture, InfoRunsTheEngineAndReadsItsObject) {
  auto search = install_engine("  banner \xff\n{\"service\":true,\"id\":\"42\"}\n");
  auto answer = call(remote::rd_info, kRemotePanel, search);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"service":true,"id":"42","installed":true})");
  EXPECT_EQ(recorded_args(root_ / "engine.log"), std::vector<std::string>{"--pelko-info"});
  EXPECT_EQ(remote::engine_command(engine_.string(), "--pelko-info").creation_flags, host::CREATE_NO_WINDOW);
}

TEST_F(RemoteFixture, CapturedOutputIsValidTrimmedText) {
  auto search = install_engine(" \t ok \xff done \n\n");
  auto text = remote::run_engine_capture(engine_.string(), "--pelko-info");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "ok \xEF\xBF\xBD done");

  install_engine("\xC2\xA0{\"service\":true,\"id\":\"3\"}\xE3\x80\x80\n");
  text = remote::run_engine_capture(engine_.string(), "--pelko-info");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, R"({"service":true,"id":"3"})");
}

TEST_F(RemoteFixture, WithoutAnEngine) {
  auto info = call(remote::rd_info, kRemotePanel, no_engine());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->dump(), R"({"installed":false})");

  for (Body body : {remote::rd_new_password, remote::rd_start}) {
    auto answer = call(body, kRemotePanel, no_engine());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "engine not installed");
  }
  auto set = call(remote::rd_set_password, kRemotePanel, no_engine(), Json{{"password", "good password"}});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "engine not installed");
  // The password rules come first.
  set = call(remote::rd_set_password, kRemotePanel, no_engine(), Json{{"password", "short"}});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "bad password");
  EXPECT_FALSE(fs::exists(root_ / "powershell.log"));
}

TEST_F(RemoteFixture, EngineThatCannotStartGivesTheSystemText) {
  auto search = install_engine();
  fs::permissions(engine_, fs::perms::owner_read);
  for (Body body : {remote::rd_info, remote::rd_new_password}) {
    auto answer = call(body, kRemotePanel, search);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Permission denied");
  }
}

TEST_F(RemoteFixture, NewPasswordRunsTheEngineAndDropsItsOutput) {
  auto search = install_engine("new password: abc");
  auto answer = call(remote::rd_new_password, kRemotePanel, search);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(recorded_args(root_ / "engine.log"), std::vector<std::string>{"--pelko-new-password"});
}

TEST(RemotePassword, Rules) {
  std::string persian8;
  for (int i = 0; i < 8; ++i) persian8 += "\xD8\xA8";  // ب, two bytes
  std::string persian64, persian65;
  for (int i = 0; i < 64; ++i) persian64 += "\xD8\xA8";
  persian65 = persian64 + "\xD8\xA8";
  struct Case {
    std::string name;
    std::string password;
    bool ok;
  } cases[] = {
      {"7 characters", "abcdefg", false},
      {"8 characters", "abcdefgh", true},
      {"8 Persian letters", persian8, true},
      {"128 bytes", std::string(128, 'a'), true},
      {"129 bytes", std::string(129, 'a'), false},
      {"64 Persian letters", persian64, true},
      {"65 Persian letters", persian65, false},
      {"double quote", "abcd\"efgh", false},
      {"apostrophe", "abcd'efgh", false},
      {"blanks", "pass word with blanks", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(remote::rd_password_acceptable(c.password), c.ok);
  }
}

TEST_F(RemoteFixture, SetPasswordRunsElevatedEngineThroughPowerShell) {
  auto search = install_engine();
  auto answer = call(remote::rd_set_password, kRemotePanel, search, Json{{"password", "s3cret-pw"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(recorded_args(root_ / "powershell.log"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      "Start-Process -FilePath '" + engine_.string() +
                                          "' -ArgumentList '--password','s3cret-pw' -Verb RunAs "
                                          "-WindowStyle Hidden -Wait"}));
  // The engine itself is started by PowerShell, not by us.
  EXPECT_FALSE(fs::exists(root_ / "engine.log"));
  EXPECT_EQ(remote::powershell_command("x").creation_flags, host::CREATE_NO_WINDOW);
}

TEST_F(RemoteFixture, PasswordWithBlanksStaysOneEngineArgument) {
  auto search = install_engine();
  auto answer = call(remote::rd_set_password, kRemotePanel, search,
                     Json{{"password", "a b --install-service \xE2\x80\x99; calc"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto args = recorded_args(root_ / "powershell.log");
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[3], "Start-Process -FilePath '" + engine_.string() +
                         "' -ArgumentList '--password','\"a b --install-service "
                         "\xE2\x80\x99\xE2\x80\x99; calc\"' -Verb RunAs -WindowStyle Hidden -Wait");
}

TEST_F(RemoteFixture, StartInstallsTheServiceWithoutWaiting) {
  auto search = install_engine();
  auto answer = call(remote::rd_start, kRemotePanel, search);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(recorded_args(root_ / "powershell.log"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      "Start-Process -FilePath '" + engine_.string() +
                                          "' -ArgumentList '--install-service' -Verb RunAs "
                                          "-WindowStyle Hidden"}));
}

TEST_F(RemoteFixture, EnginePathQuotesAreDoubled) {
  EXPECT_EQ(remote::start_process_text("/opt/it's \xE2\x80\x98new\xE2\x80\x9B/e.exe", {"--install-service"}, false),
            "Start-Process -FilePath '/opt/it''s \xE2\x80\x98\xE2\x80\x98new\xE2\x80\x9B\xE2\x80\x9B/e.exe' "
            "-ArgumentList '--install-service' -Verb RunAs -WindowStyle Hidden");
}

TEST_F(RemoteFixture, PowerShellThatCannotStart) {
  auto search = install_engine();
  ::setenv("PATH", (root_ / "nowhere").c_str(), 1);
  for (Body body : {remote::rd_start, remote::rd_set_password}) {
    auto answer = call(body, kRemotePanel, search, Json{{"password", "good password"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "No such file or directory");
  }
}

TEST_F(RemoteFixture, PasswordHoldingNulIsNeverCut) {
  // Cut at the NUL, PowerShell would get an unterminated literal.
  auto search = install_engine();
  using namespace std::string_literals;
  for (const std::string password : {"abcd\0efgh"s, "\0\0\0\0\0\0\0\0"s, "long enough\0"s}) {
    SCOPED_TRACE(Json(password).dump());
    ASSERT_TRUE(remote::rd_password_acceptable(password));
    auto answer = call(remote::rd_set_password, kRemotePanel, search, Json{{"password", password}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "argument 4 of powershell holds a NUL character");
  }
  EXPECT_FALSE(fs::exists(root_ / "powershell.log"));
  EXPECT_FALSE(fs::exists(root_ / "engine.log"));
}

TEST(PowerShellQuote, SingleQuotedLiterals) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      {"''", "''''''"},
      {"\xE2\x80\x98x\xE2\x80\x99y\xE2\x80\x9Az\xE2\x80\x9B",
       "'\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99y\xE2\x80\x9A\xE2\x80\x9Az\xE2\x80\x9B\xE2\x80\x9B'"},
      // Neighbours of the typographic quotes stay single.
      {"\xE2\x80\x97\xE2\x80\x9C", "'\xE2\x80\x97\xE2\x80\x9C'"},
      {"$env:x `n \"", "'$env:x `n \"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(remote::powershell_single_quoted(c.text), c.quoted);
  }
}

// The Windows C runtime's reading of a command line, to check what our
// quoting gives back.
std::vector<std::string> windows_argv(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, '\\');
      if (i >= line.size()) break;
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      arg += line[i++];
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsCommandLine, EachTextReadsBackAsOneArgument) {
  const std::string texts[] = {
      "plain", "", "two words", "--password --install-service", "tab\there", "q\"uote",
      "trailing\\", "trailing space\\", "a\\\\\"b", "\\\\server\\share", " lead", "new\nline", "\"\"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto line = "--password " + remote::windows_command_line_arg(text) + " --next";
    EXPECT_EQ(windows_argv(line), (std::vector<std::string>{"--password", text, "--next"}));
  }
  EXPECT_EQ(remote::windows_command_line_arg("no-blanks\\"), "no-blanks\\");
  EXPECT_EQ(remote::windows_command_line_arg("a b\\"), "\"a b\\\\\"");
}

}  // namespace
}  // namespace lumora
