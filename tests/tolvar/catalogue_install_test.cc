#include "src/tolvar/catalogue_install.h"

#include <gtest/gtest.h>

#include <future>

#include "src/tolvar/tolvar_commands.h"
#include "src/tolvar/catalogue_download.h"
#include "tests/tolvar/download_test_support.h"

namespace lumora::tolvar {
namespace {

using testing::base64;
using testing::call_body;
namespace fs = std::filesystem;

class CatalogueInstallTest : public ::testing::Test {
 protected:
  CatalogueInstallTest() : app_(host::new_detached_app(context::AppContext{})) {
    host::manage_state(*app_, download_);
  }

  host::Result<Json> begin(const std::string& name, std::optional<std::uint64_t> total = {}) {
    Json args{{"filename", name}};
    if (total) args["total"] = *total;
    return call_body(tolvar::pelko_tolvar_begin, "pelko_tolvar_begin", args, app_.get());
  }
  host::Result<Json> chunk(std::string_view bytes) {
    return call_body(tolvar::pelko_tolvar_chunk, "pelko_tolvar_chunk", {{"data", base64(bytes)}},
                     app_.get());
  }
  host::Result<Json> install(Json args = Json::object()) {
    return call_body(tolvar::pelko_tolvar_install, "pelko_tolvar_install", std::move(args), app_.get());
  }
  // A complete download of `name`, its path.
  std::string downloaded(const std::string& name, std::optional<std::uint64_t> total = {}) {
    auto path = begin(name, total);
    EXPECT_TRUE(path.has_value());
    EXPECT_TRUE(chunk("MZ installer").has_value());
    return path->get<std::string>();
  }
  bool idle() {
    std::lock_guard lock(download_->mutex);
    return !download_->value.path.has_value();
  }

  testing::DownloadSandbox sandbox_;
  std::shared_ptr<host::App> app_;
  std::shared_ptr<CatalogueDownload> download_ = std::make_shared<CatalogueDownload>();
};

TEST_F(CatalogueInstallTest, ExeRunsThroughCmdWithSlashSAndIsDeleted) {
  // The installer must still be there while it runs.
  sandbox_.fake_program("cmd", 0, "", "[ -f \"$5\" ] || exit 99");
  const std::string path = downloaded("Setup.exe", 12);
  auto answer = install({{"kind", "app"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"exit":0})");
  EXPECT_EQ(sandbox_.argv("cmd"), (std::vector<std::string>{"/C", "start", "", "/wait", path, "/S"}));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(idle());
  EXPECT_EQ(install().error(), "no download in progress");
}

TEST_F(CatalogueInstallTest, MsiRunsThroughMsiexecAndOnlyTheLastSuffixCounts) {
  sandbox_.fake_program("cmd", 0);
  const std::string msi = downloaded("Setup.MSI");
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(sandbox_.argv("cmd"),
            (std::vector<std::string>{"/C", "start", "", "/wait", "msiexec", "/i", msi, "/qn"}));

  const std::string exe = downloaded("setup.msi.exe");
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(sandbox_.argv("cmd"), (std::vector<std::string>{"/C", "start", "", "/wait", exe, "/S"}));
}

TEST_F(CatalogueInstallTest, CommandCarriesNoWindowFlagAndEveryKindGoesThroughCmd) {
  for (std::string name : {"a.exe", "b.appimage", "c.deb", "d.MsI"}) {
    SCOPED_TRACE(name);
    const host::Command command = silent_installer_command("/t/" + name);
    EXPECT_EQ(command.program, "cmd");
    EXPECT_EQ(command.creation_flags, host::CREATE_NO_WINDOW);
  }
}

TEST_F(CatalogueInstallTest, NonZeroExitIsAResultNotAnError) {
  // 1602 on Windows; exit codes are 8 bits here.
  sandbox_.fake_program("cmd", 1602 % 256);
  const std::string path = downloaded("app.exe");
  auto answer = install({{"kind", nullptr}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (Json{{"exit", 1602 % 256}}));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(CatalogueInstallTest, IncompleteDownloadsAreRefusedAndDeleted) {
  sandbox_.fake_program("cmd", 0);
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // gives the path
  };
  const Case cases[] = {
      {"empty download", [&] { return begin("a.exe")->get<std::string>(); }},
      {"announced total differs", [&] { return downloaded("b.exe", 13); }},
      {"file longer than received",
       [&] {
         const std::string path = downloaded("c.exe");
         testing::write_file(path, "MZ installer and more");
         return path;
       }},
      {"file removed by someone else",
       [&] {
         const std::string path = downloaded("d.exe");
         fs::remove(path);
         return path;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.prepare();
    EXPECT_EQ(install().error(), "incomplete download");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(idle());
  }
  EXPECT_FALSE(sandbox_.ran("cmd"));
}

TEST_F(CatalogueInstallTest, CompleteDownloadWithoutTotalIsAccepted) {
  sandbox_.fake_program("cmd", 0);
  downloaded("app.exe");
  EXPECT_TRUE(install().has_value());
}

TEST_F(CatalogueInstallTest, FailedWriteMakesTheInstallRefuse) {
  sandbox_.fake_program("cmd", 0);
  const std::string path = begin("big.exe")->get<std::string>();
  {
    testing::FileSizeLimit limit(100);
    ASSERT_FALSE(chunk(std::string(300, 'x')).has_value());
  }
  EXPECT_EQ(install().error(), "incomplete download");
  EXPECT_FALSE(sandbox_.ran("cmd"));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(CatalogueInstallTest, MissingCmdKeepsTheFileAndEmptiesTheSlot) {
  const std::string path = downloaded("app.exe");
  auto answer = install();
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(idle());
}

TEST_F(CatalogueInstallTest, BeginOfTheRunningInstallerIsRefusedAndOthersAreNot) {
  const fs::path release = sandbox_.root() / "release";
  sandbox_.fake_program("cmd", 0,
                        "", "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done");
  const std::string path = downloaded("app.exe");
  auto running = std::async(std::launch::async, [&] { return install(); });
  // Releases the installer however the test ends, before `running` is waited for.
  std::shared_ptr<void> releaser(nullptr, [&](void*) { testing::write_file(release, ""); });
  ASSERT_TRUE(sandbox_.wait_until_ran("cmd"));

  EXPECT_EQ(begin("APP.exe").has_value(), true) << "another name is another file";
  auto refused = begin("app.exe");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "install in progress");
  EXPECT_EQ(testing::read_file(path), "MZ installer") << "the running installer is untouched";

  releaser.reset();
  auto answer = running.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(begin("app.exe").has_value()) << "free again once the install is over";
}

TEST_F(CatalogueInstallTest, InstallDeletesOnlyTheFileItChecked) {
  // The installer replaces its own file, as self-updating installers do.
  sandbox_.fake_program("cmd", 0, "", "printf new > \"$5.new\"; mv \"$5.new\" \"$5\"");
  const std::string path = downloaded("app.exe");
  ASSERT_TRUE(install().has_value());
  EXPECT_EQ(testing::read_file(path), "new");
}

}  // namespace
}  // namespace lumora::tolvar
