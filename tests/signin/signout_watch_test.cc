// The signed-out check's comparison with what this process has seen. The
// window here cannot be reached, as after "main" has closed, so every check
// also answers false; the real window is exercised end to end.
#include "src/signin/signout_watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/signin/signed_out_seen.h"
#include "tests/signin/signin_support.h"

namespace {

using namespace lumora::test;
using lumora::signin::check_signed_out_elsewhere;
using lumora::signin::last_seen_signed_out_at;

const char* kElsewhere =
    "[pelko-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n";

struct WatchCase {
  const char* what;
  std::optional<std::string> marker;  // none: no marker file
  std::int64_t seen_before;
  bool acts;
  std::int64_t seen_after;
};

const WatchCase kCases[] = {
    {"no marker", std::nullopt, 0, false, 0},
    {"a newer marker", "1700000000500\n", 1700000000000, true, 1700000000500},
    {"the same marker", "1700000000000\n", 1700000000000, false, 1700000000000},
    {"a marker lowered by hand", "5\n", 1700000000000, false, 1700000000000},
    {"a malformed marker after a negative one", "12a\n", -5, true, 0},
};

TEST(SignedOutElsewhere, ActsOnlyOnAMarkerPastTheLastSeen) {
  TempDir dir;
  ::setenv("PELKO_SIGNIN_DIR", dir.path().c_str(), 1);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "signed-out-at");
    if (c.marker) write_file(dir / "signed-out-at", *c.marker);
    last_seen_signed_out_at().store(c.seen_before);
    std::string log;
    {
      StderrCapture capture;
      EXPECT_FALSE(check_signed_out_elsewhere(lumora::host::Window(), "https://app.pelko.test/app/lumora"));
      log = capture.text();
    }
    EXPECT_EQ(log, c.acts ? kElsewhere : "");
    EXPECT_EQ(last_seen_signed_out_at().load(), c.seen_after);
  }
}

TEST(SignedOutElsewhere, EachMarkerIsActedOnOnce) {
  TempDir dir;
  ::setenv("PELKO_SIGNIN_DIR", dir.path().c_str(), 1);
  write_file(dir / "signed-out-at", "42\n");
  last_seen_signed_out_at().store(0);
  StderrCapture capture;
  // An address that does not parse: nothing to load, and still only one reaction.
  for (int i = 0; i < 3; ++i) (void)check_signed_out_elsewhere(lumora::host::Window(), "not an address");
  EXPECT_EQ(capture.text(), kElsewhere);
}

}  // namespace
