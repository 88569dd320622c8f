#include "src/tolvar/installed_programs.h"

#include <gtest/gtest.h>

#include <future>

#include "host/runtime.h"
#include "src/tolvar/catalogue_download.h"
#include "src/tolvar/tolvar_commands.h"
#include "tests/support/test_locale.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::tolvar {
namespace {

using testing::call_body;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(WindowsParent, Table) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Pelko\\App\\app.exe", "C:\\Program Files\\Pelko\\App"},
      {"C:\\app.exe", "C:\\"},
      {"C:/Pelko/app.exe", "C:/Pelko"},
      {"C:\\Pelko\\App\\", "C:\\Pelko"},
      {"\\\\server\\share\\Pelko\\app.exe", "\\\\server\\share\\Pelko"},
      {"app.exe", ""},
      {"C:app.exe", "C:"},
      {"C:\\", std::nullopt},
      {"\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(windows_parent(c.path), c.parent);
  }
}

TEST(DeriveAppLocation, Table) {
  struct Case {
    const char* what;
    Json element;
    Json expected;
  };
  const Case cases[] = {
      {"quoted icon with index",
       {{"location", ""}, {"icon", "\"C:\\Program Files\\Pelko\\App\\app.exe\",0"}},
       {{"location", "C:\\Program Files\\Pelko\\App"}, {"icon", "\"C:\\Program Files\\Pelko\\App\\app.exe\",0"}}},
      {"location kept", {{"location", "D:\\P"}, {"icon", "C:\\x\\a.exe"}}, {{"location", "D:\\P"}, {"icon", "C:\\x\\a.exe"}}},
      {"bare file name", {{"location", ""}, {"icon", "app.exe"}}, {{"location", ""}, {"icon", "app.exe"}}},
      {"both empty", {{"location", ""}, {"icon", ""}}, {{"location", ""}, {"icon", ""}}},
      {"location missing is added", {{"icon", "C:\\P\\a.exe"}}, {{"icon", "C:\\P\\a.exe"}, {"location", "C:\\P"}}},
      {"icon not a text", {{"location", ""}, {"icon", 3}}, {{"location", ""}, {"icon", 3}}},
      {"not an object", Json("text"), Json("text")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(derive_app_location(c.element).dump(), c.expected.dump());
  }
}

TEST(ParseInstalledPrograms, OutputsOfPowerShell) {
  const std::string app =
      R"({"key":"PelkoApp","name":"پلکو","version":"2.0","location":"","icon":"C:\\Pelko\\app.exe"})";
  const std::string derived =
      R"([{"key":"PelkoApp","name":"پلکو","version":"2.0","location":"C:\\Pelko","icon":"C:\\Pelko\\app.exe"}])";
  struct Case {
    const char* what;
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {"array", "[" + app + "]", derived},
      {"byte-order marks and line break", "\xEF\xBB\xBF\xEF\xBB\xBF[" + app + "]\r\n", derived},
      {"single object", app, derived},
      {"empty array", "[]", "[]"},
      {"nothing", "", "[]"},
      {"not json", "Get-ItemProperty : error", "[]"},
      {"a text", "\"x\"", "[]"},
      {"a number", "12", "[]"},
      {"two values", "[] []", "[]"},
      {"invalid utf-8 replaced", "[\"a\xff\"]", "[\"a\xEF\xBF\xBD\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_installed_programs(c.output).dump(), c.expected);
  }
}

TEST(ParseInstalledPrograms, ByteOrderMarksCountOnlyAtTheVeryStart) {
  const std::string list = R"([{"key":"k","name":"n","version":"1","location":"C:\\P","icon":""}])";
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {"one mark", bom + list, list},
      {"three marks, then a line break", bom + bom + bom + list + "\r\n", list},
      {"line break before the mark", "\r\n" + bom + list, "[]"},
      {"blank before the mark", " " + bom + list, "[]"},
      {"mark, blank, mark", bom + " " + bom + list, "[]"},
      {"mark inside the array", "[" + bom + "]", "[]"},
      {"mark at the end", list + bom, "[]"},
      {"mark inside a text is kept", bom + "[\"a" + bom + "b\"]", "[\"a" + bom + "b\"]"},
      {"only a mark", bom, "[]"},
      {"only marks and blanks", bom + bom + " \r\n", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_installed_programs(c.output).dump(), c.expected);
  }
}

// Output nested past the limit is bad output, read without recursion however
// deep it goes; a listing element nested up to the limit passes as it is.
TEST(ParseInstalledPrograms, OutputNestedPastTheLimitIsEmpty) {
  const int limit = kMaxInstalledProgramsDepth;
  struct Case {
    const char* what;
    std::string output;
    std::string expected;
  };
  const Case cases[] = {
      {"200,000 arrays", nested(200000, "[", "", "]"), "[]"},
      {"200,000 objects", nested(200000, "{\"a\":", "1", "}"), "[]"},
      {"arrays one past the limit", nested(limit + 1, "[", "", "]"), "[]"},
      {"objects one past the limit, in a listing", "[" + nested(limit, "{\"a\":", "1", "}") + "]", "[]"},
      {"arrays at the limit", nested(limit, "[", "", "]"), nested(limit, "[", "", "]")},
      {"never closed", nested(200000, "[", "", ""), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_installed_programs(c.output).dump(), c.expected);
  }
}

TEST(InstalledProgramsScript, QueriesTheThreeUninstallKeysForTheMaker) {
  EXPECT_TRUE(installed_programs_script.starts_with("[Console]::OutputEncoding=[Text.Encoding]::UTF8; "));
  EXPECT_NE(installed_programs_script.find(
                "'HKLM:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*',"
                "'HKLM:\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*',"
                "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\*'"),
            std::string_view::npos);
  EXPECT_NE(installed_programs_script.find("-match 'پلکو|pelko'"), std::string_view::npos);
  EXPECT_TRUE(installed_programs_script.ends_with("ConvertTo-Json -InputObject @($r) -Compress"));
}

class InstalledCommandTest : public ::testing::Test {
 protected:
  host::Result<Json> installed() {
    return call_body(tolvar::pelko_tolvar_installed, "pelko_tolvar_installed", Json::object(), nullptr);
  }
  testing::DownloadSandbox sandbox_;
};

TEST_F(InstalledCommandTest, RunsPowerShellWithTheScript) {
  sandbox_.fake_program("powershell", 1,
                        "\xEF\xBB\xBF[{\"key\":\"k\",\"name\":\"n\",\"version\":\"1\",\"location\":\"\","
                        "\"icon\":\"\\\"C:\\\\Pelko\\\\a.exe\\\",0\"}]\r\n");
  auto answer = installed();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"key":"k","name":"n","version":"1","location":"C:\\Pelko","icon":"\"C:\\Pelko\\a.exe\",0"}])");
  EXPECT_EQ(sandbox_.argv("powershell"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                      std::string(installed_programs_script)}));
}

TEST_F(InstalledCommandTest, MissingPowerShellGivesTheEmptyList) {
  auto answer = installed();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, Json::array());
}

// Output without end, too much of it, or nested past the limit is bad output;
// the run is ended and the answer is the empty list.
TEST_F(InstalledCommandTest, OutputPastTheBoundsGivesTheEmptyList) {
  const std::string listing = R"([{"key":"k","name":"n","version":"1","location":"C:\\P","icon":""}])";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"endless output", "yes '[{\"key\":\"k\"},'"},
      {"past the budget, then open", "yes '{}' | head -c 70000000; sleep 3600"},
      {"deep nesting", "head -c 200000 /dev/zero | tr '\\0' '['; head -c 200000 /dev/zero | tr '\\0' ']'; exit 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox_.fake_program("powershell", 0, listing, c.body);
    auto answer = installed();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json::array());
  }
}

TEST_F(InstalledCommandTest, AHungQueryEndsAtItsTimeLimit) {
  sandbox_.fake_program("powershell", 0, "[]", "sleep 3600");
  host::CaptureLimits limits = installed_query_limits();
  limits.time_limit = 1s;
  EXPECT_EQ(query_installed_programs(limits), Json::array());
}

TEST_F(InstalledCommandTest, AChildLeftHoldingTheOutputDoesNotDelayTheListing) {
  const std::string listing = R"([{"key":"k","name":"n","version":"1","location":"C:\\P","icon":""}])";
  sandbox_.fake_program("powershell", 0, listing, "sleep 3600 &");
  // Were the child waited for, the time limit would make it the empty list.
  auto answer = installed();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), listing);
}

// The fake query counts its runs and waits for the gate file.
class SharedQueryTest : public InstalledCommandTest {
 protected:
  SharedQueryTest() : app_(host::new_detached_app(context::AppContext{})) {
    host::manage_state(*app_, download_);
    sandbox_.fake_program("powershell", 0, kListing,
                          "echo run >> '" + runs_.string() + "'\n"
                          "while [ ! -e '" + gate_.string() + "' ]; do sleep 0.05; done");
  }
  std::size_t runs() {
    std::ifstream in(runs_);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }
  void open_gate() { testing::write_file(gate_, ""); }
  void wait_for_runs(std::size_t count) {
    for (int i = 0; i < 400 && runs() < count; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(runs(), count);
  }

  static constexpr const char* kListing = R"([{"key":"k","name":"n","version":"1","location":"C:\\P","icon":""}])";
  const fs::path runs_ = sandbox_.root() / "runs";
  const fs::path gate_ = sandbox_.root() / "gate";
  std::shared_ptr<host::App> app_;
  std::shared_ptr<CatalogueDownload> download_ = std::make_shared<CatalogueDownload>();
};

TEST_F(SharedQueryTest, CallsWhileAQueryRunsShareItsOneResult) {
  testing::CallsInFlight calls(app_.get());
  constexpr std::size_t count = 200;
  for (std::size_t i = 0; i < count; ++i) calls.call(pelko_tolvar_installed, "pelko_tolvar_installed", Json::object());
  wait_for_runs(1);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(runs(), 1u);
  EXPECT_EQ(calls.answered(), 0u);
  open_gate();
  const auto answers = calls.all();
  ASSERT_EQ(answers.size(), count);
  for (const auto& [number, text] : answers) EXPECT_EQ(text, std::string("value ") + kListing) << "call " << number;
  EXPECT_EQ(runs(), 1u);
  // A call after the answer runs the query again.
  ASSERT_TRUE(installed().has_value());
  EXPECT_EQ(runs(), 2u);
}

// However many calls wait for a hung query, it holds one blocking thread:
// an install behind them runs at once.
TEST_F(SharedQueryTest, AHungQueryHoldsUpNoOtherBlockingWork) {
  testing::CallsInFlight calls(app_.get());
  for (int i = 0; i < 100; ++i) calls.call(pelko_tolvar_installed, "pelko_tolvar_installed", Json::object());
  wait_for_runs(1);

  sandbox_.fake_program("cmd", 0);
  ASSERT_TRUE(call_body(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "Setup.exe"}}, app_.get()));
  ASSERT_TRUE(call_body(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", testing::base64("MZ")}}, app_.get()));
  auto install = std::async(std::launch::async, [&] {
    return call_body(pelko_tolvar_install, "pelko_tolvar_install", Json::object(), app_.get());
  });
  // The gate opens once the install has answered or 10 s have passed (well
  // within the query's own time limit, which would free a thread too).
  const bool installed_meanwhile = install.wait_for(10s) == std::future_status::ready;
  open_gate();
  EXPECT_TRUE(installed_meanwhile) << "the install waited for the hung query";
  auto answer = install.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"exit":0})");
  EXPECT_EQ(calls.all().size(), 100u);
  EXPECT_EQ(runs(), 1u);
}

class LaunchTest : public ::testing::Test {
 protected:
  LaunchTest() { sandbox_.fake_program("explorer.exe", 1); }
  host::Result<Json> launch(Json path) {
    return call_body(tolvar::pelko_tolvar_launch, "pelko_tolvar_launch", {{"path", std::move(path)}}, nullptr);
  }
  // explorer.exe is not waited for.
  std::vector<std::string> explorer_argv() {
    EXPECT_TRUE(sandbox_.wait_until_ran("explorer.exe"));
    return sandbox_.argv("explorer.exe");
  }
  fs::path maker_folder(const std::string& name = "Pelko Apps") {
    const fs::path folder = sandbox_.root() / name;
    fs::create_directories(folder);
    return folder;
  }
  testing::DownloadSandbox sandbox_;
};

TEST_F(LaunchTest, FolderStartsItsFirstProgramThatIsNoUninstaller) {
  const fs::path folder = maker_folder();
  for (const char* name : {"unins000.exe", "Uninstall.exe", "app.exe", "Updater.exe", "readme.txt"}) {
    testing::write_file(folder / name, "");
  }
  fs::create_directory(folder / "Sub.EXE");
  ASSERT_EQ(*launch("\"" + folder.string() + "\""), Json(nullptr));
  EXPECT_EQ(explorer_argv(), (std::vector<std::string>{(folder / "Sub.EXE").string()}))
      << "entries of any kind count; upper case sorts first";
}

// The folder's program is the same whatever the process locale: "UNINS000.EXE"
// lower-cases to "unins000.exe" everywhere, also where 'I' has no dot.
class LaunchInLocale : public LaunchTest, public ::testing::WithParamInterface<std::string> {
 protected:
  testing::ScopedLocale locale_{GetParam()};
};

TEST_P(LaunchInLocale, UninstallersAreNeverThePickedProgram) {
  ASSERT_TRUE(locale_.active());
  const fs::path folder = maker_folder("PELKO");
  for (const char* name : {"UNINS000.EXE", "UNINSTALL.EXE", "unins001.exe", "Uninstall.exe", "app.exe",
                           "Updater.exe", "\xC4\xB0NFO.TXT"}) {
    testing::write_file(folder / name, "");
  }
  ASSERT_EQ(*launch(folder.string()), Json(nullptr));
  EXPECT_EQ(explorer_argv(), (std::vector<std::string>{(folder / "Updater.exe").string()}));
}

INSTANTIATE_TEST_SUITE_P(Locales, LaunchInLocale, ::testing::ValuesIn(testing::user_locales()),
                         [](const auto& info) { return testing::locale_case_name(info.param); });

TEST_F(LaunchTest, FileIsStartedAsItIs) {
  const fs::path file = maker_folder() / "notes.txt";
  testing::write_file(file, "hello");
  ASSERT_EQ(*launch(file.string()), Json(nullptr));
  EXPECT_EQ(explorer_argv(), (std::vector<std::string>{file.string()}));
}

TEST_F(LaunchTest, MakerNameInAnyCaseOrScript) {
  for (std::string name : {"PELKO", "\xD9\xBE\xD9\x84\xDA\xA9\xD9\x88 apps"}) {
    SCOPED_TRACE(name);
    const fs::path file = maker_folder(name) / "a.exe";
    testing::write_file(file, "");
    fs::remove(sandbox_.argv_file("explorer.exe"));
    ASSERT_EQ(*launch(file.string()), Json(nullptr));
    EXPECT_EQ(explorer_argv(), (std::vector<std::string>{file.string()}));
  }
}

TEST_F(LaunchTest, Refusals) {
  const fs::path other = sandbox_.root() / "Other";
  fs::create_directories(other);
  testing::write_file(other / "app.exe", "");
  const fs::path empty = maker_folder("pelko-empty");
  testing::write_file(empty / "unins000.exe", "");
  testing::write_file(empty / "setup.msi", "");

  EXPECT_EQ(launch((other / "app.exe").string()).error(), "not a Pelko program");
  EXPECT_EQ(launch((sandbox_.root() / "pelko" / "gone.exe").string()).error(), "not installed");
  EXPECT_EQ(launch(empty.string()).error(), "no program in this folder");
  // The part before the NUL is a program, but the path as given names no file.
  EXPECT_EQ(launch((other / "app.exe").string() + std::string("\0pelko", 6)).error(), "not installed");
  EXPECT_FALSE(launch(5).has_value());
  EXPECT_FALSE(sandbox_.ran("explorer.exe"));
}

TEST_F(LaunchTest, PathHoldingNulIsNotInstalled) {
  // Cut at the NUL, each path names a real program or maker folder.
  const fs::path folder = maker_folder();
  testing::write_file(folder / "app.exe", "");
  using namespace std::string_literals;
  const std::string cases[] = {
      (folder / "app.exe").string() + "\0/../../gone"s,
      folder.string() + "\0"s,
      "\"" + (folder / "app.exe").string() + "\0\""s,
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(Json(path).dump());
    auto answer = launch(path);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "not installed");
  }
  EXPECT_FALSE(sandbox_.ran("explorer.exe"));
}

TEST_F(LaunchTest, MissingExplorerIsTheSystemsError) {
  sandbox_.remove_program("explorer.exe");
  const fs::path file = maker_folder() / "a.exe";
  testing::write_file(file, "");
  auto answer = launch(file.string());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "No such file or directory");
}

}  // namespace
}  // namespace lumora::tolvar
