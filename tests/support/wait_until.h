// A condition waited for with a deadline, never a fixed sleep: looked at every few milliseconds
// until it holds (true) or the deadline passes (false).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kendrivel::testing {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kendrivel::testing
