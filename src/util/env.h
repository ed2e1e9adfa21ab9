// Reading the process environment. An empty value counts as unset everywhere in Kendrivel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kendrivel {

// The value of the variable, or nullopt when it is unset or empty.
std::optional<std::string> env_value(const char* name);

// True when the variable is set to a non-empty value.
bool env_flag(const char* name);

// The variable read as a whole number above 0: decimal digits with one optional leading "+",
// nothing else, within 64 bits. nullopt when unset or anything else (0, words, signs, overflow).
std::optional<uint64_t> env_positive_integer(const char* name);

}  // namespace kendrivel
