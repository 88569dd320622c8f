// Drill: the disk fills up in the middle of a download chunk. The temporary
// folder is a tiny tmpfs, mounted inside a private mount namespace (this test
// runs itself again under `unshare --mount`, which needs root), so the
// machine's own mounts are never touched.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <gtest/gtest.h>

#include "src/tolvar/tolvar_commands.h"
#include "src/update/self_update.h"
#include "src/update/update_download.h"
#include "src/tolvar/catalogue_download.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::tolvar {
namespace {

using testing::base64;
using testing::call_body;
namespace fs = std::filesystem;

constexpr const char* kInside = "LUMORA_DRILL_TMPFS";

// The command set of one download kind.
struct Download {
  const char* name;
  commands::Body begin;
  commands::Body chunk;
  commands::Body install;
  const char* folder;
  std::uint64_t (*received)(host::App&);
};

void PrintTo(const Download& download, std::ostream* out) { *out << download.name; }

template <class State>
std::uint64_t received_of(host::App& app) {
  auto state = host::get_managed_state<State>(app);
  std::lock_guard lock(state->mutex);
  return state->value.received;
}

class DiskFullDrill : public ::testing::TestWithParam<Download> {
 protected:
  DiskFullDrill() : app_(host::new_detached_app(context::AppContext{})) {
    host::manage_state(*app_, std::make_shared<CatalogueDownload>());
    host::manage_state(*app_, std::make_shared<update::UpdateDownload>());
  }
  host::Result<Json> call(commands::Body body, const std::string& suffix, Json args) {
    return call_body(body, std::string(GetParam().name) + suffix, std::move(args), app_.get());
  }

  testing::DownloadSandbox sandbox_;
  std::shared_ptr<host::App> app_;
};

TEST_P(DiskFullDrill, ChunkThatDoesNotFitSaysSoAndTheDownloadCannotBeInstalled) {
  if (std::getenv(kInside) == nullptr) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs in a private namespace";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string filter = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                               std::string(".") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path log = sandbox_.root() / "inside.log";
    const std::string command = std::string(kInside) + "=1 unshare --mount --propagation private '" + self +
                                "' --gtest_filter='" + filter + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = testing::read_file(log);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }

  // 256 KiB in all: a 100 KiB chunk fits, a 200 KiB one after it does not.
  ASSERT_EQ(::mount("tmpfs", sandbox_.tmp().c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0)
      << std::strerror(errno);
  const auto path = call(GetParam().begin, "_begin", {{"filename", "big.exe"}, {"total", 307200}});
  ASSERT_TRUE(path) << path.error();
  ASSERT_EQ(path->get<std::string>(), (sandbox_.tmp() / GetParam().folder / "big.exe").string());
  const auto first = call(GetParam().chunk, "_chunk", {{"data", base64(std::string(102400, 'a'))}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 102400);

  const auto full = call(GetParam().chunk, "_chunk", {{"data", base64(std::string(204800, 'b'))}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "No space left on device");
  EXPECT_EQ(GetParam().received(*app_), 102400u) << "the failed chunk was counted";

  // Part of the failed chunk reached the file, so it is not the download the page sent.
  const auto install = call(GetParam().install, "_install", Json::object());
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), "incomplete download");

  // Once there is room again a new download goes through.
  fs::remove_all(sandbox_.tmp() / GetParam().folder / "big.exe");
  ASSERT_TRUE(call(GetParam().begin, "_begin", {{"filename", "next.exe"}}));
  const auto again = call(GetParam().chunk, "_chunk", {{"data", base64(std::string(1000, 'd'))}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 1000);
  EXPECT_EQ(fs::file_size(sandbox_.tmp() / GetParam().folder / "next.exe"), 1000u);
  ::umount(sandbox_.tmp().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DiskFullDrill,
    ::testing::Values(Download{"pelko_tolvar", tolvar::pelko_tolvar_begin, tolvar::pelko_tolvar_chunk,
                               tolvar::pelko_tolvar_install, "pelko-tolvar",
                               received_of<CatalogueDownload>},
                      Download{"pelko_update", update::pelko_update_begin, update::pelko_update_chunk,
                               update::pelko_update_install, "pelko-update",
                               received_of<update::UpdateDownload>}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::tolvar
