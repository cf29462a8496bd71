#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace zov::testing {

// True where every test must run: under CI=true and in `make test`. There a missing precondition (an
// account, root, a tool) is a failure; elsewhere the test is skipped with the reason.
inline bool preconditionsAreRequired() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace zov::testing

// ZOV_REQUIRE(condition, reason): goes on with the test when `condition` holds; otherwise fails it (CI)
// or skips it (elsewhere), both with the reason. Usable in a test body and in SetUp().
#define ZOV_REQUIRE(condition, reason)                                          \
  if (condition) {                                                              \
  } else if (::zov::testing::preconditionsAreRequired())                        \
    GTEST_FAIL() << "missing precondition: " << reason;                         \
  else                                                                          \
    GTEST_SKIP() << reason
