#include "src/tolvar/catalogue_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "src/tolvar/tolvar_commands.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::tolvar {
namespace {

using testing::base64;
using testing::call_body;
namespace fs = std::filesystem;

class CatalogueDownloadTest : public ::testing::Test {
 protected:
  CatalogueDownloadTest() : app_(host::new_detached_app(context::AppContext{})) {
    host::manage_state(*app_, download_);
  }

  host::Result<Json> begin(Json args) {
    return call_body(tolvar::pelko_tolvar_begin, "pelko_tolvar_begin", std::move(args), app_.get());
  }
  host::Result<Json> chunk(std::string_view bytes) {
    return chunk_text(base64(bytes));
  }
  host::Result<Json> chunk_text(std::string text) {
    return call_body(tolvar::pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", std::move(text)}},
                     app_.get());
  }
  host::Result<Json> cancel() {
    return call_body(tolvar::pelko_tolvar_cancel, "pelko_tolvar_cancel", Json::object(), app_.get());
  }
  CatalogueDownload::Value slot() {
    std::lock_guard lock(download_->mutex);
    return download_->value;
  }
  fs::path folder() const { return sandbox_.tmp() / "pelko-tolvar"; }

  testing::DownloadSandbox sandbox_;
  std::shared_ptr<host::App> app_;
  std::shared_ptr<CatalogueDownload> download_ = std::make_shared<CatalogueDownload>();
};

TEST_F(CatalogueDownloadTest, BeginMakesAnOwnerOnlyFolderAndAnEmptyFile) {
  auto path = begin({{"filename", "C:\\Downloads\\My Setup.EXE"}, {"total", 8}});
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (folder() / "MySetup.EXE").string());
  EXPECT_EQ(testing::read_file(folder() / "MySetup.EXE"), "");
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder() / "MySetup.EXE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a download is never made runnable";
  auto value = slot();
  EXPECT_EQ(value.path, path->get<std::string>());
  EXPECT_EQ(value.total, 8u);
  EXPECT_EQ(value.received, 0u);
}

TEST_F(CatalogueDownloadTest, TotalAbsentOrNullStoresZero) {
  for (Json args : {Json{{"filename", "a.exe"}}, Json{{"filename", "a.exe"}, {"total", nullptr}}}) {
    ASSERT_TRUE(begin(args).has_value());
    EXPECT_EQ(slot().total, 0u);
  }
}

TEST_F(CatalogueDownloadTest, BadArgumentsAndNamesMakeNothingAndKeepTheEarlierDownload) {
  ASSERT_TRUE(begin({{"filename", "first.exe"}, {"total", 3}}).has_value());
  ASSERT_TRUE(chunk("abc").has_value());
  const auto before = slot();

  for (Json args : {Json::object(), Json{{"filename", 5}}, Json{{"filename", "x.exe"}, {"total", -1}},
                    Json{{"filename", "x.exe"}, {"total", "3"}}, Json{{"filename", "notes.txt"}},
                    Json{{"filename", "///"}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(begin(args).has_value());
  }
  EXPECT_EQ(begin({{"filename", "notes.txt"}}).error(), "unsupported installer kind");
  EXPECT_EQ(begin({{"filename", "///"}}).error(), "bad installer name");
  const auto after = slot();
  EXPECT_EQ(after.path, before.path);
  EXPECT_EQ(after.received, 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(CatalogueDownloadTest, BadNameCreatesNoFolder) {
  EXPECT_EQ(begin({{"filename", "x.tar.gz"}}).error(), "unsupported installer kind");
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CatalogueDownloadTest, ChunksAppendAndAnswerTheRunningCount) {
  ASSERT_TRUE(begin({{"filename", "app.msi"}}).has_value());
  EXPECT_EQ(*chunk("abc"), 3);
  EXPECT_EQ(*chunk(""), 3);
  EXPECT_EQ(*chunk("defgh"), 8);
  EXPECT_EQ(chunk_text("!!!!").error(), "bad base64");
  EXPECT_EQ(slot().received, 8u);
  EXPECT_EQ(testing::read_file(folder() / "app.msi"), "abcdefgh");
}

TEST_F(CatalogueDownloadTest, SecondBeginReplacesTheDownload) {
  ASSERT_TRUE(begin({{"filename", "one.exe"}}).has_value());
  ASSERT_TRUE(chunk("1111").has_value());
  auto other = begin({{"filename", "two.exe"}, {"total", 2}});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(slot().path, (folder() / "two.exe").string());
  EXPECT_EQ(testing::read_file(folder() / "one.exe"), "1111") << "the first file stays";

  ASSERT_TRUE(chunk("22").has_value());
  ASSERT_TRUE(begin({{"filename", "two.exe"}}).has_value());
  EXPECT_EQ(testing::read_file(folder() / "two.exe"), "") << "same name: emptied";
  EXPECT_EQ(slot().received, 0u);
  EXPECT_EQ(*chunk("x"), 1);
}

TEST_F(CatalogueDownloadTest, NoDownloadBeforeBeginAndAfterCancel) {
  EXPECT_EQ(chunk("abc").error(), "no download in progress");
  EXPECT_EQ(*cancel(), Json(nullptr)) << "cancel with nothing in progress";

  ASSERT_TRUE(begin({{"filename", "app.exe"}, {"total", 10}}).has_value());
  ASSERT_TRUE(chunk("abc").has_value());
  EXPECT_EQ(*cancel(), Json(nullptr));
  EXPECT_FALSE(fs::exists(folder() / "app.exe"));
  const auto value = slot();
  EXPECT_FALSE(value.path.has_value());
  EXPECT_EQ(value.total, 0u);
  EXPECT_EQ(value.received, 0u);
  EXPECT_EQ(chunk("abc").error(), "no download in progress");
  EXPECT_EQ(*cancel(), Json(nullptr));
  EXPECT_FALSE(fs::exists(folder() / "app.exe")) << "a chunk after cancel creates nothing";
}

TEST_F(CatalogueDownloadTest, ChunkAfterTheFileWasRemovedCreatesNothing) {
  ASSERT_TRUE(begin({{"filename", "app.exe"}}).has_value());
  fs::remove(folder() / "app.exe");
  auto answer = chunk("abc");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(folder() / "app.exe"));
  EXPECT_EQ(slot().received, 0u);
}

TEST_F(CatalogueDownloadTest, FailedWriteLeavesTheCountAndSaysSo) {
  ASSERT_TRUE(begin({{"filename", "big.exe"}}).has_value());
  ASSERT_EQ(*chunk(std::string(1000, 'a')), 1000);
  {
    testing::FileSizeLimit limit(1500);
    auto answer = chunk(std::string(3000, 'b'));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "File too large");
  }
  EXPECT_EQ(slot().received, 1000u);
  EXPECT_EQ(fs::file_size(folder() / "big.exe"), 1500u) << "part of the chunk reached the file";
}

// A page that does not wait for each answer: the calls still run and are
// answered in the order it made them, bad ones included.
TEST_F(CatalogueDownloadTest, CallsNotAwaitedAreAnsweredInOrder) {
  // The argument reader's own text, as an awaited call gets it.
  const std::string wrong_type =
      call_body(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", 7}}, app_.get()).error();
  testing::CallsInFlight calls(app_.get());
  calls.call(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "one.exe"}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64("abc")}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", "!!!!"}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", 7}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64(std::string(70000, 'd'))}});
  calls.call(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "two.exe"}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64("xy")}});
  const auto got = calls.all();
  ASSERT_EQ(got.size(), 7u);
  const std::vector<std::string> expected = {
      "value " + Json((folder() / "one.exe").string()).dump(),
      "value 3",
      "error bad base64",
      "error " + wrong_type,
      "value 70003",
      "value " + Json((folder() / "two.exe").string()).dump(),
      "value 2",
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, i) << "answers out of order";
    EXPECT_EQ(got[i].second, expected[i]) << "call " << i;
  }
  EXPECT_EQ(testing::read_file(folder() / "one.exe"), "abc" + std::string(70000, 'd'));
  EXPECT_EQ(testing::read_file(folder() / "two.exe"), "xy");
}

// The body hands the chunk over and returns: a write that cannot go on (the
// file is a pipe nobody reads yet) holds up neither the caller nor the
// answers' order. Calls queued behind it are answered as if each had waited
// for the one before: a cancel comes after the chunks called before it.
TEST_F(CatalogueDownloadTest, ChunkWritesOffTheCallersThreadAndQueuedCallsKeepTheirOrder) {
  ASSERT_TRUE(begin({{"filename", "pipe.exe"}}).has_value());
  const fs::path pipe = folder() / "pipe.exe";
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  std::atomic<bool> dispatched{false};
  int read_end = -1;
  // The reader comes once the calls are made, or after a while if a call
  // blocked the caller (the test then fails instead of hanging). Opened for
  // both ends, it never waits, nor does any writer after it.
  std::thread reader([&] {
    for (int i = 0; i < 200 && !dispatched; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    read_end = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  });

  testing::CallsInFlight calls(app_.get());
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64("abc")}});  // waits for the reader
  // It holds the download while it waits; the calls below come after that.
  for (int i = 0; i < 400 && download_->mutex.try_lock(); ++i) {
    download_->mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64("def")}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", "!!!!"}});
  calls.call(pelko_tolvar_cancel, "pelko_tolvar_cancel", Json::object());
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64("ghi")}});
  calls.call(pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "after.exe"}});
  calls.call(pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64("z")}});
  const std::size_t answered_early = calls.answered();
  dispatched = true;
  const auto got = calls.all();
  reader.join();
  std::string read_back;
  char buf[64];
  for (ssize_t n; read_end >= 0 && (n = ::read(read_end, buf, sizeof buf)) > 0;) read_back.append(buf, n);
  if (read_end >= 0) ::close(read_end);

  EXPECT_EQ(answered_early, 0u) << "a call waited for the write";
  ASSERT_EQ(got.size(), 7u);
  const std::vector<std::string> expected = {
      "value 3", "value 6", "error bad base64", "value null", "error no download in progress",
      "value " + Json((folder() / "after.exe").string()).dump(), "value 1",
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, i) << "answers out of order";
    EXPECT_EQ(got[i].second, expected[i]) << "call " << i;
  }
  EXPECT_EQ(read_back, "abcdef") << "both chunks called before the cancel were written";
  EXPECT_FALSE(fs::exists(pipe));
  EXPECT_EQ(testing::read_file(folder() / "after.exe"), "z");
}

TEST_F(CatalogueDownloadTest, RefusesASymlinkedFolder) {
  fs::create_directories(sandbox_.root() / "elsewhere");
  fs::create_directory_symlink(sandbox_.root() / "elsewhere", folder());
  auto answer = begin({{"filename", "app.exe"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "unsafe folder " + folder().string() + ": a symbolic link");
  EXPECT_FALSE(fs::exists(sandbox_.root() / "elsewhere" / "app.exe"));
}

TEST_F(CatalogueDownloadTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directory(folder());
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  auto answer = begin({{"filename", "app.exe"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "unsafe folder " + folder().string() + ": owned by another user");
  EXPECT_FALSE(fs::exists(folder() / "app.exe"));
}

TEST_F(CatalogueDownloadTest, TightensAnOwnFolderAndNeverFollowsAFileLink) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::all);
  const fs::path victim = sandbox_.root() / "victim.txt";
  testing::write_file(victim, "keep me");
  fs::create_symlink(victim, folder() / "app.exe");

  auto answer = begin({{"filename", "app.exe"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Too many levels of symbolic links");
  EXPECT_EQ(testing::read_file(victim), "keep me");
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_FALSE(slot().path.has_value());
}

TEST_F(CatalogueDownloadTest, UnregisteredStateIsTheHostsError) {
  auto bare = host::new_detached_app(context::AppContext{});
  auto answer = call_body(tolvar::pelko_tolvar_cancel, "pelko_tolvar_cancel", Json::object(), bare.get());
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("slot"), std::string::npos);
}

}  // namespace
}  // namespace lumora::tolvar
