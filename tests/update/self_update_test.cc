#include "src/update/self_update.h"

#include <glib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

#include "src/update/update_download.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::update {
namespace {

using testing::base64;
using testing::call_body;
namespace fs = std::filesystem;

TEST(UpdatePercent, Table) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  const Case cases[] = {
      {1, 8, 13},  {0, 8, 0},    {8, 8, 100},   {9, 8, 100},   {5, 0, -1}, {0, 0, -1},
      {1, 200, 1}, {1, 201, 0},  {1, 3, 33},    {2, 3, 67},    {UINT64_MAX, 1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.received << "/" << c.total);
    EXPECT_EQ(update_percent(c.received, c.total), c.percent);
  }
}

TEST(UpdateInstallerCommand, BranchesByFileName) {
  const std::string exe = "/t/pelko-update/Setup.EXE";
  const host::Command by_cmd = update_installer_command(exe);
  EXPECT_EQ(by_cmd.program, "cmd");
  EXPECT_EQ(by_cmd.args, (std::vector<std::string>{"/C", "start", "", exe, "/S", "/UPDATE", "/R"}));
  EXPECT_EQ(by_cmd.creation_flags, host::CREATE_NO_WINDOW);
  EXPECT_EQ(update_installer_command("/t/a.msi").program, "cmd");

  const host::Command image = update_installer_command("/t/Lumora.AppImage");
  EXPECT_EQ(image.program, "/t/Lumora.AppImage");
  EXPECT_TRUE(image.args.empty());
  EXPECT_EQ(image.creation_flags, 0u);

  for (std::string path : {"/t/lumora.deb", "/t/a.exe.deb"}) {
    const host::Command opened = update_installer_command(path);
    EXPECT_EQ(opened.program, "xdg-open");
    EXPECT_EQ(opened.args, std::vector<std::string>{path});
    EXPECT_EQ(opened.creation_flags, 0u);
  }
}

// Page events are carried out on the event loop; here a thread runs it.
class EventLoopThread {
 public:
  EventLoopThread() : loop_(g_main_loop_new(nullptr, FALSE)), thread_([this] { g_main_loop_run(loop_); }) {}
  ~EventLoopThread() {
    // Quit from inside the loop: a quit before it runs would be lost.
    g_idle_add(
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  EventLoopThread(const EventLoopThread&) = delete;
  EventLoopThread& operator=(const EventLoopThread&) = delete;

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() : app_(host::new_detached_app(context::AppContext{})) {
    host::manage_state(*app_, download_);
    // A started install's exit thread uses the application 0.9 s later.
    static std::vector<std::shared_ptr<host::App>> kept;
    kept.push_back(app_);
  }

  host::Result<Json> begin(Json args) {
    return call_body(update::pelko_update_begin, "pelko_update_begin", std::move(args), app_.get());
  }
  host::Result<Json> chunk(std::string_view bytes) {
    return call_body(update::pelko_update_chunk, "pelko_update_chunk", {{"data", base64(bytes)}},
                     app_.get());
  }
  host::Result<Json> install() {
    return call_body(update::pelko_update_install, "pelko_update_install", Json::object(), app_.get());
  }
  UpdateDownload::Value slot() {
    std::lock_guard lock(download_->mutex);
    return download_->value;
  }
  fs::path folder() const { return sandbox_.tmp() / "pelko-update"; }

  testing::DownloadSandbox sandbox_;
  EventLoopThread loop_;
  std::shared_ptr<host::App> app_;
  std::shared_ptr<UpdateDownload> download_ = std::make_shared<UpdateDownload>();
};

TEST_F(SelfUpdateTest, BeginChunkAndInstallThroughXdgOpen) {
  sandbox_.fake_program("xdg-open", 0);
  auto path = begin({{"filename", "../lumora_1.2.deb"}, {"total", 6}});
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (folder() / "lumora_1.2.deb").string());
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(*chunk("abc"), 3);
  EXPECT_EQ(*chunk(""), 3);
  EXPECT_EQ(*chunk("def"), 6);
  EXPECT_EQ(testing::read_file(folder() / "lumora_1.2.deb"), "abcdef");

  auto installed = install();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, *path);
  ASSERT_TRUE(sandbox_.wait_until_ran("xdg-open"));
  EXPECT_EQ(sandbox_.argv("xdg-open"), std::vector<std::string>{path->get<std::string>()});
  EXPECT_EQ(slot().path, path->get<std::string>()) << "install leaves the download as it was";
  EXPECT_TRUE(fs::exists(folder() / "lumora_1.2.deb"));
}

TEST_F(SelfUpdateTest, ExeGoesThroughCmd) {
  sandbox_.fake_program("cmd", 0);
  auto path = begin({{"filename", "Setup.EXE"}});
  ASSERT_TRUE(chunk("MZ").has_value());
  ASSERT_TRUE(install().has_value());
  ASSERT_TRUE(sandbox_.wait_until_ran("cmd"));
  EXPECT_EQ(sandbox_.argv("cmd"),
            (std::vector<std::string>{"/C", "start", "", path->get<std::string>(), "/S", "/UPDATE", "/R"}));
}

// The page fires them without waiting; the shell is about to end. One
// installer starts, on the bytes that were checked, and the download takes
// nothing more.
TEST_F(SelfUpdateTest, OnceTheInstallerStartedTheDownloadTakesNothingMore) {
  const fs::path sizes = sandbox_.root() / "sizes";
  sandbox_.fake_program("xdg-open", 0, "", "stat -c %s \"$1\" >> '" + sizes.string() + "'");
  auto path = begin({{"filename", "lumora.deb"}, {"total", 3000}});
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*chunk(std::string(999, 'a')), 999);
  EXPECT_EQ(*chunk(std::string(2001, 'b')), 3000);
  ASSERT_EQ(install().value_or("failed"), *path);

  auto said = [](const host::Result<Json>& answer) {
    return answer ? "value " + answer->dump() : answer.error();
  };
  const std::string refused = "update installer already started";
  EXPECT_EQ(said(install()), refused);
  EXPECT_EQ(said(chunk(std::string(501, 'c'))), refused);
  EXPECT_EQ(said(begin({{"filename", "lumora.deb"}})), refused);
  EXPECT_EQ(said(begin({{"filename", "other.deb"}})), refused);
  ASSERT_TRUE(sandbox_.wait_until_ran("xdg-open"));
  for (int i = 0; i < 200 && testing::read_file(sizes).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::read_file(sizes), "3000\n");
  EXPECT_EQ(fs::file_size(folder() / "lumora.deb"), 3000u);
  EXPECT_FALSE(fs::exists(folder() / "other.deb"));
}

TEST_F(SelfUpdateTest, AppImageIsNeverMadeRunnable) {
  auto path = begin({{"filename", "Lumora.AppImage"}});
  ASSERT_TRUE(chunk("#!/bin/sh\nexit 0\n").has_value());
  auto answer = install();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Failed to start installer: Permission denied");
  struct stat st {};
  ASSERT_EQ(::stat(path->get<std::string>().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(SelfUpdateTest, InstallRefusals) {
  sandbox_.fake_program("xdg-open", 0);
  EXPECT_EQ(install().error(), "no download in progress");
  EXPECT_EQ(chunk("abc").error(), "no download in progress");

  ASSERT_TRUE(begin({{"filename", "a.deb"}, {"total", 3}}).has_value());
  EXPECT_EQ(install().error(), "incomplete download") << "empty file";
  ASSERT_TRUE(chunk("ab").has_value());
  EXPECT_EQ(install().error(), "size mismatch") << "announced 3, have 2";
  testing::write_file(folder() / "a.deb", "abc");
  EXPECT_EQ(install().error(), "incomplete download") << "file longer than received";
  fs::remove(folder() / "a.deb");
  EXPECT_EQ(install().error(), "incomplete download") << "file gone";
  EXPECT_FALSE(sandbox_.ran("xdg-open"));
  EXPECT_EQ(slot().received, 2u);
}

TEST_F(SelfUpdateTest, FailedChunkLeavesReceivedAndInstallRefuses) {
  ASSERT_TRUE(begin({{"filename", "a.deb"}}).has_value());
  ASSERT_EQ(*chunk("12345"), 5);
  {
    testing::FileSizeLimit limit(10);
    auto answer = chunk(std::string(20, 'x'));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "File too large");
  }
  EXPECT_EQ(slot().received, 5u);
  EXPECT_EQ(fs::file_size(folder() / "a.deb"), 10u);
  EXPECT_EQ(install().error(), "incomplete download");
}

TEST_F(SelfUpdateTest, BeginAgainTruncatesAndASecondNameLeavesTheFirst) {
  ASSERT_TRUE(begin({{"filename", "a.deb"}, {"total", 9}}).has_value());
  ASSERT_TRUE(chunk("abc").has_value());
  ASSERT_TRUE(begin({{"filename", "a.deb"}}).has_value());
  EXPECT_EQ(testing::read_file(folder() / "a.deb"), "");
  EXPECT_EQ(slot().received, 0u);
  EXPECT_EQ(slot().total, 0u);
  ASSERT_TRUE(chunk("abc").has_value());
  ASSERT_TRUE(begin({{"filename", "b.msi"}}).has_value());
  EXPECT_EQ(testing::read_file(folder() / "a.deb"), "abc");
}

TEST_F(SelfUpdateTest, BadInputChangesNothing) {
  EXPECT_FALSE(begin(Json::object()).has_value());
  EXPECT_FALSE(fs::exists(folder())) << "missing filename creates no folder";
  EXPECT_EQ(begin({{"filename", "x.zip"}}).error(), "unsupported installer kind");
  EXPECT_FALSE(fs::exists(folder()));

  ASSERT_TRUE(begin({{"filename", "a.deb"}}).has_value());
  EXPECT_EQ(call_body(update::pelko_update_chunk, "pelko_update_chunk", {{"data", "QU_D"}}, app_.get()).error(),
            "bad base64");
  EXPECT_EQ(slot().received, 0u);
}

TEST_F(SelfUpdateTest, RefusesAForeignFolder) {
  fs::create_directories(sandbox_.root() / "elsewhere");
  fs::create_directory_symlink(sandbox_.root() / "elsewhere", folder());
  auto answer = begin({{"filename", "a.deb"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "unsafe folder " + folder().string() + ": a symbolic link");
}

}  // namespace
}  // namespace lumora::update
