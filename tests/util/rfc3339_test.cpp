#include "util/rfc3339.h"

#include <gtest/gtest.h>

namespace kendrivel {
namespace {

TEST(Rfc3339, ReadsInstantsAndRefusesTheRest) {
  const struct {
    const char* text;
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

}  // namespace
}  // namespace kendrivel
