#include "util/env.h"

#include <cstdlib>

namespace kendrivel {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool env_flag(const char* name) { return env_value(name).has_value(); }

}  // namespace kendrivel
