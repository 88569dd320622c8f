// The blocking bodies of mint, share and forget against the local test
// service and a real Secret Service entry.
#include "src/signin/signin_tasks.h"

#include <gtest/gtest.h>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/signin_folder.h"
#include "tests/signin/signin_support.h"

namespace {

using namespace lumora::test;
using namespace std::chrono_literals;
using lumora::shared_signin::DeviceLock;
using lumora::shared_signin::read_signed_out_at;
using lumora::signin::signin_adopt_task;
using lumora::signin::signin_forget_task;
using lumora::signin::signin_mint_task;

const std::string kUser = "u_task_ana_31";
const std::string kAccess = "at_task_access_token_0042";
const std::string kTicket = "tk_task_ticket_of_the_page_77";
const std::string kOldUser = "u_task_old_9";
const std::string kOldToken = "rt_task_old_refresh_token_55";

class SigninTasks : public SigninTest {
 protected:
  void SetUp() override {
    SigninTest::SetUp();
    if (IsSkipped()) return;
    change_state([](json& s) {
      s["access_tokens"][kAccess] = kUser;
      s["tickets"][kTicket] = kUser;
    });
    store_record(kOldUser, kOldToken);
  }

  void expect_old_record_kept() {
    auto record = stored();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->user_id, kOldUser);
    EXPECT_EQ(record->refresh_token, kOldToken);
  }

  // The user's refresh token that the service issued last.
  std::string issued_refresh_token() const {
    const json state = service.state();
    std::string last;
    for (const auto& item : state["refresh_tokens"].items()) {
      if (item.value() == kUser) last = item.key();
    }
    return last;
  }
};

TEST_F(SigninTasks, MintWritesTheSessionOfTheAccessToken) {
  StderrCapture log;
  ASSERT_TRUE(signin_mint_task(dir.path(), kAccess).has_value());
  auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, kUser);
  EXPECT_EQ(record->refresh_token, issued_refresh_token());
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(service.requests_to("/api/sso/ticket")[0]["authorization"], "Bearer " + kAccess);
  EXPECT_EQ(log.text(), "[pelko-signin] mint: shared record written\n");
  expect_no_secret_in(log.text(), service_secrets(service));
}

TEST_F(SigninTasks, AdoptWritesTheSessionOfTheTicketWithoutMinting) {
  StderrCapture log;
  ASSERT_TRUE(signin_adopt_task(dir.path(), kTicket).has_value());
  auto record = stored();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->user_id, kUser);
  EXPECT_TRUE(service.requests_to("/api/sso/ticket").empty());
  EXPECT_EQ(log.text(), "[pelko-signin] adopt: shared record written\n");
  expect_no_secret_in(log.text(), service_secrets(service));
}

struct FailureCase {
  const char* what;
  bool mint;         // else adopt
  const char* path;  // the endpoint given the knob, or none
  json knob;
  std::string value;  // the page's access token or ticket
  const char* word;
  bool sends_nothing = false;
};

const std::string kLongUser(65, 'u');

const FailureCase kFailures[] = {
    {"ticket call answered 403", true, "/api/sso/ticket", {{"status", 403}}, kAccess, "refused"},
    {"unknown access token", true, nullptr, {}, "at_not_known_to_the_service", "refused"},
    {"ticket of 15 bytes", true, "/api/sso/ticket", {{"json", {{"ticket", "tk_0123456789ab"}}}}, kAccess,
     "bad-reply"},
    {"client session answered 500", true, "/api/sso/client-session", {{"status", 500}}, kAccess,
     "unavailable"},
    {"client session without refreshToken", true, "/api/sso/client-session",
     {{"json", {{"user", {{"id", kUser}}}, {"token", "at_x"}}}}, kAccess, "bad-reply"},
    {"user id of 65 characters", true, "/api/sso/client-session",
     {{"json", {{"user", {{"id", kLongUser}}}, {"token", "at_x"}, {"refreshToken", "rt_long_enough_token_1"}}}},
     kAccess, "no-vault"},
    {"used ticket", false, nullptr, {}, "tk_used_or_never_issued_1", "refused"},
    {"client session unreachable", false, "/api/sso/client-session", {{"drop", true}}, kTicket,
     "unavailable"},
    {"blank access token", true, nullptr, {}, " \t\u00a0", "bad-token", true},
    {"blank ticket", false, nullptr, {}, "\n ", "bad-ticket", true},
};

TEST_F(SigninTasks, EveryFailureIsOneWordAndKeepsTheOldRecord) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.what);
    change_state([&](json& s) {
      s["endpoints"] = json::object();
      if (c.path) s["endpoints"][c.path] = c.knob;
    });
    const auto before = service.requests().size();
    StderrCapture log;
    auto outcome = c.mint ? signin_mint_task(dir.path(), c.value) : signin_adopt_task(dir.path(), c.value);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().word(), c.word);
    EXPECT_EQ(log.text(), std::string("[pelko-signin] ") + (c.mint ? "mint: " : "adopt: ") + c.word + "\n");
    expect_old_record_kept();
    EXPECT_FALSE(fs::exists(lock_file()));
    if (c.sends_nothing) EXPECT_EQ(service.requests().size(), before);
  }
}

TEST_F(SigninTasks, TheAccessTokenGoesOutExactlyAsThePageGaveIt) {
  auto outcome = signin_mint_task(dir.path(), " " + kAccess);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().word(), "refused");
  EXPECT_EQ(service.requests_to("/api/sso/ticket")[0]["authorization"], "Bearer  " + kAccess);
}

TEST_F(SigninTasks, AHeldLockIsBusyAndNothingIsSent) {
  auto held = DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(held.has_value());
  for (bool mint : {true, false}) {
    auto outcome = mint ? signin_mint_task(dir.path(), kAccess) : signin_adopt_task(dir.path(), kTicket);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().word(), "busy");
  }
  auto forgot = signin_forget_task(dir.path());
  ASSERT_FALSE(forgot.has_value());
  EXPECT_EQ(forgot.error().word(), "busy");
  EXPECT_TRUE(service.requests().empty());
  expect_old_record_kept();
}

TEST_F(SigninTasks, ForgetSignsOutEverywhereAndMovesTheMarker) {
  change_state([](json& s) { s["refresh_tokens"][kOldToken] = kOldUser; });
  {
    StderrCapture log;
    auto forgot = signin_forget_task(dir.path());
    ASSERT_TRUE(forgot.has_value());
    EXPECT_TRUE(*forgot);
    EXPECT_EQ(log.text(), "[pelko-signin] forget: record removed\n");
  }
  EXPECT_FALSE(stored().has_value());
  const auto logout = service.requests_to("/api/auth/logout");
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_EQ(logout[0]["body"], R"({"everywhere":true,"refreshToken":")" + kOldToken + R"("})");
  const std::int64_t first = read_signed_out_at(dir.path());
  EXPECT_GT(first, 0);

  // Nothing stored: false, no logout, and the marker still moves on.
  StderrCapture log;
  auto again = signin_forget_task(dir.path());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(log.text(), "[pelko-signin] forget: no record\n");
  EXPECT_EQ(service.requests_to("/api/auth/logout").size(), 1u);
  EXPECT_GT(read_signed_out_at(dir.path()), first);
}

}  // namespace
