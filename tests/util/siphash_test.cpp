/*
 * Compares SipHasher13 with fixed results and shows that only the bytes count, not how they are
 * split over write calls.
 */
#include "util/siphash.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kendrivel {
namespace {

// Uses a new hasher per call. {:x} does not pad, so a hash with leading zeros would come out
// shorter.
std::string hash_hex(std::initializer_list<std::string_view> pieces) {
  SipHasher13 hasher;
  for (std::string_view piece : pieces) hasher.write(piece);
  return fmt::format("{:x}", hasher.finish());
}

TEST(SipHasher13, MatchesReferenceValuesWithZeroKeys) {
  EXPECT_EQ(hash_hex({}), "d1fba762150c532c");
  EXPECT_EQ(hash_hex({"abcdefghijklmnopqrstuvwxyz0123456789"}), "fe9ee02c60cec362");
  // Pieces hash as their concatenation.
  EXPECT_EQ(hash_hex({"/data/a.zip", "docs/report.pdf", "\xff"}), "f4dbcaeac41807bb");
  EXPECT_EQ(hash_hex({"/data/a.zipdocs/", "report.pdf\xff"}), "f4dbcaeac41807bb");
}

}  // namespace
}  // namespace kendrivel
