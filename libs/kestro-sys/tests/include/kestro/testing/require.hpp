#pragma once
// What a test needs of the machine (a tool, a locale, a writable folder): missing on a developer's machine,
// the test is skipped; missing under CI (the environment variable CI set), the test fails, since a skipped
// test there would pass unseen.

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestro::testing {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace kestro::testing

// Ends the test when `met` is false: skipped, or failed under CI. A reason is streamed as into GTEST_SKIP().
#define KESTRO_REQUIRE(met)                                                                                    \
  if (met) {                                                                                                   \
  } else                                                                                                       \
    return ::testing::internal::AssertHelper(::kestro::testing::under_ci()                                     \
                                                 ? ::testing::TestPartResult::kFatalFailure                    \
                                                 : ::testing::TestPartResult::kSkip,                           \
                                             __FILE__, __LINE__, "missing on this machine") = ::testing::Message()
