/*
 * Reads environment variables through env_value, so an empty one counts as unset for flags and
 * numbers alike.
 */
#include "util/env.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kendrivel {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied because a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

// Even "0" gives true.
bool env_flag(const char* name) { return env_value(name).has_value(); }

std::optional<uint64_t> env_positive_integer(const char* name) {
  auto value = env_value(name);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // from_chars takes no leading plus; only one is removed, so "++5" fails the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // 18446744073709551616 passes the digit check but overflows, which ec reports.
  if (ec != std::errc() || end != digits.data() + digits.size() || number == 0) return std::nullopt;
  return number;
}

}  // namespace kendrivel
