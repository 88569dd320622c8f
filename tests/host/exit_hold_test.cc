#include "host/exit_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumora::host {
namespace {

using namespace std::chrono_literals;

// Exit state is process-wide and one-way, so one case walks the whole exit.
TEST(ExitHold, ExitWaitsForHeldWorkAndDropsWhatIsLeft) {
  std::atomic<bool> finished{false}, released_dropped{false}, stuck_dropped{false},
      download_dropped{false}, early_dropped{false};

  { ExitHold early = hold_exit("early", [&] { early_dropped = true; }); }  // over before exit

  ExitHold finishing = hold_exit("a sign-out", [&] { released_dropped = true; });
  std::thread worker([&, hold = std::move(finishing)]() mutable {
    std::this_thread::sleep_for(300ms);
    finished = true;
    hold.release();
  });
  ExitHold stuck = hold_exit("an installer", [&] { stuck_dropped = true; });
  ExitHold download = drop_at_exit("a download", [&] { download_dropped = true; });

  EXPECT_FALSE(exit_started());
  // The stuck hold keeps exit waiting until the bound; the worker ends first.
  finish_exit_work(1500ms);
  EXPECT_TRUE(exit_started());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(released_dropped);
  EXPECT_FALSE(early_dropped);
  EXPECT_TRUE(stuck_dropped);
  EXPECT_TRUE(download_dropped);
  worker.join();

  // Releasing a hold after exit took it over is harmless.
  stuck.release();
  download.release();
}

TEST(ExitHold, MovedHoldIsReleasedOnce) {
  ExitHold a = hold_exit("moved");
  ExitHold b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  b = ExitHold();
  EXPECT_FALSE(b);
}

}  // namespace
}  // namespace lumora::host
