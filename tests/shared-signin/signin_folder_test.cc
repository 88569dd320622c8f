/*
 * Checks where the sign-in folder is placed from the environment, how it is created and opened,
 * and how the `signed-out-at` marker inside it is read and written. The path tests change
 * variables through an EnvScope and compare the computed path, so the folders they name need not
 * exist. The other tests work on real files in a TempDir. Reading the marker answers 0 for
 * whatever it cannot accept, while opening the folder and writing the marker report a failure that
 * the caller can test.
 */
#include "shared-signin/src/net/signin_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "tests/shared-signin/support.h"

namespace {

using namespace lumora::shared_signin;
using lumora::test::TempDir;
using lumora::test::write_file;
namespace fs = std::filesystem;

// Sets or unsets variables for one scope and puts them back after.
class EnvScope {
 public:
  // Repeated calls for one name keep the value from before the scope, because the first call alone
  // saves it. A nullopt value unsets the variable, which is not the same as setting it to "".
  void set(const char* name, std::optional<std::string> value) {
    if (!m_saved.contains(name)) {
      const char* old = std::getenv(name);
      // The text is copied before the variable changes, since setenv and unsetenv may invalidate
      // the pointer that getenv returned.
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~EnvScope() {
    for (const auto& [name, value] : m_saved) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  // A nullopt here means the variable did not exist, so the destructor unsets it instead of
  // leaving it empty.
  std::map<std::string, std::optional<std::string>> m_saved;
};

TEST(SigninFolder, NameFromHome) {
  struct Case {
    std::optional<std::string> home;
    std::string name;
  };
  // An unset HOME and one that is not Unicode share the suffix 84222325, as neither adds any bytes
  // to the hash.
  const Case cases[] = {
      {std::nullopt, "pelko-signin-84222325"},
      {"a", "pelko-signin-8601ec8c"},
      {"/home/ana", "pelko-signin-4d774ff4"},
      {"\xff\xfe", "pelko-signin-84222325"},  // not Unicode: no bytes hashed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvScope env;
    // This variable would win over the others and hide the hashed name, so it has to be out of the
    // way.
    env.set("PELKO_SIGNIN_DIR", std::nullopt);
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    env.set("HOME", c.home);
    EXPECT_EQ(signin_dir(), fs::path("/run/user/1000") / c.name);
  }
}

TEST(SigninFolder, BaseFolderChoice) {
  EnvScope env;
  env.set("HOME", "a");
  env.set("PELKO_SIGNIN_DIR", "/x/own");
  EXPECT_EQ(signin_dir(), fs::path("/x/own"));
  // Empty counts as unset at this step and for XDG_RUNTIME_DIR below. The choice falls from the
  // own folder to XDG_RUNTIME_DIR, then TMPDIR, then /tmp.
  env.set("PELKO_SIGNIN_DIR", "");
  env.set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(signin_dir(), fs::path("/run/user/7/pelko-signin-8601ec8c"));
  env.set("XDG_RUNTIME_DIR", "");
  env.set("TMPDIR", "/var/tmp");
  EXPECT_EQ(signin_dir(), fs::path("/var/tmp/pelko-signin-8601ec8c"));
  env.set("TMPDIR", std::nullopt);
  EXPECT_EQ(signin_dir(), fs::path("/tmp/pelko-signin-8601ec8c"));
  env.set("PELKO_SIGNIN_DIR", "/x/\xff");  // taken as it is, even when not Unicode
  EXPECT_EQ(signin_dir(), fs::path("/x/\xff"));
}

TEST(SigninFolder, MarkerReading) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::int64_t value;
  };
  // Surrounding white space is dropped, even U+00A0 and U+2028, and one sign is allowed. The value
  // must fit in 64 bits: 9223372036854775807 is read, one more gives 0. Some literals are split
  // because a hex escape would swallow the digits after it.
  const Case cases[] = {
      {std::nullopt, 0},
      {" 1700000000123\n", 1700000000123},
      {"\xC2\xA0" "42\xE2\x80\xA8", 42},
      {"+5", 5},
      {"-5", -5},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"+", 0},
      {"-", 0},
      {"12a", 0},
      {"1 2", 0},
      {"", 0},
      {std::string(20, '9'), 0},
      {"\xff" "12", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    TempDir dir;
    if (c.content) write_file(dir / "signed-out-at", *c.content);
    EXPECT_EQ(read_signed_out_at(dir.path()), c.value);
  }
}

TEST(SigninFolder, MarkerWrittenAsDecimalLine) {
  TempDir dir;
  // Neither `a` nor `b` exists yet, so the write has to create both.
  const fs::path folder = dir / "a" / "b";
  ASSERT_TRUE(write_signed_out_at(folder, -12));
  EXPECT_EQ(lumora::test::read_file(folder / "signed-out-at"), "-12\n");
  EXPECT_EQ(read_signed_out_at(folder), -12);
}

TEST(SigninFolder, CreatedOwnerOnly) {
  TempDir dir;
  const fs::path folder = dir / "parent" / "pelko-signin-x";
  ASSERT_TRUE(open_signin_folder(folder, true));
  // The parent was missing too and must be just as private. Left to a usual umask of 022 it would
  // get 0755 and fail here.
  for (const fs::path& p : {folder, folder.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(p.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << p;
  }
}

TEST(SigninFolder, RefusesALinkAFileAndAForeignFolder) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  write_file(dir / "real" / "signed-out-at", "77\n");
  // A link is refused whether or not creation is asked for, although its target is a usable
  // folder.
  for (const bool create : {true, false}) {
    const auto opened = open_signin_folder(dir / "link", create);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "sign-in folder is a symbolic link");
  }
  // The same marker gives 0 through the link and 77 through the real name, so it is the link that
  // is refused and not the content.
  EXPECT_EQ(read_signed_out_at(dir / "link"), 0);
  EXPECT_EQ(read_signed_out_at(dir / "real"), 77);
  EXPECT_FALSE(write_signed_out_at(dir / "link", 5));
  EXPECT_EQ(lumora::test::read_file(dir / "real" / "signed-out-at"), "77\n");

  write_file(dir / "file", "x");
  EXPECT_FALSE(open_signin_folder(dir / "file" / "sub", true));

  // The checks above have already run at this point; a skip leaves out just the foreign folder.
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  fs::create_directory(dir / "foreign");
  write_file(dir / "foreign" / "signed-out-at", "5\n");
  // Root could still read and write this folder, so the refusal has to come from comparing the
  // owner, not from a denied access.
  ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
  const auto opened = open_signin_folder(dir / "foreign", true);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("another user"), std::string::npos);
  EXPECT_EQ(read_signed_out_at(dir / "foreign"), 0);
}

// What another program left under the marker's name: reading it never
// blocks or follows it, and a sign-out's marker replaces it without opening
// it (a folder stays, and the write fails).
TEST(SigninFolder, MarkerThatIsNoRegularFile) {
  ::alarm(30);  // a blocking open of the FIFO would hang here for good
  // `make` puts an object under the marker's name, and `written` tells whether a later write is
  // expected to replace it.
  struct Case {
    const char* name;
    std::function<void(const fs::path& marker, const fs::path& elsewhere)> make;
    bool written;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& m, const fs::path&) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }, true},
      {"symbolic link", [](const fs::path& m, const fs::path& e) { fs::create_symlink(e, m); }, true},
      {"dangling symbolic link", [](const fs::path& m, const fs::path& e) { fs::create_symlink(e / "no", m); }, true},
      {"folder", [](const fs::path& m, const fs::path&) { fs::create_directory(m); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path marker = dir / "signed-out-at";
    write_file(dir / "elsewhere", "99\n");
    c.make(marker, dir / "elsewhere");
    // Following the link to `elsewhere` would give 99 here.
    EXPECT_EQ(read_signed_out_at(dir.path()), 0);
    EXPECT_EQ(write_signed_out_at(dir.path(), 1234).has_value(), c.written);
    EXPECT_EQ(lumora::test::read_file(dir / "elsewhere"), "99\n");
    // symlink_status looks at the entry itself, so a link to a regular file does not pass for one.
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(marker)), c.written);
    EXPECT_EQ(read_signed_out_at(dir.path()), c.written ? 1234 : 0);
    std::size_t entries = 0;  // no temporary file is left
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // The two are `elsewhere` and the marker's name, whether that is now a file or still the
    // folder.
    EXPECT_EQ(entries, 2u);
  }
  ::alarm(0);
}

}  // namespace
