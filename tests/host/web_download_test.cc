// Web downloads: the name a file is saved under, the folder, and which
// addresses may save at all.
#include "host/internal/web_download.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "build_settings.h"

namespace lumora::host::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(DownloadFileName, StaysInTheFolderAndVisible) {
  // The name is what follows the last slash or backslash, without leading dots and spaces:
  // "../../.bashrc" gives "bashrc". Where nothing is left, as with "a/" or "...", the name is
  // "download". Control characters become "_", and each byte that is not UTF-8 becomes U+FFFD, the
  // three bytes ef bf bd.
  const std::pair<std::string, std::string> cases[] = {
      {"thesis.odt", "thesis.odt"},
      {"پایان‌نامه.odt", "پایان‌نامه.odt"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"/etc/passwd", "passwd"},
      {".hidden", "hidden"},
      {"...", "download"},
      {"..", "download"},
      {" . .profile", "profile"},
      {"a/", "download"},
      {"", "download"},
      {"notes.txt  ", "notes.txt"},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"\x1b[31mred", "_[31mred"},
      {"bad\xff\xfe.txt", "bad\xef\xbf\xbd\xef\xbf\xbd.txt"},
      {"x[1] {a}|b.csv", "x[1] {a}|b.csv"},
  };
  for (const auto& [suggested, expected] : cases) {
    SCOPED_TRACE(suggested);
    EXPECT_EQ(download_file_name(suggested), expected);
  }
}

TEST(DownloadFileName, LongNamesKeepAShortExtensionAndWholeCharacters) {
  const std::string persian = "گ";  // two bytes
  std::string long_stem;
  for (int i = 0; i < 300; ++i) long_stem += persian;
  const std::string name = download_file_name(long_stem + ".pdf");
  EXPECT_LE(name.size(), kMaxDownloadName);
  // The stem has 600 bytes, and a cut at a fixed byte count could split the last two-byte letter;
  // a whole letter before the extension shows that it did not.
  EXPECT_TRUE(name.ends_with("گ.pdf")) << name;
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
  // One-byte letters can fill the limit exactly, while two-byte ones may have to stop a byte
  // short, hence the looser check above.
  EXPECT_EQ(download_file_name(std::string(300, 'a') + "." + std::string(40, 'b')).size(), kMaxDownloadName);
}

class ReserveDownloadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/lumora-downloads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(ReserveDownloadFile, NeverAnExistingFile) {
  write("thesis.odt", "the user's thesis");
  write("thesis (1).odt", "an older copy");
  fs::create_directory(dir_ / "thesis (2).odt");
  // The link's target does not exist, so a plain existence check, which follows links, would call
  // the name free; creating the file through the link would then put it outside the folder.
  fs::create_symlink("/nonexistent/target", dir_ / "thesis (3).odt");
  // "thesis (4).odt" itself is free, yet a file with its name plus ".wkdownload" rules it out, so
  // the first usable number is 5.
  write("thesis (4).odt.wkdownload", "something the user named so");

  auto path = reserve_download_file(dir_, "thesis.odt");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir_ / "thesis (5).odt");
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(read("thesis.odt"), "the user's thesis");
  EXPECT_EQ(read("thesis (1).odt"), "an older copy");
  EXPECT_TRUE(fs::is_symlink(dir_ / "thesis (3).odt"));
  EXPECT_FALSE(fs::exists("/nonexistent/target"));

  // Each reservation holds its name: the next one takes another.
  auto again = reserve_download_file(dir_, "thesis.odt");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, dir_ / "thesis (6).odt");

  // The number goes before the last dot: "archive.tar.gz" splits into "archive.tar" and ".gz".
  // Without a dot it goes at the end, and in "a.b." the last dot counts as the extension.
  const std::pair<std::string, std::string> copies[] = {
      {"archive.tar.gz", "archive.tar (1).gz"}, {"README", "README (1)"}, {"a.b.", "a.b (1)."}};
  for (const auto& [name, copy] : copies) {
    SCOPED_TRACE(name);
    write(name, "x");
    auto reserved = reserve_download_file(dir_, name);
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(reserved->filename(), copy);
  }
}

TEST_F(ReserveDownloadFile, AFolderThatIsNoFolderIsAnError) {
  write("not-a-folder", "x");
  auto path = reserve_download_file(dir_ / "not-a-folder", "x.txt");
  ASSERT_FALSE(path);
  EXPECT_FALSE(path.error().empty());
}

TEST_F(ReserveDownloadFile, DownloadFolderIsTheXdgOneElseHomeDownloads) {
  const fs::path home = dir_ / "home";
  const fs::path config = dir_ / "config";
  fs::create_directories(home);
  fs::create_directories(config);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // An entry that names the home folder itself is treated like a missing one and gives Downloads.
  const std::pair<std::string, fs::path> cases[] = {
      {"", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Bargiri\"\n", home / "Bargiri"},
  };
  for (const auto& [dirs, expected] : cases) {
    SCOPED_TRACE(dirs);
    std::ofstream(config / "user-dirs.dirs") << dirs;
    // GLib keeps the folders it has read, so without this the later cases would still see the
    // first file's answer.
    g_reload_user_special_dirs_cache();
    auto folder = download_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST(DownloadAdmitted, ThePanelsOriginsOnly) {
  const auto table = context::PermissionTable::build();
  const std::string service = build::service_origin;
  const std::string service_host = service.substr(std::string("https://").size());
  // A blob address is judged by the address inside it, one level deep, so "blob:blob:" is refused.
  // Text before "@" is user information: "u:p@" in front of the service host changes nothing,
  // while the service host in front of "@foreign.test" leaves foreign.test as the host.
  const std::pair<std::string, bool> cases[] = {
      {service + "/files/thesis.odt", true},
      {"blob:" + service + "/0b6e0f2c-8d1a-4a55-9f1e-2f7c6d1f7a10", true},
      {"blob:" + std::string(build::globe_origin) + "/id", true},
      {"https://cdn." + std::string(build::service_domain) + "/x?ids[]=1#/a|b", true},
      {"https://u:p@" + service_host + "/x", true},
      {"app://localhost/index.html", true},
      {"blob:app://localhost/id", true},
      {"https://foreign.test/thesis.odt", false},
      {"blob:https://foreign.test/0b6e0f2c", false},
      {"blob:null/0b6e0f2c", false},
      {"http://" + service_host + "/x", false},
      {"blob:http://" + service_host + "/x", false},
      {"data:text/plain,hello", false},
      {"about:blank", false},
      {"https://" + service_host + "@foreign.test/", false},
      {"blob:blob:" + service + "/x", false},
      {"", false},
  };
  for (const auto& [address, admitted] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(download_admitted(table, address), admitted);
  }
}

}  // namespace
}  // namespace lumora::host::detail
