/*
 * Runs SharedVault against a real keyring and checks what load, store and clear answer when the
 * entry is missing, valid, unusable or locked, or when the keyring cannot be reached. A load has
 * three outcomes: a failure, a success without a record, and a success with one. secret-tool acts
 * as a second client, so the results do not rest on the vault's own view. For the failure cases
 * the test binary starts itself again, and g_child does the work before any test runs.
 */
#include "shared-signin/src/net/vault.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "tests/shared-signin/support.h"

namespace {

using lumora::shared_signin::SharedRecord;
using lumora::shared_signin::SharedVault;
using namespace lumora::test;

// Has to stay above g_child, whose initialiser uses it: the objects of one source file are
// initialised in the order of their definitions.
const std::string kToken = "rt_0123456789abcdefghij";

// Started again as a child: load, clear and store one entry and print what
// each answered, as "load:none clear:ok store:fail".
const int g_child = [] {
  // This runs during static initialisation. Without the variable it returns at once and the tests
  // start as usual.
  const char* service = std::getenv("VAULT_CHILD_SERVICE");
  if (service == nullptr) return 0;
  const SharedVault vault{service, "shared"};
  const auto loaded = vault.load();
  std::printf("load:%s ", !loaded ? "fail" : loaded->has_value() ? "record" : "none");
  // A failed load without an error text adds these words, which breaks the exact output that the
  // parent compares.
  if (!loaded && loaded.error().empty()) std::printf("(no text) ");
  std::printf("clear:%s ", vault.clear() ? "ok" : "fail");
  const auto record = SharedRecord::create("u_1", kToken);
  std::printf("store:%s\n", vault.store(record->to_json()) ? "ok" : "fail");
  std::fflush(stdout);
  // Leaves before the test runner starts. _Exit need not flush stdio, hence the fflush above. The
  // code is 0 even when all three calls fail, as the outcome is in the printed line.
  std::_Exit(0);
}();

// Counts the lines that begin with "[", one for each item found. The first has no newline before
// it and is added separately: "[/a]\nlabel = x\n[/b]\n" gives 1 from the loop and 1 from the
// start. No output gives 0.
std::size_t item_count(const std::string& service) {
  const ChildResult r =
      run_child({{"secret-tool", "search", "--all", "service", service, "username", "shared"}});
  std::size_t count = 0;
  for (std::size_t at = r.out.find("\n["); at != std::string::npos; at = r.out.find("\n[", at + 1)) ++count;
  if (r.out.starts_with("[")) ++count;
  return count;
}

TEST(SharedVault, StoreLoadClearThroughTheSecretService) {
  LUMORA_REQUIRE_KEYRING();
  const SharedVault vault{unique_credential_service(), "shared"};
  auto loaded = vault.load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(vault.clear());  // a missing entry is no failure

  const SharedRecord first{1, "u_1", kToken, 1700000000000};
  ASSERT_TRUE(vault.store(first.to_json()));
  loaded = vault.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, first);
  // Another client of the keyring finds it under the same two attributes.
  EXPECT_EQ(keyring_lookup(vault.service), first.to_json());

  const SharedRecord second{1, "u_2", kToken + "x", 1700000000001};
  ASSERT_TRUE(vault.store(second.to_json()));
  EXPECT_EQ(*vault.load(), second);
  // The second record has another user and token, yet it replaces the first, because neither is
  // part of what identifies the entry.
  EXPECT_EQ(item_count(vault.service), 1u);

  ASSERT_TRUE(vault.clear());
  EXPECT_FALSE(vault.load()->has_value());
  EXPECT_EQ(keyring_lookup(vault.service), std::nullopt);  // really gone
  EXPECT_EQ(item_count(vault.service), 0u);
}

TEST(SharedVault, StoredTextThatIsNoRecordReadsAsNoneAndIsCleared) {
  LUMORA_REQUIRE_KEYRING();
  // In order: no JSON at all, a token with a character that is not allowed, a version other than
  // 1, and an empty text. The keyring itself works in these cases, so load succeeds without a
  // record.
  const std::string texts[] = {
      "not json",
      R"({"v":1,"user_id":"u_1","refresh_token":")" + kToken + R"(!"})",
      R"({"v":2,"user_id":"u_1","refresh_token":")" + kToken + R"("})",
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const SharedVault vault{unique_credential_service(), "shared"};
    keyring_store(vault.service, text);
    const auto loaded = vault.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    // Loading must not tidy up what it cannot use; removing the entry is left to clear.
    EXPECT_EQ(keyring_lookup(vault.service), text);  // left as it was
    ASSERT_TRUE(vault.clear());
    EXPECT_EQ(keyring_lookup(vault.service), std::nullopt);
  }
}

TEST(SharedVault, EntryOfAnotherClientIsFoundAndReplacedInPlace) {
  LUMORA_REQUIRE_KEYRING();
  const SharedVault vault{unique_credential_service(), "shared"};
  const SharedRecord theirs{1, "u_9", kToken, 5};
  keyring_store(vault.service, theirs.to_json());
  EXPECT_EQ(*vault.load(), theirs);
  const SharedRecord ours{1, "u_1", kToken, 6};
  ASSERT_TRUE(vault.store(ours.to_json()));
  // A store that missed the other client's item would leave two here.
  EXPECT_EQ(item_count(vault.service), 1u);
  EXPECT_EQ(keyring_lookup(vault.service), ours.to_json());
  ASSERT_TRUE(vault.clear());
}

TEST(SharedVault, NoSessionBusIsAFailureNotNone) {
  // XDG_RUNTIME_DIR goes as well, since a bus client may fall back to the socket `bus` in that
  // folder when no address is set.
  const ChildResult r = run_child({{self_exe()},
                                   {{"VAULT_CHILD_SERVICE", unique_credential_service()}},
                                   {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "load:fail clear:fail store:fail\n") << r.err;
}

TEST(SharedVault, LockedKeyringIsAFailureAndKeepsTheEntry) {
  LUMORA_REQUIRE_KEYRING();
  // A keyring of its own without a display: the unlock prompt can only fail.
  const std::string service = unique_credential_service();
  TempDir dir;
  // The order matters: the item is stored while the keyring is open, then the collection is
  // locked, then the child tries its three calls. With `set -e` a failed preparation ends the
  // script with an error instead of passing for a locked keyring.
  write_file(dir / "script", std::string(R"(set -e
printf %s 'stored-before' | secret-tool store --label=test service "$SERVICE" username shared
)") + kLockDefaultCollection + R"(
VAULT_CHILD_SERVICE="$SERVICE" "$SELF" > "$OUT"
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.SearchItems "{'service': '$SERVICE'}" > "$ITEMS"
)");
  ChildSpec spec = in_private_session({"bash", (dir / "script").string()});
  // Names and paths reach the script as variables, so none has to be quoted into its text.
  spec.set_env = {{"SERVICE", service},
                  {"SELF", self_exe()},
                  {"OUT", (dir / "out").string()},
                  {"ITEMS", (dir / "items").string()}};
  const ChildResult r = run_child(spec);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out"), "load:fail clear:fail store:fail\n");
  // Still there, locked: found among the locked items only.
  const std::string items = read_file(dir / "items");
  // SearchItems answers with the unlocked items first and the locked ones second, so this start
  // means none of the former and at least one of the latter.
  EXPECT_TRUE(items.starts_with("(@ao [], [objectpath")) << items;
}

}  // namespace
