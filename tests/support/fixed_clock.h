// A clock that always reads one instant, for tests whose outcome depends on the time.
#pragma once

#include <cstdint>

#include "util/clock.h"

namespace kendrivel::testing {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(int64_t unix_millis) : millis_(unix_millis) {}
  int64_t now_unix_seconds() const override { return millis_ / 1000; }
  int64_t now_unix_millis() const override { return millis_; }

 private:
  int64_t millis_;
};

}  // namespace kendrivel::testing
