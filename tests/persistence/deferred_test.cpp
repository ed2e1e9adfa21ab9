/*
 * Checks that guard_faults hands back what its callable returns, success or failure, unchanged,
 * while an exception escaping the callable becomes a failed result whose message starts with the
 * given prefix.
 */
#include "persistence/deferred.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace kendrivel::persistence {
namespace {

using namespace std::chrono_literals;

TEST(GuardFaults, TurnsEscapingExceptionsIntoErrorText) {
  struct Case {
    std::function<Status()> body;
    std::string expected;
  };
  // An empty what() and a thrown non-exception have no text to show, so both fall back to
  // "panicked" after the prefix.
  const Case cases[] = {
      {[]() -> Status { throw std::runtime_error("index out of range"); },
       "panicked: index out of range"},
      {[]() -> Status { throw std::runtime_error(""); }, "panicked: panicked"},
      {[]() -> Status { throw 42; }, "panicked: panicked"},
      {[]() -> Status { return fail("plain error"); }, "plain error"},
  };
  for (const auto& c : cases) {
    auto result = guard_faults<void>("panicked: ", c.body);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.expected);
  }
  EXPECT_EQ(guard_faults<int>("x", [] { return Result<int>(5); }).value(), 5);
}

}  // namespace
}  // namespace kendrivel::persistence
