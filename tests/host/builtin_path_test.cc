/*
 * Sends path commands through `run_builtin_command` and compares the JSON answers or error texts
 * with tables of expected values. Before the first test, a global environment builds a private
 * folder tree and points HOME, TMPDIR and the XDG variables into it, so expected folders can be
 * computed from `folders()`. Tests reach the command code through `ask()`, which builds the call,
 * catches the answer in a callback and returns it as a `Result<Json>`. The tests share the process
 * environment, the working folder and one application object, so a test that changes any of these
 * has to put it back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "host/internal/app_state.h"
#include "host/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::Json;
using lumora::host::Result;

// GLib reads the folders once, so they are set up before any test runs.
struct Folders {
  // `root` is the parent of the others. `cwd` sits two levels below it, so even the parent of the
  // working folder is inside the tree.
  fs::path root, home, data, config, cache, tmp, runtime, cwd;
};

// The paths are empty until SetUp fills them, so read them from inside tests, not from static
// initialisers.
Folders& folders() {
  static Folders f;
  return f;
}

class FolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Folders& f = folders();
    // The temp folder is looked up before TMPDIR is changed below, so the tree lands in the
    // system's own temp folder. The process id keeps test runs going on at the same time apart.
    f.root = fs::temp_directory_path() / ("lumora-path-" + std::to_string(::getpid()));
    f.home = f.root / "home";
    f.data = f.root / "data";
    f.config = f.root / "config";
    f.cache = f.root / "cache";
    f.tmp = f.root / "tmp";
    f.runtime = f.root / "runtime";
    f.cwd = f.root / "work" / "here";
    for (const auto& dir : {f.home, f.data, f.config, f.cache, f.tmp, f.runtime, f.cwd}) {
      fs::create_directories(dir);
    }
    // Only download and music get an entry here. The desktop row in FoldersByName therefore relies
    // on GLib's fallback to $HOME/Desktop, and the video row in the error table relies on there
    // being no folder at all. The temporary stream closes at the end of the statement, so the file
    // is complete before anything reads it.
    std::ofstream(f.config / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
    ::setenv("HOME", f.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", f.data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", f.config.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", f.cache.c_str(), 1);
    ::setenv("TMPDIR", f.tmp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", f.runtime.c_str(), 1);
    fs::current_path(f.cwd);
  }
  void TearDown() override {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folders().root);
  }
};

// Registration happens during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const auto* const kFolders = ::testing::AddGlobalTestEnvironment(new FolderEnvironment);

// Built on the first call and kept for the rest of the process, so tests share one application and
// its identifier.
lumora::host::App& app() {
  static auto instance = lumora::host::new_detached_app(
      lumora::context::build_app_context(lumora::context::EmbeddedAssetTable::build()));
  return *instance;
}

// Runs one path command and hands back its answer. The default for `on` is evaluated per call, so
// passing nullptr runs the command without an application and does not build one.
Result<Json> ask(const std::string& command, Json args, lumora::host::App* on = &app()) {
  // Stays empty until the callback runs, which keeps "never answered" apart from "answered with an
  // error". The callback holds a reference to this local, so the answer has to arrive before `ask`
  // returns.
  std::optional<Result<Json>> answer;
  auto call = lumora::host::make_invoke(
      "plugin:path|" + command, std::move(args),
      [&answer](Result<Json> got) { answer = std::move(got); }, {}, on);
  EXPECT_TRUE(lumora::host::detail::run_builtin_command(call));
  if (!answer) return std::unexpected<std::string>("no answer");
  return *answer;
}

// `expected` is Json rather than a string so that one table can hold both texts and the booleans
// of `is_absolute`.
struct TextCase {
  const char* command;
  Json args;
  Json expected;
};

TEST(BuiltinPath, LexicalCommands) {
  // Surplus ".." steps vanish at the root but stay in relative paths: "/a/../.." gives "/", while
  // "a/../.." gives "..". An `ext` matches with or without its dot, yet ".txt" with "txt" stays
  // whole rather than becoming empty. In `join`, a later part with a leading slash does not
  // restart the path, so "a" and "/b" give "a/b".
  const std::vector<TextCase> cases = {
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "/"}}, "/"},
      {"normalize", {{"path", "./"}}, "."},
      {"normalize", {{"path", "a/./b"}}, "a/b"},
      {"normalize", {{"path", "a//b/"}}, "a/b"},
      {"normalize", {{"path", "/a/b/../c/."}}, "/a/c"},
      {"normalize", {{"path", "/a/../.."}}, "/"},
      {"normalize", {{"path", "a/../.."}}, ".."},
      {"normalize", {{"path", "../a/../../b"}}, "../../b"},
      {"dirname", {{"path", "/a/b"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "a/b/"}}, "a"},
      {"dirname", {{"path", "a"}}, "."},
      {"dirname", {{"path", "/"}}, "/"},
      {"dirname", {{"path", ""}}, "."},
      {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
      {"basename", {{"path", "a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"basename", {{"path", "/a/b.txt"}, {"ext", "txt"}}, "b"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "archive.tar.gz"}, {"ext", "gz"}}, "archive.tar"},
      {"basename", {{"path", "b.txt"}, {"ext", "md"}}, "b.txt"},
      {"basename", {{"path", ".txt"}, {"ext", "txt"}}, ".txt"},
      {"basename", {{"path", "b.txt"}, {"ext", nullptr}}, "b.txt"},
      {"extname", {{"path", "a/b.txt"}}, "txt"},
      {"extname", {{"path", "a.tar.gz"}}, "gz"},
      {"extname", {{"path", "a/b.txt/"}}, "txt"},
      {"extname", {{"path", ".profile"}}, ""},
      {"extname", {{"path", "a."}}, ""},
      {"extname", {{"path", "dir.d/file"}}, ""},
      {"extname", {{"path", ".."}}, ""},
      {"is_absolute", {{"path", "/x"}}, true},
      {"is_absolute", {{"path", "x/y"}}, false},
      {"is_absolute", {{"path", "./x"}}, false},
      {"is_absolute", {{"path", ""}}, false},
      {"join", {{"paths", {"a", "b", "c"}}}, "a/b/c"},
      {"join", {{"paths", {"/a", "../b"}}}, "/b"},
      {"join", {{"paths", {"a", "/b"}}}, "a/b"},
      {"join", {{"paths", {"", "a", ""}}}, "a"},
      {"join", {{"paths", {"a/", "./b/"}}}, "a/b"},
      {"join", {{"paths", Json::array()}}, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto answer = ask(c.command, c.args);
    // Reading the value of a failed result is undefined, so an error ends the test here, while a
    // mere mismatch below lets the remaining rows run.
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(BuiltinPath, ResolveStartsFromTheWorkingFolder) {
  // Asked from the system rather than taken from `folders().cwd`, since the two spellings differ
  // if the temp folder is reached through a symlink.
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  // Unlike `join`, an absolute part discards what came before it: "/a", "b", "/c", "d" gives
  // "/c/d". Empty parts are skipped, and an empty list gives the working folder itself.
  const std::vector<TextCase> cases = {
      {"resolve", {{"paths", Json::array()}}, cwd},
      {"resolve", {{"paths", {"x"}}}, cwd + "/x"},
      {"resolve", {{"paths", {"..", "y"}}}, parent + "/y"},
      {"resolve", {{"paths", {"/a", "b", "/c", "d"}}}, "/c/d"},
      {"resolve", {{"paths", {"/a", "", "./b/"}}}, "/a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = ask(c.command, c.args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(BuiltinPath, FoldersByName) {
  const Folders& f = folders();
  const std::string id = app().context.settings.identifier;
  // The link points to the running test binary, whose folder is the expected answer for
  // "resource".
  const std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  // With an empty identifier the app rows would no longer tell an application's folder from the
  // shared one above it.
  ASSERT_FALSE(id.empty());
  // The optional `path` is appended and then normalised: "sub/../state.json" ends as "state.json"
  // in the app folder. A leading slash does not escape the base, so "/abs/x" under home gives home
  // + "/abs/x".
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"directory", "home"}}, f.home.string()},
      {{{"directory", "temp"}}, f.tmp.string()},
      {{{"directory", "data"}}, f.data.string()},
      {{{"directory", "localData"}}, f.data.string()},
      {{{"directory", "cache"}}, f.cache.string()},
      {{{"directory", "config"}}, f.config.string()},
      {{{"directory", "runtime"}}, f.runtime.string()},
      {{{"directory", "executable"}}, f.home.string() + "/.local/bin"},
      {{{"directory", "font"}}, f.data.string() + "/fonts"},
      {{{"directory", "resource"}}, exe_dir},
      {{{"directory", "download"}}, f.home.string() + "/Fetched"},
      {{{"directory", "audio"}}, f.home.string() + "/Tunes"},
      {{{"directory", "desktop"}}, f.home.string() + "/Desktop"},
      {{{"directory", "appData"}}, f.data.string() + "/" + id},
      {{{"directory", "appLocalData"}}, f.data.string() + "/" + id},
      {{{"directory", "appConfig"}}, f.config.string() + "/" + id},
      {{{"directory", "appCache"}}, f.cache.string() + "/" + id},
      {{{"directory", "appLog"}}, f.data.string() + "/" + id + "/logs"},
      {{{"directory", "appData"}, {"path", "sub/../state.json"}}, f.data.string() + "/" + id + "/state.json"},
      {{{"directory", "home"}, {"path", "/abs/x"}}, f.home.string() + "/abs/x"},
      {{{"directory", "home"}, {"path", ""}}, f.home.string()},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.dump());
    auto answer = ask("resolve_directory", args);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, expected);
  }
}

// `part` may match anywhere in the message. Rows that spell out "plugin:path|" also pin the
// command name in the text.
struct ErrorCase {
  const char* command;
  Json args;
  const char* part;  // a piece of the error text
};

TEST(BuiltinPath, BadValuesAnswerClearErrors) {
  Json too_many = Json::array();
  // One part over the limit of 256, just as the 4097-byte strings below are one byte over 4096.
  for (int i = 0; i < 257; ++i) too_many.push_back("a");
  // The NUL row passes an explicit length of 3, because a plain literal would end at the "a" and
  // the byte would never reach the command.
  const std::vector<ErrorCase> cases = {
      {"normalize", Json::object(), "missing required key path"},
      {"normalize", {{"path", 5}}, "expected a string"},
      {"normalize", {{"path", std::string(4097, 'a')}}, "plugin:path|normalize: `path` is longer than 4096 bytes"},
      {"dirname", {{"path", std::string("a\0b", 3)}}, "plugin:path|dirname: `path` holds a NUL byte"},
      {"basename", {{"path", "a"}, {"ext", 3}}, "expected a string"},
      {"is_absolute", Json::array({"/x"}), "must be a JSON object"},
      {"join", Json::object(), "`paths` is missing"},
      {"join", {{"paths", "a/b"}}, "`paths` must be a list of texts"},
      {"join", {{"paths", {"a", 1}}}, "`paths` must be a list of texts"},
      {"resolve", {{"paths", too_many}}, "more than 256 parts"},
      {"resolve", {{"paths", {std::string(4097, 'a')}}}, "longer than 4096 bytes"},
      {"resolve_directory", Json::object(), "missing required key directory"},
      {"resolve_directory", {{"directory", 7}}, "expected a string"},
      {"resolve_directory", {{"directory", "nowhere"}}, "plugin:path|resolve_directory: unknown folder name"},
      {"resolve_directory", {{"directory", std::string(100, 'h')}}, "unknown folder name"},
      {"resolve_directory", {{"directory", "home"}, {"path", {"x"}}}, "expected a string"},
      {"resolve_directory", {{"directory", "video"}}, "no video folder is set up"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that the 4097-byte arguments don't flood the failure output.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump().substr(0, 80));
    auto answer = ask(c.command, c.args);
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_NE(answer.error().find(c.part), std::string::npos) << answer.error();
  }
}

TEST(BuiltinPath, AppFoldersNeedAnApplicationAndRuntimeNeedsItsVariable) {
  // "appConfig" needs the application's identifier, so it fails without an application, whereas
  // "home" below still succeeds.
  auto no_app = ask("resolve_directory", {{"directory", "appConfig"}}, nullptr);
  ASSERT_FALSE(no_app);
  EXPECT_NE(no_app.error().find("no application"), std::string::npos);
  EXPECT_TRUE(ask("resolve_directory", {{"directory", "home"}}, nullptr));

  ::unsetenv("XDG_RUNTIME_DIR");
  // Has to run between the unset and the restore, as the error is expected only while the variable
  // is missing.
  auto runtime = ask("resolve_directory", {{"directory", "runtime"}});
  ::setenv("XDG_RUNTIME_DIR", folders().runtime.c_str(), 1);
  // Checked after the variable is restored, because a failing ASSERT leaves the test at once and
  // would otherwise leave it unset for later tests.
  ASSERT_FALSE(runtime);
  EXPECT_NE(runtime.error().find("no runtime folder"), std::string::npos);
}

}  // namespace
