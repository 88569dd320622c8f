// Drill: a shell killed while it holds the device lock in the middle of a
// sign-out. Its lock is left behind; the stored record must stay whole, other
// shells wait it out ("busy") while it is fresh, and once it is 20 s old the
// next sign-out takes it over and finishes the job.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/net/signin_folder.h"
#include "tests/shared-signin/support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::shared_signin;
using namespace lumora::test;

const std::string kUser = "u_drill_killed_holder";
const std::string kToken = "rt_drill_killed_holder_token_7f3e";

// Started again as a child: one sign-out everywhere against the service, the
// outcome's word on standard output.
const int g_child = [] {
  const char* service = std::getenv("DRILL_CHILD_SERVICE");
  if (service == nullptr) return 0;
  SigninContext context{SharedVault{service, "shared"}, std::getenv("DRILL_CHILD_DIR"), 3000ms, {}};
  context.client.origin = std::getenv("DRILL_CHILD_ORIGIN");
  context.client.ca_file = std::getenv("DRILL_CHILD_CA");
  const auto outcome = sign_out_everywhere(context);
  std::printf("%s\n", outcome ? (*outcome ? "true" : "false") : outcome.error().word().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}();

TEST(KilledHolderDrill, RecordStaysWholeAndTheStaleLockIsTakenOverAfter20s) {
  LUMORA_REQUIRE_KEYRING();
  TestService service;
  TempDir dir;
  const fs::path folder = dir / "pelko-signin-drill";
  const std::string entry = unique_credential_service();
  add_refresh_token(service, kUser, kToken);
  const std::string stored = SharedRecord{1, kUser, kToken, 1}.to_json();
  keyring_store(entry, stored);

  // The logout hangs, so the first shell is killed while it holds the lock
  // with the record read and nothing yet cleared.
  service.set_state([&] {
    json state = service.state();
    state["endpoints"]["/api/auth/logout"] = {{"delay", 60}};
    return state;
  }());
  ChildSpec spec{{self_exe()},
                 {{"DRILL_CHILD_SERVICE", entry},
                  {"DRILL_CHILD_DIR", folder.string()},
                  {"DRILL_CHILD_ORIGIN", service.origin()},
                  {"DRILL_CHILD_CA", service.ca_file().string()}}};
  const pid_t holder = start_child(spec, dir / "holder.out", dir / "holder.err");
  for (int i = 0; i < 2000 && service.requests_to("/api/auth/logout").empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(service.requests_to("/api/auth/logout").size(), 1u) << read_file(dir / "holder.err");
  ::kill(holder, SIGKILL);
  EXPECT_EQ(wait_child(holder, 10s), -1);
  ASSERT_TRUE(fs::exists(folder / "device.lock"));
  EXPECT_EQ(keyring_lookup(entry), stored) << "the killed holder changed the record";
  EXPECT_EQ(read_signed_out_at(folder), 0);

  // The service answers again; a fresh dead lock still keeps the next shell out.
  service.set_state([&] {
    json state = service.state();
    state.erase("endpoints");
    return state;
  }());
  ChildResult next = run_child(spec);
  EXPECT_EQ(next.out, "busy\n") << next.err;
  EXPECT_EQ(keyring_lookup(entry), stored);
  EXPECT_EQ(service.requests_to("/api/auth/logout").size(), 1u);

  // 20 s later (the lock's time moved back instead of waiting) it is taken over.
  set_age(folder / "device.lock", 21s);
  next = run_child(spec);
  EXPECT_EQ(next.out, "true\n") << next.err;
  EXPECT_EQ(keyring_lookup(entry), std::nullopt);
  EXPECT_GT(read_signed_out_at(folder), 0);
  EXPECT_FALSE(fs::exists(folder / "device.lock"));
  EXPECT_FALSE(service.state()["refresh_tokens"].contains(kToken));

  // Nothing secret reached either shell's log.
  for (const std::string& log : {read_file(dir / "holder.err"), next.err, next.out}) {
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_EQ(log.find(kUser), std::string::npos);
  }
}

}  // namespace
