/*
 * Checks which pages may run which commands. The table tests put a command key, a window label, a
 * web view label, a page address and a local flag to one shared, read-only table, then look at the
 * stored grants that explain the answers. The label and origin patterns that those grants are made
 * of are tested on their own at the end, without the table. Hosts come from the build settings, so
 * the expected results follow whatever service, globe and domain are configured there.
 */
#include "context/permission_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "build_settings.h"
#include "context/command_names.h"
#include "tests/support/raw_page_addresses.h"

namespace lumora::context {
namespace {

const std::string service = build::service_origin;
const std::string globe = build::globe_origin;
const std::string domain = build::service_domain;
const std::string service_host = service.substr(std::string("https://").size());
const std::string panel = service + "/app/lumora?standalone=1&sv=1.1.0.10";

const PermissionTable& table() {
  // Built on the first call and shared by the tests. Initialisation of a function-local static is
  // thread-safe, which matters because one test also calls this from a second thread.
  static const PermissionTable built = PermissionTable::build();
  return built;
}

struct CheckCase {
  std::string name;
  std::string key;
  std::string window;
  std::string url;
  bool local;
  bool allowed;
  // Left empty except in the row where the web view is called main inside a window that is not.
  // That row expects a refusal: the window label decides.
  std::string webview = "";
};

// Neighbouring rows mostly differ in one input, so a failing row points at the rule that broke:
// window label, scheme, host, port, local flag or command key.
TEST(PermissionTable, ChecksWindowAndOrigin) {
  const CheckCase cases[] = {
      {"main on the panel", "pelko_app_ready", "main", panel, false, true},
      {"main on the local start page", "pelko_app_ready", "main", "app://localhost/index.html", true, true},
      {"local page whose flag says remote", "pelko_app_ready", "main", "app://localhost/index.html", false, false},
      {"splash on its local page", "pelko_app_ready", "splash", "app://localhost/splash.html", true, false},
      {"splash on the panel", "plugin:event|listen", "splash", panel, false, false},
      {"fallback window label, own command", "tts_speak", "pelko-game", panel, false, false},
      {"fallback window label, built-in", "plugin:window|title", "pelko-game", panel, false, false},
      {"only the web view is main", "tts_speak", "pelko-game", panel, false, false, "main"},
      {"battle window", "pelko_window_ctl", "pelko-battle-7", panel, false, true},
      {"battle prefix alone", "pelko_window_ctl", "pelko-battle-", panel, false, true},
      {"battle without the dash", "pelko_window_ctl", "pelko-battle", panel, false, false},
      {"private window", "tts_stop", "private-abc", globe + "/", false, true},
      {"label case counts", "tts_stop", "Main", panel, false, false},
      {"label with a suffix", "tts_stop", "main2", panel, false, false},
      {"http on the service host", "pelko_app_ready", "main", "http://" + service_host + "/app/lumora", false, false},
      {"https subdomain", "pelko_signin_state", "main", "https://games." + domain + "/play", false, true},
      {"deeper https subdomain", "pelko_signin_state", "main", "https://a.b." + domain, false, true},
      {"the bare service domain", "pelko_signin_state", "main", "https://" + domain + "/", false, false},
      {"a host that only ends in the domain's letters", "pelko_signin_state", "main", "https://evil" + domain + "/", false, false},
      {"the domain inside another host", "pelko_signin_state", "main", "https://x." + domain + ".evil.example/", false, false},
      {"globe with path, query and fragment", "plugin:path|join", "main", globe + "/a/b?c=d#e", false, true},
      {"upper-case scheme and host", "pelko_app_ready", "main", "HTTPS://" + [] {
         std::string up = service_host;
         // The cast to unsigned char is needed because toupper has undefined behaviour for
         // negative char values.
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }() + "/app/lumora", false, true},
      {"explicit default port", "pelko_app_ready", "main", service + ":443/app", false, true},
      {"other port", "pelko_app_ready", "main", service + ":8443/app", false, false},
      // User information is not compared, here as in the own-page guard.
      {"user name", "pelko_app_ready", "main", "https://u@" + service_host + "/app/lumora", false, true},
      {"user name and password", "pelko_app_ready", "main", "https://u:p@" + service_host + "/app/lumora", false, true},
      {"user information on a foreign host", "pelko_app_ready", "main", "https://" + service_host + "@foreign.test/", false, false},
      {"user information at http", "pelko_app_ready", "main", "http://u:p@" + service_host + "/", false, false},
      {"address that does not parse", "pelko_app_ready", "main", "not an address", false, false},
      {"empty address", "pelko_app_ready", "main", "", false, false},
      {"product command without a handler", "vesk_devtools", "main", panel, false, true},
      {"misspelt own command", "pelko_app_redy", "main", panel, false, false},
      {"built-in outside the default set", "plugin:window|set_title", "main", panel, false, false},
      {"built-in of the default set", "plugin:window|title", "main", panel, false, true},
      {"host's own version", "plugin:app|host_version", "private-1", "app://localhost/index.html", true, true},
      {"group name without a command", "plugin:window", "main", panel, false, false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.key + " from " + c.window + " at " + c.url);
    // The web view goes in before the url here, although it is the last member of the struct so
    // that it can have a default.
    EXPECT_EQ(table().allows(c.key, c.window, c.webview, c.url, c.local), c.allowed);
  }
}

// The tails are glued directly onto an origin, so whatever they contain must leave scheme, host
// and port as they were. The first four checks expect the origin to be recognised, the rest change
// one thing that has to cause a refusal.
TEST(PermissionTable, RawPanelAddressesAreThePanelOrigin) {
  for (const std::string& tail : lumora::fixtures::raw_panel_tails()) {
    SCOPED_TRACE(tail);
    EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", service + tail, false));
    EXPECT_TRUE(table().allows("plugin:event|listen", "main", "main", globe + tail, false));
    // Takes both wildcard forms at once: the host x. under the service domain and the window label
    // private-1 under private-*.
    EXPECT_TRUE(table().allows("tts_speak", "private-1", "private-1", "https://x." + domain + tail, false));
    EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", "https://u:p@" + service_host + tail, false));
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", "http://" + service_host + tail, false));
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", "https://foreign.test" + tail, false));
    // The same address was accepted for main above, so this refusal can come from the splash label
    // alone.
    EXPECT_FALSE(table().allows("pelko_app_ready", "splash", "splash", service + tail, false));
    // A port outside 0..65535 is no address at all.
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", service + ":99999" + tail, false));
  }
}

// The page's origin is kept between checks: a new address must never be
// judged by the previous one's origin, on this thread or on another.
TEST(PermissionTable, EachCheckUsesItsOwnAddress) {
  // Path and query equal those of the panel, so the host is the part that tells the two addresses
  // apart.
  const std::string foreign = "https://foreign.test/app/lumora?standalone=1&sv=1.1.0.10";
  // Begins with the panel's complete origin. A check that compared prefixes instead of the parsed
  // host would let it through.
  const std::string near_miss = "https://" + service_host + ".evil.test/app/lumora";
  // Repeating the sequence also makes the first check of a later round follow the last address of
  // the round before.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", panel, false));
    // The same address twice in a row, which is where a kept origin can be used again, followed at
    // once by a foreign one, where it must not be.
    EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", panel, false));
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", foreign, false));
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", near_miss, false));
    EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", panel + "#/home", false));
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", "", false));
    EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", "app://localhost/index.html", true));
    // The address is the one just allowed and the flag alone has changed, so an answer remembered
    // by address would be wrong here.
    EXPECT_FALSE(table().allows("pelko_app_ready", "main", "main", "app://localhost/index.html", false));
  }
  // Starts as true so that the final check fails unless the thread really stored a refusal.
  bool other_thread_allowed = true;
  EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", panel, false));
  // The thread writes a plain bool through a reference. Joining before the value is read is what
  // makes that free of a data race.
  std::thread([&] { other_thread_allowed = table().allows("pelko_app_ready", "main", "main", foreign, false); })
      .join();
  EXPECT_FALSE(other_thread_allowed);
  EXPECT_TRUE(table().allows("pelko_app_ready", "main", "main", panel, false));
}

TEST(PermissionTable, EveryKeyRefusedToSplashAndAllowedToMain) {
  // The loop takes its keys from the table itself and would pass without a single check on an
  // empty table. The test of the key count rules that out.
  for (const auto& [key, grants] : table().allowed_commands()) {
    SCOPED_TRACE(key);
    // Refused although the page is local and flagged as local, which is enough for main. The
    // splash label appears in no grant.
    EXPECT_FALSE(table().allows(key, "splash", "splash", "app://localhost/splash.html", true));
    EXPECT_FALSE(table().allows(key, "pelko-game", "pelko-game", panel, false));
    EXPECT_TRUE(table().allows(key, "main", "main", panel, false));
    EXPECT_TRUE(table().allows(key, "main", "main", "https://sub." + domain + "/x", false));
  }
}

TEST(PermissionTable, HoldsTheOwnAndDefaultBuiltinKeysInByteOrder) {
  const CommandGrants& allowed = table().allowed_commands();
  // An assertion rather than an expectation, because begin() and rbegin() are dereferenced further
  // down and need a filled container.
  ASSERT_EQ(allowed.size(), 122u);
  std::size_t own = 0, builtin = 0;
  std::string previous;
  for (const auto& [key, grants] : allowed) {
    // Strictly less, so the order must rise and no key may repeat. As the comparison starts from
    // an empty string, an empty key would fail too.
    EXPECT_LT(previous, key);
    previous = key;
    (key.starts_with("plugin:") ? builtin : own) += 1;
  }
  // The plugin: prefix splits the keys into two groups, and 30 own plus 92 built-in keys make up
  // the 122 asserted above.
  EXPECT_EQ(own, 30u);
  EXPECT_EQ(builtin, 92u);
  for (std::string_view name : own_command_names) EXPECT_TRUE(allowed.contains(name)) << name;
  // Byte order puts pelko_ before plugin: because e sorts before l, and vesk_ after both, so the
  // first and last keys are own commands while the built-in ones lie between them.
  EXPECT_EQ(allowed.begin()->first, "pelko_app_ready");
  EXPECT_EQ(allowed.rbegin()->first, "vesk_set_options");
  // With nothing denied, the refusals seen in these tests come from the lack of a matching grant,
  // not from a deny entry.
  EXPECT_TRUE(table().denied_commands().empty());
}

TEST(PermissionTable, EveryKeyHasTheSameFourGrants) {
  // Indexed in step with the grants. Entry 0 merely holds the place of the local grant and is
  // never compared.
  const std::string expected_origins[] = {"", service, globe, "https://*." + domain};
  for (const auto& [key, grants] : table().allowed_commands()) {
    SCOPED_TRACE(key);
    // Stops here on another count, since a fifth grant would read past the end of the expected
    // origins.
    ASSERT_EQ(grants.size(), 4u);
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const CommandGrant& grant = grants[i];
      EXPECT_EQ(grant.origin.is_local(), i == 0);
      // The remote pattern is dereferenced for the later grants alone, because the first one is
      // local and has no remote address to compare.
      if (i > 0) EXPECT_EQ(grant.origin.remote->text(), expected_origins[i]);
      ASSERT_EQ(grant.window_labels.size(), 3u);
      EXPECT_EQ(grant.window_labels[0].text(), "main");
      EXPECT_EQ(grant.window_labels[1].text(), "pelko-battle-*");
      EXPECT_EQ(grant.window_labels[2].text(), "private-*");
      // No web view label is listed, which is why the grants hang on the window label.
      EXPECT_TRUE(grant.webview_labels.empty());
      EXPECT_FALSE(grant.scope_id.has_value());
    }
  }
}

TEST(PermissionTable, RefusalText) {
  EXPECT_EQ(acl_refusal("pelko_app_redy"), "Command pelko_app_redy not allowed by ACL");
  EXPECT_EQ(acl_refusal("plugin:window|set_title"),
            "Command plugin:window|set_title not allowed by ACL");
}

TEST(LabelPattern, StarMatchesAnyRunAndNothingElseIsSpecial) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // The harder rows need backtracking or a length check. For *ab*ab against aab, the first ab uses
  // up the last two letters and nothing is left for the second. For a*a against a, the two literal
  // ends may not share one letter.
  const Case cases[] = {
      {"main", "main", true},       {"main", "mai", false},        {"main", "", false},
      {"", "", true},               {"*", "", true},               {"*", "anything", true},
      {"private-*", "private-", true}, {"private-*", "xprivate-1", false},
      {"a*b*c", "abc", true},       {"a*b*c", "aXXbYYc", true},    {"a*b*c", "acb", false},
      {"a*a", "a", false},          {"a*a", "aa", true},           {"*ab*ab", "abab", true},
      {"*ab*ab", "abxab", true},    {"*ab*ab", "aab", false},      {"?ain", "main", false},
      {"[m]ain", "main", false},    {"a.c", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches);
  }
}

TEST(OriginPattern, MatchesSchemeHostAndDefaultPort) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      {"https://app.example.test", "https://app.example.test", true},
      {"https://app.example.test/", "https://app.example.test/x/y?z#w", true},
      {"https://App.Example.Test", "https://app.example.test/", true},
      {"https://app.example.test", "https://app.example.test:443/", true},
      {"https://app.example.test", "https://app.example.test:/", true},
      {"https://app.example.test", "https://app.example.test:0443/", true},
      {"https://app.example.test", "https://app.example.test:444/", false},
      {"https://app.example.test", "https://app.example.test:99999/", false},
      {"https://app.example.test", "http://app.example.test/", false},
      {"https://app.example.test", "wss://app.example.test/", false},
      {"https://app.example.test", "https://app.example.test./", false},
      // The host a browser reads there is app.example.test.
      {"https://app.example.test", "https://app%2eexample.test/", true},
      {"https://app.example.test", "https://app%2fexample.test/", false},
      {"https://app.example.test", "https://:pw@app.example.test/", true},
      {"https://app.example.test", "https://app.example.test:pw@evil.test/", false},
      {"https://*.example.test", "https://u:p@a.example.test/", true},
      {"https://app.example.test:8443", "https://app.example.test:8443/", true},
      {"https://app.example.test:8443", "https://app.example.test/", false},
      {"https://*.example.test", "https://a.example.test/", true},
      {"https://*.example.test", "https://A.B.EXAMPLE.TEST/", true},
      {"https://*.example.test", "https://example.test/", false},
      {"https://*.example.test", "https://.example.test/", false},
      {"https://*.example.test", "https://badexample.test/", false},
      {"https://*.example.test", "http://a.example.test/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    auto pattern = OriginPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    const auto page = PageOrigin::from_url(c.url);
    // An address that yields no origin counts as not matching. The order of the two conditions
    // keeps the dereference from running on an empty result.
    EXPECT_EQ(page.has_value() && pattern->matches(*page), c.matches);
  }
}

TEST(OriginPattern, RefusesWhatIsNotAnOrigin) {
  for (const char* text : {"", "app.example.test", "https://", "https://app.example.test/app",
                           "https://app.example.test?x=1", "https://app.example.test#top",
                           "https://user@app.example.test", "https://*", "https://a.*.test",
                           "https://*.*.test", "https://app.example.test:70000"}) {
    SCOPED_TRACE(text);
    auto pattern = OriginPattern::parse(text);
    ASSERT_FALSE(pattern.has_value());
    // The error has to quote the refused pattern, so that a bad entry can be found from the
    // message.
    EXPECT_NE(pattern.error().find(text), std::string::npos);
  }
  // An empty query, an empty fragment or a lone slash adds nothing to the origin and is accepted,
  // unlike ?x=1, #top or /app above.
  for (const char* text : {"https://app.example.test?", "https://app.example.test#",
                           "https://app.example.test/"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(OriginPattern::parse(text).has_value());
  }
}

}  // namespace
}  // namespace lumora::context
