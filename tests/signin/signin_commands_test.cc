// The sign-in commands through the host's reply path: forget (no guard) on
// the blocking pool, and the guarded commands refusing a call without a
// window before they touch anything. The panel page itself drives them end
// to end.
#include <gtest/gtest.h>

#include <optional>

#include "host/testing.h"
#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/signin_folder.h"
#include "src/signin/signin_commands.h"
#include "tests/signin/signin_support.h"

namespace {

using namespace lumora::test;
using namespace std::chrono_literals;
using lumora::Json;
namespace host = lumora::host;
namespace commands = lumora::commands;
namespace signin = lumora::signin;

// Calls a command body and returns its one answer (given later when the
// body continues from blocking work).
host::Result<Json> call(commands::Body body, Json args = Json::object()) {
  auto answers = host::answers_when_done(body, "cmd", std::move(args));
  EXPECT_EQ(answers.size(), 1u);
  if (answers.empty()) return host::fail("no answer");
  return answers.front();
}

class SigninCommands : public SigninTest {};

TEST_F(SigninCommands, ForgetRemovesTheRecordFromAnyCaller) {
  store_record("u_cmd_ana_1", "rt_cmd_refresh_token_0001");
  auto answer = call(signin::pelko_signin_forget);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(true));
  EXPECT_FALSE(stored().has_value());
  EXPECT_GT(lumora::shared_signin::read_signed_out_at(dir.path()), 0);

  answer = call(signin::pelko_signin_forget);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(false));
}

TEST_F(SigninCommands, ForgetAnswersBusyWhileAnotherShellHoldsTheLock) {
  store_record("u_cmd_ana_1", "rt_cmd_refresh_token_0001");
  auto held = lumora::shared_signin::DeviceLock::acquire(dir.path(), 0ms);
  ASSERT_TRUE(held.has_value());
  auto answer = call(signin::pelko_signin_forget);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "busy");
  EXPECT_TRUE(stored().has_value());
}

TEST_F(SigninCommands, ForgetSwitchedOffTouchesNothing) {
  store_record("u_cmd_ana_1", "rt_cmd_refresh_token_0001");
  ::setenv("PELKO_SHARED_SIGNIN", " 0 ", 1);
  auto answer = call(signin::pelko_signin_forget);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(false));
  EXPECT_TRUE(stored().has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SigninCommands, GuardedCommandsNeedTheCallingWindow) {
  store_record("u_cmd_ana_1", "rt_cmd_refresh_token_0001");
  const struct {
    const char* what;
    commands::Body body;
    Json args;
  } cases[] = {
      {"mint", signin::pelko_signin_mint, {{"access", "at_cmd_access"}}},
      {"share", signin::pelko_signin_share, {{"ticket", "tk_cmd_ticket_0000001"}}},
      {"state", signin::pelko_signin_state, Json::object()},
      {"forget here", signin::pelko_signin_forget_here, Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = call(c.body, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), host::calling_window(host::make_invoke("x", Json::object(), {})).error());
  }
  EXPECT_TRUE(stored().has_value());
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
