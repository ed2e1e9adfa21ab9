/*
 * Pins two functions that read the same kind of text: parse_rfc3339_unix_seconds gives seconds
 * since 1970 in UTC, normalized_rfc3339 a uniform spelling that keeps the offset. Both answer an
 * empty optional for text they refuse.
 */
#include "util/rfc3339.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kendrivel {
namespace {

// The offset is subtracted, so 05:04:05+02:00 and 22:04:05-05:00 of the day before are both
// 03:04:05Z. A fraction is cut off: .999999 does not round up.
TEST(Rfc3339, ReadsInstantsAndRefusesTheRest) {
  const struct {
    const char* text;
    // Refusal needs an empty optional, since -1 is a real instant, one second before 1970.
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05Z", 1704164645},
      {"2024-01-02t03:04:05.999999z", 1704164645},
      {"2024-01-02 05:04:05+02:00", 1704164645},
      {"2024-01-01T22:04:05-05:00", 1704164645},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T03:04:05", std::nullopt},
      {"2024-01-02T03:04:05.Z", std::nullopt},
      {"2024-01-02T03:04:05+0200", std::nullopt},
      {"2024-01-02", std::nullopt},
      {"2024-01-02T03:04:05Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_unix_seconds(c.text), c.seconds) << c.text;
}

TEST(Rfc3339Test, WrittenAgainInTheirOwnOffset) {
  // The text is read by the same rules as above; what differs is how it is written.
  const struct {
    const char* text;
    std::optional<std::string> written;
  } cases[] = {
      {"2026-03-01T10:20:30Z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30+00:00", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30-00:00", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30+02:00", "2026-03-01T10:20:30+02:00"},
      {"2026-03-01t10:20:30-05:30", "2026-03-01T10:20:30-05:30"},
      {"2026-03-01 10:20:30z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30.120000Z", "2026-03-01T10:20:30.12Z"},
      {"2026-03-01T10:20:30.000Z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30.1234567891Z", "2026-03-01T10:20:30.123456789Z"},
      {"1 March 2026", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_rfc3339(c.text), c.written) << c.text;
}

}  // namespace
}  // namespace kendrivel
