// Time in the catalogue's unit (whole Unix seconds), behind a clock that tests can replace.
#pragma once

#include <cstdint>

namespace kendrivel {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_unix_seconds() const = 0;
  virtual int64_t now_unix_millis() const = 0;
};

// The system's wall clock.
const Clock& system_clock();

inline int64_t unix_now() { return system_clock().now_unix_seconds(); }

}  // namespace kendrivel
