#include "context/internal/build_failure.h"

#include <gtest/gtest.h>

namespace lumora::context::internal {
namespace {

// A built-in value that does not parse (an origin build setting without its
// scheme, say) ends the start with the documented status and one line, not
// with an abort that reads as a crash.
TEST(BuildFailure, EndsWithStatus101AndOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_failure("origin pattern \"orbin.pelko.example\": no host"),
              testing::ExitedWithCode(101),
              "^context: origin pattern \"orbin.pelko.example\": no host\n$");
}

}  // namespace
}  // namespace lumora::context::internal
