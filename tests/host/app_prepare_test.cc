// The start-up work handed to the host as `prepare` runs off the main thread
// while the host makes its web context, and is done before setup runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/host.h"
#include "tests/host/forked_app.h"

namespace {

std::atomic<bool> prepared{false};
std::atomic<bool> prepared_on_main{true};

TEST(AppPrepare, RunsOffTheMainThreadAndEndsBeforeSetup) {
  lumora::testing_support::run_app_in_child(
      "prepare",
      [](lumora::host::App& app) -> lumora::host::Status {
        EXPECT_TRUE(prepared.load()) << "setup ran before prepare had returned";
        EXPECT_FALSE(prepared_on_main.load());
        lumora::host::exit_app(app, ::testing::Test::HasFailure() ? 1 : 0);
        return {};
      },
      [] {
        prepared_on_main = lumora::host::on_main_thread();
        // Slower than the web context: setup must still wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        prepared = true;
      });
}

}  // namespace
