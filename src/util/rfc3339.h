// RFC 3339 date-times, as cloud services write them ("2024-01-02T03:04:05.678Z",
// "2024-01-02 05:04:05+02:00"), read as whole Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kendrivel {

// The instant in whole seconds (UTC, a fraction dropped), or none for any other text.
std::optional<int64_t> parse_rfc3339_unix_seconds(std::string_view text);

}  // namespace kendrivel
