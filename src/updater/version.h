// Versions in the syntax of Semantic Versioning 2.0.0 and their order, which decides whether a
// release of the update service is newer than the running application and whether it changes
// the major number.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kendrivel::updater {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release{};  // dot-separated identifiers after "-"
  std::vector<std::string> build{};        // dot-separated identifiers after "+"

  std::string text() const;
};

// MAJOR.MINOR.PATCH[-pre-release][+build]; numbers without leading zeros, identifiers of
// [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
std::optional<Version> parse_version(std::string_view text);

// Major, minor, patch; then a version with a pre-release part before the same one without;
// pre-release identifiers one by one (numbers below words, numbers by value, words by their
// bytes, a shorter list first when it is a prefix); the build metadata the same way, last.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// The major number's low 32 bits, or 0 when the text is not a version.
uint32_t major_number(std::string_view text);

// Whether the offered version has a higher major number than the running one.
bool is_major_update(std::string_view running, std::string_view offered);

}  // namespace kendrivel::updater
