/*
 * Reads the system's wall clock as whole seconds or milliseconds since the Unix epoch, through one
 * stateless object that all callers share.
 */
#include "util/clock.h"

#include <chrono>

namespace kendrivel {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_unix_seconds() const override {
    // The cast drops the fraction: 1,999 ms reads as 1 s.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t now_unix_millis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

}  // namespace kendrivel
