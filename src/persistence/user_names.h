// The rule that names users give tags and colour labels share: trimmed of Unicode white space at
// both ends, then at most 100 characters counted as Unicode scalar values.
#pragma once

#include <string_view>

namespace kendrivel::persistence {

inline constexpr size_t kMaxUserNameLength = 100;

struct UserName {
  std::string_view trimmed;
  bool empty() const { return trimmed.empty(); }
  bool too_long() const;
};

UserName read_user_name(std::string_view name);

}  // namespace kendrivel::persistence
