// Tests that need something a developer's machine may lack (a tmpfs or FAT mount, user
// namespaces, root) skip where it is missing; under CI, which provides every one of them, the
// same absence fails the test, so a suite can never pass by skipping what it was meant to check.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace kendrivel::testing {

inline bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string_view(ci) != "false";
}

inline ::testing::TestPartResult::Type missing_capability_result() {
  return running_in_ci() ? ::testing::TestPartResult::kFatalFailure
                         : ::testing::TestPartResult::kSkip;
}

}  // namespace kendrivel::testing

// In a test body: `REQUIRE_CAPABILITY(volume.mounted()) << "cannot mount a tmpfs here";` skips,
// or under CI fails, with that reason.
#define REQUIRE_CAPABILITY(available)                                      \
  if (available) {                                                         \
  } else                                                                   \
    return GTEST_MESSAGE_("A capability this test needs is missing",       \
                          ::kendrivel::testing::missing_capability_result())
