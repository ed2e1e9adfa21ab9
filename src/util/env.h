// Reading the process environment. An empty value counts as unset everywhere in Kendrivel.
#pragma once

#include <optional>
#include <string>

namespace kendrivel {

// The value of the variable, or nullopt when it is unset or empty.
std::optional<std::string> env_value(const char* name);

// True when the variable is set to a non-empty value.
bool env_flag(const char* name);

}  // namespace kendrivel
