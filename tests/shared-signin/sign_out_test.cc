/*
 * Drives sign-out everywhere with a keyring entry, a temporary folder and a local test service,
 * then checks what each holds afterwards. A normal run sends the logout, clears the entry, moves
 * the signed-out-at marker forward and leaves no device lock behind. A held lock or an unreachable
 * keyring stops the run before it changes anything, with the words busy and no-vault. Tests that
 * need another environment or the output of a whole process start this binary again as a child,
 * which signs out once and prints the outcome.
 */
#include "shared-signin/src/net/sign_out.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/signin_folder.h"
#include "tests/shared-signin/support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::shared_signin;
using namespace lumora::test;

const std::string kToken = "rt_stored_refresh_token_0123";

// Started again as a child: sign out everywhere with the entry and folder
// given, print the outcome's word; with SIGNIN_FLOW, first sign in through
// the service as a shell would.
const int g_child = [] {
  // This runs during static initialisation, before main, so a child never gets to the tests.
  // Without the variable it returns at once and the tests start as usual.
  const char* service = std::getenv("SIGNOUT_CHILD_SERVICE");
  if (service == nullptr) return 0;
  SigninContext context{SharedVault{service, "shared"}, std::getenv("SIGNOUT_CHILD_DIR"), 3000ms, {}};
  if (const char* origin = std::getenv("SIGNOUT_CHILD_ORIGIN")) {
    context.client.origin = origin;
    context.client.ca_file = std::getenv("SIGNOUT_CHILD_CA");
  }
  // Takes the access token through ticket, session and refresh, so that the secrets of each step
  // have passed through this process before its output is searched.
  if (const char* access = std::getenv("SIGNIN_FLOW")) {
    const auto ticket = mint_ticket(context.client, access);
    const auto session = client_session(context.client, ticket.value());
    const auto record = SharedRecord::create(session->user_id, session->refresh_token);
    (void)context.vault.store(record->to_json());
    const auto refreshed = refresh_session(context.client, record->refresh_token);
    (void)context.vault.store(SharedRecord::create(record->user_id, refreshed->refresh_token)->to_json());
  }
  const auto outcome = sign_out_everywhere(context);
  // The word is true when a valid record was found, false when there was none, and otherwise the
  // error's own word.
  std::printf("%s\n", outcome ? (*outcome ? "true" : "false") : outcome.error().word().c_str());
  // _Exit need not flush stdio buffers, so without this the parent could read an empty output.
  std::fflush(stdout);
  std::_Exit(0);
}();

// Members are built in the order written, and context uses both dir and service, so it has to stay
// last. The folder inside dir is only named here, not created.
struct Fixture {
  TestService service;
  TempDir dir;
  SigninContext context{SharedVault{unique_credential_service(), "shared"}, dir / "pelko-signin-t", 3000ms,
                        service.client()};
};

TEST(SignOutEverywhere, StoredRecordIsRevokedClearedAndTheMarkerMoves) {
  LUMORA_REQUIRE_KEYRING();
  Fixture f;
  add_refresh_token(f.service, "u_1", kToken);
  ASSERT_TRUE(f.context.vault.store(SharedRecord{1, "u_1", kToken, 1}.to_json()));
  // Taken before the call and compared with "at least", since a sign-out within the same
  // millisecond gives an equal value.
  const std::int64_t before = now_millis();

  const auto outcome = sign_out_everywhere(f.context);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  const auto logouts = f.service.requests_to("/api/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0]["body"], R"({"everywhere":true,"refreshToken":")" + kToken + R"("})");
  EXPECT_FALSE(f.service.state()["refresh_tokens"].contains(kToken));
  EXPECT_EQ(keyring_lookup(f.context.vault.service), std::nullopt);
  EXPECT_GE(read_signed_out_at(f.context.dir), before);
  EXPECT_EQ(read_file(f.context.dir / "signed-out-at"), std::to_string(read_signed_out_at(f.context.dir)) + "\n");
  EXPECT_FALSE(std::filesystem::exists(f.context.dir / "device.lock"));
}

// A record of version 2 or plain garbage counts like no entry: there is no token to send and the
// result is false. The unusable text is still removed from the keyring.
TEST(SignOutEverywhere, WithoutAValidRecordNothingIsSentButTheMarkerMoves) {
  LUMORA_REQUIRE_KEYRING();
  const std::optional<std::string> stored[] = {
      std::nullopt,
      R"({"v":2,"user_id":"u_1","refresh_token":")" + kToken + R"("})",
      "garbage",
  };
  for (const auto& text : stored) {
    SCOPED_TRACE(text.value_or("(no entry)"));
    // Each row needs a fresh fixture: a marker left by the row before would already satisfy the
    // last check.
    Fixture f;
    if (text) keyring_store(f.context.vault.service, *text);
    const auto outcome = sign_out_everywhere(f.context);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(f.service.requests().empty());
    EXPECT_EQ(keyring_lookup(f.context.vault.service), std::nullopt);
    EXPECT_GT(read_signed_out_at(f.context.dir), 0);
  }
}

// A failed logout does not hold up the local part: the entry is cleared and the marker moves. So
// true says that a record was found, not that the service revoked its token.
TEST(SignOutEverywhere, UnreachableServiceStillSignsOut) {
  LUMORA_REQUIRE_KEYRING();
  Fixture f;
  f.context.client.ca_file.clear();  // the service cannot be trusted: the logout fails
  ASSERT_TRUE(f.context.vault.store(SharedRecord{1, "u_1", kToken, 1}.to_json()));
  const auto outcome = sign_out_everywhere(f.context);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(keyring_lookup(f.context.vault.service), std::nullopt);
  EXPECT_GT(read_signed_out_at(f.context.dir), 0);
}

// A marker ahead of the clock is raised by one instead of falling back to the current time: one
// set an hour ahead becomes future + 1. The largest 64-bit number cannot grow, so it stays as it
// is and does not wrap to a negative one.
TEST(SignOutEverywhere, MarkerAlwaysGrows) {
  LUMORA_REQUIRE_KEYRING();
  const std::int64_t future = now_millis() + 3'600'000;
  const std::pair<std::string, std::int64_t> cases[] = {
      {std::to_string(future) + "\n", future + 1},
      {"9223372036854775807\n", 9223372036854775807},
  };
  for (const auto& [marker, expected] : cases) {
    SCOPED_TRACE(marker);
    Fixture f;
    std::filesystem::create_directories(f.context.dir);
    write_file(f.context.dir / "signed-out-at", marker);
    ASSERT_TRUE(sign_out_everywhere(f.context));
    EXPECT_EQ(read_signed_out_at(f.context.dir), expected);
  }
}

TEST(SignOutEverywhere, LockHeldElsewhereIsBusyAndChangesNothing) {
  LUMORA_REQUIRE_KEYRING();
  Fixture f;
  ASSERT_TRUE(f.context.vault.store(SharedRecord{1, "u_1", kToken, 1}.to_json()));
  // The variable keeps the lock while the sign-out runs. Zero waiting time is enough, as nobody
  // else uses this folder.
  auto held = DeviceLock::acquire(f.context.dir, 0ms);
  ASSERT_TRUE(held);
  const auto outcome = sign_out_everywhere(f.context);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().word(), "busy");
  EXPECT_TRUE(f.service.requests().empty());
  EXPECT_TRUE(keyring_lookup(f.context.vault.service).has_value());
  // A folder without a marker reads as 0.
  EXPECT_EQ(read_signed_out_at(f.context.dir), 0);
  // The refused sign-out left the entry in the keyring, so the test removes it itself.
  ASSERT_TRUE(f.context.vault.clear());

  // A folder that cannot be made is "busy" too.
  f.context.dir = f.dir / "file" / "sub";
  // A plain file now stands where the parent folder would be, so "file/sub" cannot be created.
  write_file(f.dir / "file", "x");
  EXPECT_EQ(sign_out_everywhere(f.context).error().word(), "busy");
}

// Without these variables the child cannot find the session bus, and so no keyring. The folder
// exists, which means that a missing marker and lock file are the result of the sign-out itself.
TEST(SignOutEverywhere, UnreachableStoreIsNoVaultAndChangesNothing) {
  TempDir dir;
  const ChildResult r = run_child({{self_exe()},
                                   {{"SIGNOUT_CHILD_SERVICE", unique_credential_service()},
                                    {"SIGNOUT_CHILD_DIR", dir.path().string()}},
                                   {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}});
  EXPECT_EQ(r.out, "no-vault\n") << r.err;
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
}

TEST(SignOutEverywhere, LockedKeyringIsNoVaultAndKeepsTheRecord) {
  LUMORA_REQUIRE_KEYRING();
  TempDir dir;
  const std::string record = SharedRecord{1, "u_1", kToken, 1}.to_json();
  // The script stores a record, locks the collection and only then starts the sign-out. It runs in
  // a private session so that the keyring of the calling session is not the one being locked.
  // Because of set -e, a failed store or lock shows up in the exit code and is not mistaken for
  // no-vault.
  write_file(dir / "script", std::string(R"(set -e
printf %s "$RECORD" | secret-tool store --label=test service "$SERVICE" username shared
)") + kLockDefaultCollection + R"(
SIGNOUT_CHILD_SERVICE="$SERVICE" SIGNOUT_CHILD_DIR="$FOLDER" "$SELF" > "$OUT"
)");
  ChildSpec spec = in_private_session({"bash", (dir / "script").string()});
  spec.set_env = {{"SERVICE", unique_credential_service()}, {"RECORD", record}, {"SELF", self_exe()},
                  {"FOLDER", (dir / "signin").string()}, {"OUT", (dir / "out").string()}};
  const ChildResult r = run_child(spec);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The child's word goes to its own file, since r.out would also carry whatever else the script
  // prints.
  EXPECT_EQ(read_file(dir / "out"), "no-vault\n");
  EXPECT_EQ(read_signed_out_at(dir / "signin"), 0);
}

TEST(SignOutEverywhere, NoTokenTicketOrUserIdInTheOutput) {
  LUMORA_REQUIRE_KEYRING();
  TestService service;
  // The child can mint a ticket only if the service knows this access token beforehand.
  json state = service.state();
  state["access_tokens"]["at_first_access_token_0001"] = "user_secret_id_42";
  service.set_state(state);
  TempDir dir;
  const ChildResult r = run_child({{self_exe()},
                                   {{"SIGNOUT_CHILD_SERVICE", unique_credential_service()},
                                    {"SIGNOUT_CHILD_DIR", dir.path().string()},
                                    {"SIGNOUT_CHILD_ORIGIN", service.origin()},
                                    {"SIGNOUT_CHILD_CA", service.ca_file().string()},
                                    {"SIGNIN_FLOW", "at_first_access_token_0001"}}});
  ASSERT_EQ(r.out, "true\n") << r.err;
  state = service.state();
  std::vector<std::string> secrets = {"user_secret_id_42"};
  // In these two objects the tokens are the keys and the users the values, while issued tickets
  // and revoked tokens are plain lists. The revoked ones are needed too, because the sign-out
  // takes the stored token out of refresh_tokens.
  for (const char* key : {"access_tokens", "refresh_tokens"}) {
    for (const auto& [token, user] : state[key].items()) secrets.push_back(token);
  }
  for (const auto& ticket : state["tickets_issued"]) secrets.push_back(ticket);
  for (const auto& token : state["revoked"]) secrets.push_back(token);
  // Guards against a hollow pass: with empty lists the loop below would search for almost nothing.
  ASSERT_GE(secrets.size(), 5u);
  for (const auto& secret : secrets) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
