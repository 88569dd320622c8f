// The start address of "main" against the local test service and a real
// Secret Service entry: the hand-off when the record can be refreshed, else
// the panel with one reason word in the log.
#include "src/signin/startup_signin.h"

#include <gtest/gtest.h>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/url/handoff.h"
#include "src/signin/signed_out_seen.h"
#include "tests/signin/signin_support.h"

namespace {

using namespace lumora::test;
using namespace std::chrono_literals;
using lumora::shared_signin::DeviceLock;
using lumora::signin::last_seen_signed_out_at;
using lumora::signin::resolve_start_url;

const std::string kPanel = "https://127.0.0.1/app/lumora?standalone=1&sv=1.1.0.10";
const std::string kUser = "u_start_ana_12";
const std::string kToken = "rt_start_refresh_token_0007";

// Outside the first test, each case starts from a state that would give the hand-off (a stored
// record, a token the service accepts, a sign-out marker in the folder) and then breaks one part
// of it.
class StartupSignin : public SigninTest {
 protected:
  void SetUp() override {
    SigninTest::SetUp();
    // A skip in the base set-up returns only from that function, so without this check the steps
    // below would run without what it prepares.
    if (IsSkipped()) return;
    store_record(kUser, kToken);
    change_state([](json& s) { s["refresh_tokens"][kToken] = kUser; });
    // The marker differs from the 0 stored below, so reading 1700000000123 back shows that the
    // start itself took it from the folder.
    write_file(dir / "signed-out-at", "1700000000123\n");
    last_seen_signed_out_at().store(0);
  }

  // Runs the start-up sign-in and returns its log.
  std::string start(std::string& start_url) {
    // The capture must exist before the call, or the log line would be missed.
    StderrCapture log;
    start_url = resolve_start_url(kPanel);
    return log.text();
  }
};

TEST_F(StartupSignin, ARefreshableRecordGivesTheHandOff) {
  std::string url;
  const std::string log = start(url);
  EXPECT_EQ(log, "[pelko-signin] start: shared session \u2192 ticket hand-off\n");
  const json state = service.state();
  ASSERT_EQ(state["tickets"].size(), 1u);
  const std::string ticket = state["tickets"].begin().key();
  // The panel's path and query travel in `next` without the origin. They are percent-encoded, so
  // `&sv=` becomes `%26sv%3D` and does not end the parameter.
  EXPECT_EQ(url, service.origin() + "/api/sso/session?ticket=" + lumora::shared_signin::url_encode(ticket) +
                     "&next=%2Fapp%2Flumora%3Fstandalone%3D1%26sv%3D1.1.0.10");
  // The refreshed token is stored for every shell; the old one is spent.
  auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, kUser);
  EXPECT_NE(record->refresh_token, kToken);
  EXPECT_TRUE(state["refresh_tokens"].contains(record->refresh_token));
  EXPECT_EQ(last_seen_signed_out_at().load(), 1700000000123);
  EXPECT_FALSE(fs::exists(lock_file()));
  expect_no_secret_in(log, service_secrets(service));
}

enum class Kept { Unchanged, Removed, Refreshed };

struct FallbackCase {
  const char* what;
  const char* path;
  json knob;
  const char* word;
  Kept record;
};

// A 401 or 403 removes the record, while a 500, a dropped connection or an unusable reply leaves
// one in place. When the ticket call fails with 500, the refresh has already spent the old token,
// so the record must hold the new one.
const FallbackCase kFallbacks[] = {
    {"refresh answered 401", "/api/auth/refresh", {{"status", 401}}, "refused", Kept::Removed},
    {"refresh answered 500", "/api/auth/refresh", {{"status", 500}}, "offline", Kept::Unchanged},
    {"refresh not reachable", "/api/auth/refresh", {{"drop", true}}, "offline", Kept::Unchanged},
    {"refresh reply without refreshToken", "/api/auth/refresh", {{"json", {{"token", "at_x"}}}}, "offline",
     Kept::Unchanged},
    {"refresh token of 10 bytes", "/api/auth/refresh",
     {{"json", {{"token", "at_x"}, {"refreshToken", "rt_short_0"}}}}, "no-vault", Kept::Unchanged},
    {"ticket answered 403", "/api/sso/ticket", {{"status", 403}}, "refused", Kept::Removed},
    {"ticket answered 500", "/api/sso/ticket", {{"status", 500}}, "offline", Kept::Refreshed},
};

TEST_F(StartupSignin, EveryFailureOpensThePanelWithItsReason) {
  for (const auto& c : kFallbacks) {
    SCOPED_TRACE(c.what);
    // An earlier case may have removed the record or replaced its token, so each round stores it
    // again. Assigning a whole new `endpoints` object also drops the previous case's knob.
    store_record(kUser, kToken);
    change_state([&](json& s) {
      s["refresh_tokens"][kToken] = kUser;
      s["endpoints"] = json::object({{c.path, c.knob}});
    });
    std::string url;
    const std::string log = start(url);
    EXPECT_EQ(url, kPanel);
    EXPECT_EQ(log, std::string("[pelko-signin] start: own sign-in (") + c.word + ")\n");
    auto record = stored();
    switch (c.record) {
      case Kept::Removed:
        EXPECT_FALSE(record.has_value());
        break;
      case Kept::Unchanged:
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->refresh_token, kToken);
        break;
      case Kept::Refreshed:
        ASSERT_TRUE(record.has_value());
        EXPECT_NE(record->refresh_token, kToken);
        break;
    }
    EXPECT_FALSE(fs::exists(lock_file()));
    expect_no_secret_in(log, service_secrets(service));
  }
}

TEST_F(StartupSignin, NoRecordMeansOwnSignIn) {
  ASSERT_TRUE(vault().clear());
  std::string url;
  EXPECT_EQ(start(url), "[pelko-signin] start: own sign-in (no-record)\n");
  EXPECT_EQ(url, kPanel);
  // The missing record has to be noticed before any call goes out.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(StartupSignin, AHeldLockIsBusyButTheMarkerIsStillSeen) {
  // `held` keeps the lock until the test ends, so the start finds it taken. The marker still has
  // to be read, but no request may be sent.
  auto held = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(held.has_value());
  std::string url;
  EXPECT_EQ(start(url), "[pelko-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(url, kPanel);
  EXPECT_EQ(last_seen_signed_out_at().load(), 1700000000123);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(StartupSignin, SwitchedOffTouchesNothing) {
  ::setenv("PELKO_SHARED_SIGNIN", "0", 1);
  const fs::path folder = dir / "not-made";
  ::setenv("PELKO_SIGNIN_DIR", folder.c_str(), 1);
  // 7 is neither the 0 of the set-up nor the marker's number, so finding it again shows that the
  // value was left alone.
  last_seen_signed_out_at().store(7);
  std::string url;
  EXPECT_EQ(start(url), "[pelko-signin] start: off\n");
  EXPECT_EQ(url, kPanel);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(last_seen_signed_out_at().load(), 7);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
