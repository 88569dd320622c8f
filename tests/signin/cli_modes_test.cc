/*
 * Checks the command-line modes `--pelko-signin-state` and `--pelko-signout` from outside: their
 * output and exit code, and what they leave in the keyring, at the service and in the sign-in
 * folder. Many tests start this binary again with CLI_ARGS set, so that g_child runs the modes
 * before the test runner and exits. Cli gives such a test its own service, folder and keyring
 * entry. The last group runs the built program, whose entry is fixed by the build, and therefore
 * takes turns through a file lock.
 */
#include "src/signin/cli_modes.h"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "build_settings.h"
#include "shared-signin/src/net/device_lock.h"
#include "shared-signin/src/net/record.h"
#include "shared-signin/src/net/signin_folder.h"
#include "shared-signin/src/net/vault.h"
#include "tests/shared-signin/support.h"

namespace {

using namespace std::chrono_literals;
using namespace lumora::test;
using lumora::shared_signin::DeviceLock;
using lumora::shared_signin::read_signed_out_at;
using lumora::shared_signin::SharedRecord;

const std::string kUser = "cli_user_7";
const std::string kToken = "rt_cli_refresh_token_000111";
// Built from the two strings above, so it must stay below them. The tests compare the keyring with
// this exact text.
const std::string kRecord = SharedRecord{1, kUser, kToken, 1}.to_json();

// Started again as a child: the modes with the arguments of CLI_ARGS (split
// at "|"), pointed at the test's service and entry. "returned" when neither
// mode took the arguments.
const int g_child = [] {
  const char* args = std::getenv("CLI_ARGS");
  if (args == nullptr) return 0;
  std::vector<std::string> list;
  std::string part;
  // The end of the text closes a part just as "|" does, so "a|b" gives "a" and "b", and an empty
  // text gives one empty argument. Blanks are kept, which the test of inexact switches relies on.
  for (const char* p = args;; ++p) {
    if (*p == '|' || *p == '\0') {
      list.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  auto settings = lumora::shared_signin::default_signin_settings();
  // CLI_SERVICE must be set whenever CLI_ARGS is. The origin and the CA are optional and keep
  // their defaults when absent.
  settings.credential_service = std::getenv("CLI_SERVICE");
  if (const char* origin = std::getenv("CLI_ORIGIN")) settings.service_origin = origin;
  if (const char* ca = std::getenv("CLI_CA")) settings.ca_file = ca;
  lumora::shared_signin::set_signin_settings(settings);
  // The settings have to be in place before this call, because a recognised mode ends the process
  // inside it.
  lumora::signin::run_signin_cli_modes(list);
  std::printf("returned\n");
  std::fflush(stdout);
  // 3 tells "not recognised" apart from the codes the tests expect of the modes, 0 for done and 2
  // for a failed sign-out.
  std::_Exit(3);
}();

// The surroundings of one test. Nothing in it is shared with another instance, so an empty request
// log or a missing folder says something about this run alone.
struct Cli {
  TestService service;
  TempDir dir;
  std::string credential_service = unique_credential_service();
  lumora::shared_signin::SharedVault vault() const { return {credential_service, "shared"}; }

  // Without the bus, XDG_RUNTIME_DIR is removed too, since a client could otherwise find the bus
  // socket in that folder.
  ChildResult run(const std::string& args, bool with_bus = true) const {
    ChildSpec spec = child(args);
    if (!with_bus) spec.unset_env.insert(spec.unset_env.end(), {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"});
    return run_child(spec);
  }
  // The folder `signin` is named here but not created, so its later existence shows whether a mode
  // touched it.
  ChildSpec child(const std::string& args) const {
    return ChildSpec{{self_exe()},
                   {{"CLI_ARGS", args},
                    {"CLI_SERVICE", credential_service},
                    {"CLI_ORIGIN", service.origin()},
                    {"CLI_CA", service.ca_file().string()},
                    {"PELKO_SIGNIN_DIR", (dir / "signin").string()}},
                     {"DISPLAY", "WAYLAND_DISPLAY"}};
  }
  // The service learns the token even when `text` is no valid record. After a sign-out, its
  // absence from the service's state then proves a revocation.
  void store(const std::string& text) const {
    add_refresh_token(service, kUser, kToken);
    keyring_store(credential_service, text);
  }
  // Reads the whole state and writes it back, so call it before a request is under way; a change
  // made by the service in between would be lost.
  void delay_logout(int seconds) const {
    json state = service.state();
    state["endpoints"]["/api/auth/logout"] = {{"delay", seconds}};
    service.set_state(state);
  }
  // Starts a sign-out in a child and returns once its logout is at the service.
  pid_t start_sign_out(const fs::path& out, const fs::path& err) const {
    // Set a logout delay first. Without one the sign-out may be over before the caller can send it
    // a signal.
    const pid_t pid = start_child(child("lumora-studio|--pelko-signout"), out, err);
    // Waits for the request to appear in the service's log, for 2000 rounds of 10 ms, about 20 s,
    // before giving up.
    for (int i = 0; i < 2000 && service.requests_to("/api/auth/logout").empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // An expectation and not an assertion, because a fatal one cannot be used in a function that
    // returns a value. The caller gets the pid in either case and can still wait for the child.
    EXPECT_EQ(service.requests_to("/api/auth/logout").size(), 1u) << read_file(err);
    return pid;
  }
};

// The user id counts as a secret here as much as the token, and both streams are searched.
void expect_no_secrets(const ChildResult& r) {
  for (const auto& secret : {kUser, kToken}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
}

TEST(signin_cli_modes, StateMode) {
  LUMORA_REQUIRE_KEYRING();
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    std::string args, out;
  };
  // The exit code is 0 in all of these cases, so a script has to read the answer from the text.
  // With both switches given, the state mode wins and the record survives.
  const Case cases[] = {
      {"valid record", kRecord, "lumora-studio|--pelko-signin-state", "shared sign-in: signed in\n"},
      {"no record", std::nullopt, "lumora-studio|--pelko-signin-state", "shared sign-in: signed out\n"},
      {"not a record", R"({"v":1,"user_id":"u","refresh_token":"bad token"})", "lumora-studio|--pelko-signin-state",
       "shared sign-in: signed out\n"},
      {"after a panel address", kRecord, "lumora-studio|https://app.pelko.test/app/lumora|--pelko-signin-state",
       "shared sign-in: signed in\n"},
      {"with the sign-out switch too: only the state", kRecord,
       "lumora-studio|--pelko-signout|--pelko-signin-state", "shared sign-in: signed in\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cli cli;
    if (c.stored) cli.store(*c.stored);
    const ChildResult r = cli.run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    expect_no_secrets(r);
    // Neither the network nor the lock nor the store changed.
    EXPECT_TRUE(cli.service.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(cli.dir / "signin"));
    // `stored` serves as the state before and after; for the case without a record both sides are
    // nullopt.
    EXPECT_EQ(keyring_lookup(cli.credential_service), c.stored);
  }
}

// Needs no keyring: the unrecognised switches end before it is used, and the last check prints
// "signed out" for an empty store as well as for one that cannot be reached.
TEST(signin_cli_modes, SwitchesThatDifferInAnyByteAreNotRecognised) {
  Cli cli;
  for (const char* args : {"lumora-studio|--pelko-signin-state=1", "lumora-studio|--PELKO-SIGNOUT",
                           "lumora-studio|-pelko-signout", "lumora-studio|--pelko-signout ", "lumora-studio"}) {
    SCOPED_TRACE(args);
    const ChildResult r = cli.run(args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "returned\n");
  }
  // Any position counts, the program path included.
  EXPECT_EQ(cli.run("--pelko-signin-state").out, "shared sign-in: signed out\n");
}

TEST(signin_cli_modes, SignOutMode) {
  LUMORA_REQUIRE_KEYRING();
  {
    Cli cli;
    cli.store(kRecord);
    // Taken before the child starts, so a marker from this sign-out cannot be older, while a 0 for
    // a missing marker fails the comparison.
    const std::int64_t before = lumora::shared_signin::now_millis();
    const ChildResult r = cli.run("lumora-studio|--pelko-signout");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(r.err, "");
    expect_no_secrets(r);
    EXPECT_FALSE(cli.service.state()["refresh_tokens"].contains(kToken));  // revoked
    EXPECT_EQ(keyring_lookup(cli.credential_service), std::nullopt);
    EXPECT_GE(read_signed_out_at(cli.dir / "signin"), before);
  }
  {
    Cli cli;
    const ChildResult r = cli.run("lumora-studio|--pelko-signout");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
    // With no token there is nothing to revoke and the service is left alone, but the sign-out is
    // still marked.
    EXPECT_TRUE(cli.service.requests().empty());
    EXPECT_GT(read_signed_out_at(cli.dir / "signin"), 0);
  }
}

TEST(signin_cli_modes, SignOutWhileAnotherShellHoldsTheLock) {
  LUMORA_REQUIRE_KEYRING();
  Cli cli;
  cli.store(kRecord);
  // A wait of 0 ms takes the lock at once or fails. This process keeps it while the child runs.
  auto held = DeviceLock::acquire(cli.dir / "signin", 0ms);
  ASSERT_TRUE(held);
  const ChildResult r = cli.run("lumora-studio|--pelko-signout");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_EQ(keyring_lookup(cli.credential_service), kRecord);
  // The lock comes before the network: a busy sign-out must not revoke a token whose record it
  // then leaves in place.
  EXPECT_TRUE(cli.service.requests().empty());
}

// The two modes treat an unreachable keyring differently. The state mode answers "signed out" with
// code 0, while the sign-out fails with 2, since it cannot tell whether a record is left.
TEST(signin_cli_modes, StoreUnavailable) {
  Cli cli;
  const ChildResult state = cli.run("lumora-studio|--pelko-signin-state", /*with_bus=*/false);
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  const ChildResult out = cli.run("lumora-studio|--pelko-signout", /*with_bus=*/false);
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
  // A failed sign-out leaves no marker.
  EXPECT_EQ(read_signed_out_at(cli.dir / "signin"), 0);
}

// A sign-out stalls (stopped) past the lock's 20 s in the middle of its slow
// logout; another shell takes the lock over as it must and stores another
// user's record. Resumed, the first one finds the lock no longer its own and
// changes nothing: the new record stays, the marker stays, "busy".
TEST(signin_cli_modes, StoppedSignOutResumedAfterATakeoverChangesNothing) {
  LUMORA_REQUIRE_KEYRING();
  // In one round the resumed process meets a lock that belongs to another holder, in the other it
  // finds no lock file at all. Both have to count as lost.
  for (const bool taker_still_holds : {true, false}) {
    SCOPED_TRACE(taker_still_holds ? "the taker still holds the lock" : "the taker has released it");
    Cli cli;
    cli.store(kRecord);
    cli.delay_logout(3);
    const pid_t stalled = cli.start_sign_out(cli.dir / "out", cli.dir / "err");
    // Has to come before the file's time is moved back, since a running keeper could renew it.
    // SIGSTOP cannot be caught and stops all threads of the process.
    ASSERT_EQ(::kill(stalled, SIGSTOP), 0);
    // Its keeper stopped with it: 20 s later the lock looks left behind
    // (its time moved back instead of waiting).
    set_age(cli.dir / "signin" / "device.lock", 21s);
    auto taker = DeviceLock::acquire(cli.dir / "signin", 0ms);
    ASSERT_TRUE(taker);
    const std::string other = SharedRecord{1, "other_user", "rt_other_user_refresh_token_42", 2}.to_json();
    // The taker confirms that it still owns the lock right before it changes the record, the same
    // rule the resumed sign-out is tested for.
    ASSERT_TRUE(taker->confirm());
    ASSERT_TRUE(cli.vault().store(other));
    if (!taker_still_holds) taker->release();
    ASSERT_EQ(::kill(stalled, SIGCONT), 0);
    // 2 is the exit code of the busy outcome. A child that hangs is killed after 30 s and gives
    // -1.
    EXPECT_EQ(wait_child(stalled, 30s), 2);
    EXPECT_EQ(read_file(cli.dir / "out"), "");
    EXPECT_EQ(read_file(cli.dir / "err"), "shared sign-in: sign-out failed (busy)\n");
    EXPECT_EQ(keyring_lookup(cli.credential_service), other) << "a holder that lost the lock changed the record";
    EXPECT_EQ(read_signed_out_at(cli.dir / "signin"), 0);
    if (taker_still_holds) {
      EXPECT_TRUE(taker->confirm()) << "the resumed sign-out removed the new holder's lock";
      taker->release();
    }
    // Also shows that the resumed sign-out did not put back a lock of its own.
    EXPECT_FALSE(std::filesystem::exists(cli.dir / "signin" / "device.lock"));
  }
}

// SIGTERM, SIGINT or SIGHUP in the middle of a sign-out (its logout on the
// way): it finishes, prints its outcome and leaves no lock behind.
TEST(signin_cli_modes, SignalDuringASignOutLetsItFinish) {
  LUMORA_REQUIRE_KEYRING();
  // By default each of these three ends a process, and wait_child would then answer -1. The 0
  // expected below shows that the sign-out ran to its end.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Cli cli;
    cli.store(kRecord);
    cli.delay_logout(2);
    const pid_t pid = cli.start_sign_out(cli.dir / "out", cli.dir / "err");
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(wait_child(pid, 30s), 0) << read_file(cli.dir / "err");
    EXPECT_EQ(read_file(cli.dir / "out"), "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(keyring_lookup(cli.credential_service), std::nullopt);
    EXPECT_GT(read_signed_out_at(cli.dir / "signin"), 0);
    EXPECT_FALSE(std::filesystem::exists(cli.dir / "signin" / "device.lock"));
  }
}

// The real program, with the entry and origin of its build. Tests of this
// kind share that one entry, so they take turns.
class signin_cli_real_program : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running. If that happens before the
  // lock file is opened, m_turn stays -1 and TearDown leaves the shared entry alone.
  void SetUp() override {
    LUMORA_REQUIRE_KEYRING();
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " is not built";
    // The path is fixed and lies outside `dir`, so that separate test processes meet at one file.
    // Without O_CLOEXEC a started program would inherit the descriptor and could hold the turn
    // after this test has closed it.
    m_turn = ::open("/tmp/lumora-signin-cli-entry.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(m_turn, 0);
    ASSERT_EQ(::flock(m_turn, LOCK_EX), 0);
    // Done once the turn is ours, as an interrupted run may have left a record behind.
    ASSERT_TRUE(vault.clear());
  }
  void TearDown() override {
    // The entry is cleared before the descriptor is closed. Closing gives up the turn, and a later
    // clear could delete the next test's record.
    if (m_turn >= 0) {
      (void)vault.clear();
      ::close(m_turn);
    }
  }
  // The program's path goes in front as the first argument, so callers pass just the switches.
  ChildResult run(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), program);
    return run_child({argv, {{"PELKO_SIGNIN_DIR", (dir / "signin").string()}}, {"DISPLAY", "WAYLAND_DISPLAY"}});
  }

  const std::string program = std::string(LUMORA_BINARY_DIR) + "/lumora-studio";
  // The same entry that the built program uses, which is why the tests can prepare and inspect its
  // record from here.
  const lumora::shared_signin::SharedVault vault{lumora::build::signin_credential_service, "shared"};
  TempDir dir;

 private:
  int m_turn = -1;
};

TEST_F(signin_cli_real_program, StateWithoutADisplay) {
  EXPECT_EQ(run({"--pelko-signin-state"}).out, "shared sign-in: signed out\n");
  ASSERT_TRUE(vault.store(kRecord));
  const ChildResult r = run({"--pelko-signin-state"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed in\n");
  expect_no_secrets(r);
  // The switches stand in the opposite order to the StateMode case, so the state mode wins by rule
  // and not by position.
  EXPECT_EQ(run({"--pelko-signin-state", "--pelko-signout"}).out, "shared sign-in: signed in\n");
  EXPECT_EQ(*vault.load(), (SharedRecord{1, kUser, kToken, 1}));
}

TEST_F(signin_cli_real_program, SignOutBusy) {
  ASSERT_TRUE(vault.store(kRecord));
  // The folder is the one that `run` hands to the program, so both compete for the same lock.
  auto held = DeviceLock::acquire(dir / "signin", 0ms);
  ASSERT_TRUE(held);
  const ChildResult r = run({"--pelko-signout"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_TRUE(vault.load()->has_value());
}

// Started under a file size limit of 0 (ulimit -f 0), the program is not
// ended by SIGXFSZ: the lock is taken though its value cannot be written,
// the marker cannot be written, the outcome is printed and no lock is left.
// Its output goes through a pipe, which the limit does not cover.
TEST_F(signin_cli_real_program, SignOutUnderAFileSizeLimitOfZero) {
  // The limit holds inside the parentheses alone, so `cat` can still write the captured file.
  // PIPESTATUS[0] passes on the program's exit code instead of that of `cat`. As both streams are
  // merged, the exact match below also rules out any error text.
  const ChildResult r = run_child(
      {{"bash", "-c", "( ulimit -f 0; exec \"$0\" --pelko-signout ) 2>&1 | cat; exit ${PIPESTATUS[0]}", program},
       {{"PELKO_SIGNIN_DIR", (dir / "signin").string()}},
       {"DISPLAY", "WAYLAND_DISPLAY"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
  // is_empty throws for a missing path, so this also shows that the folder was created.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "signin")) << "a lock or a half-written marker was left";
}

// The build's origin is https://app.pelko.test: inside a network namespace of
// its own, that name resolves to 127.0.0.1, where the test service listens on
// 443 and the CA bundle is the test CA.
TEST_F(signin_cli_real_program, SignOutRevokesAtTheServiceClearsAndMarks) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  const std::string origin = lumora::build::service_origin;
  const std::string host = origin.substr(origin.find("://") + 3);
  ASSERT_TRUE(vault.store(kRecord));
  const fs::path support = fs::path(LUMORA_SOURCE_DIR) / "tests" / "support";
  ASSERT_EQ(run_child({{"bash", (support / "make_cert.sh").string(), (dir / "certs").string()}}).exit_code, 0);
  write_file(dir / "hosts", "127.0.0.1 " + host + " localhost\n");
  // Written by hand because TestService would listen in the outer network namespace, which the
  // program cannot reach from inside its own.
  write_file(dir / "state.json", json{{"refresh_tokens", {{kToken, kUser}}}}.dump());
  // The mounts are made in a mount namespace of the script's own, so the machine's files stay as
  // they are. The loop waits up to 200 times 0.05 s, 10 s in all, for the service to print its
  // port. `set +e` comes before the program so that a failing exit code is still written to `rc`.
  write_file(dir / "script", R"(set -e
ip link set lo up
mount --bind "$D/hosts" /etc/hosts
mount --bind "$D/certs/ca.pem" /etc/ssl/certs/ca-certificates.crt
python3 "$SUPPORT/pelko_service.py" --port 443 --cert "$D/certs/server.pem" --key "$D/certs/server.key" \
  --state "$D/state.json" --log "$D/requests.jsonl" > "$D/port" &
service=$!
for i in $(seq 200); do [ -s "$D/port" ] && break; sleep 0.05; done
set +e
PELKO_SIGNIN_DIR="$D/signin" "$PROGRAM" --pelko-signout > "$D/out" 2> "$D/err"
echo $? > "$D/rc"
kill $service
)");
  // The session bus address is not removed here, because the program still has to reach the
  // keyring.
  ChildSpec spec{{"unshare", "--mount", "--net", "bash", (dir / "script").string()},
                 {{"D", dir.path().string()}, {"SUPPORT", support.string()}, {"PROGRAM", program}},
                 {"DISPLAY", "WAYLAND_DISPLAY"}};
  const ChildResult r = run_child(spec);
  // This is the script's own result, which ends with the `kill`. The program's exit code is in
  // `rc`.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir / "rc"), "0\n") << read_file(dir / "err");
  EXPECT_EQ(read_file(dir / "out"), "shared sign-in: signed out (record removed)\n");
  const json state = json::parse(read_file(dir / "state.json"));
  EXPECT_FALSE(state["refresh_tokens"].contains(kToken));
  // The whole list is compared, so a second revocation or one of another token would fail.
  EXPECT_EQ(state["revoked"], json::array({kToken}));
  EXPECT_FALSE(vault.load()->has_value());
  EXPECT_GT(read_signed_out_at(dir / "signin"), 0);
  EXPECT_EQ(read_file(dir / "err").find(kToken), std::string::npos);
}

}  // namespace
