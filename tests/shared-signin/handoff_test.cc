/*
 * Compares the string functions behind the sign-in hand-off with exact expected text. One reduces
 * an address to a path on its own origin, one percent-encodes bytes, and the third puts a ticket
 * and such a path, both encoded, into the query of a session address. The cases share no state, so
 * their order does not matter.
 */
#include "shared-signin/src/url/handoff.h"

#include <gtest/gtest.h>

namespace {

using lumora::shared_signin::sanitize_next;
using lumora::shared_signin::session_url;
using lumora::shared_signin::url_encode;

TEST(Handoff, SanitizeNextKeepsOnlyAPathOfTheSameOrigin) {
  struct Case {
    std::string address, next;
  };
  // Backslashes turn into slashes in the path only: the one after "?" in the last row stays.
  const Case cases[] = {
      {"https://127.0.0.1/app/lumora?standalone=1&sv=1.1.0.10", "/app/lumora?standalone=1&sv=1.1.0.10"},
      {"https://127.0.0.1", "/"},
      {"https://127.0.0.1?a=1", "/?a=1"},
      {"https://127.0.0.1#top", "/#top"},
      {"https://user:pw@127.0.0.1:8443/x", "/x"},
      {"https://127.0.0.1//127.0.0.2/x", "/127.0.0.2/x"},
      {"https://127.0.0.1///x", "/x"},
      {"//127.0.0.2/x", "/127.0.0.2/x"},
      {"app/x", "/x"},
      {"/app", "/app"},
      {"javascript:alert(1)", "/"},
      {"", "/"},
      {" \t ", "/"},
      {"https://127.0.0.1/a://b", "/a://b"},
      {"  https://127.0.0.1/a  ", "/a"},
      {"\xC2\xA0https://127.0.0.1/a\xE3\x80\x80", "/a"},
      // Browsers drop tab, CR and LF and read "\" as "/" in a path: none of
      // these may become "//host".
      {"https://127.0.0.1/\\evil.test/x", "/evil.test/x"},
      {"https://127.0.0.1\\\\evil.test", "/"},
      {"/\\evil.test", "/evil.test"},
      {"https://127.0.0.1/\t/evil.test", "/evil.test"},
      {"https://127.0.0.1/\r\n/evil.test", "/evil.test"},
      {"/\n\\\t/evil.test", "/evil.test"},
      {"https://127.0.0.1/a?b=c\\d", "/a?b=c\\d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(sanitize_next(c.address), c.next);
  }
}

TEST(Handoff, UrlEncodeLeavesOnlyUnreservedBytes) {
  EXPECT_EQ(url_encode("a b~"), "a%20b~");
  EXPECT_EQ(url_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(url_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(url_encode("/?=&%+#\\"), "%2F%3F%3D%26%25%2B%23%5C");
  // The length is given because a plain literal would end at its first zero byte.
  EXPECT_EQ(url_encode(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
  EXPECT_EQ(url_encode("/app/lumora?standalone=1&sv=1.1.0.10"),
            "%2Fapp%2Flumora%3Fstandalone%3D1%26sv%3D1.1.0.10");
}

// Unescaped, the "&" inside the path would end the next parameter early.
TEST(Handoff, SessionUrl) {
  EXPECT_EQ(session_url("https://app.pelko.test", "tk_A/b+c=", "/app/lumora?standalone=1&sv=1.1.0.10"),
            "https://app.pelko.test/api/sso/session?ticket=tk_A%2Fb%2Bc%3D"
            "&next=%2Fapp%2Flumora%3Fstandalone%3D1%26sv%3D1.1.0.10");
  // Both parts are encoded even when they need nothing.
  EXPECT_EQ(session_url("https://h", "abc", "/"), "https://h/api/sso/session?ticket=abc&next=%2F");
}

}  // namespace
