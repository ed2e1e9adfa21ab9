// RFC 3339 date-times, as cloud services and update manifests write them
// ("2024-01-02T03:04:05.678Z", "2024-01-02 05:04:05+02:00"): read as whole Unix seconds, or
// written again in one form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kendrivel {

// The instant in whole seconds (UTC, a fraction dropped), or none for any other text.
std::optional<int64_t> parse_rfc3339_unix_seconds(std::string_view text);

// The date-time written again in its own offset: "YYYY-MM-DDTHH:MM:SS", a non-zero fraction
// (up to nine digits) without its trailing zeros, then "Z" for a zero offset or "+HH:MM" /
// "-HH:MM". None for any other text.
std::optional<std::string> normalized_rfc3339(std::string_view text);

}  // namespace kendrivel
