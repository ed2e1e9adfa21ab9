/*
 * Keeps four 64-bit words seeded from the two keys and mixes the input into them in blocks of
 * eight bytes. write gathers bytes in tail_ across calls, and finish mixes in what is left.
 */
#include "util/siphash.h"

namespace kendrivel {
namespace {

// `b` must lie within 1 to 63, as a shift by 64 is undefined.
constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(uint64_t key0, uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(uint64_t block) {
  v3_ ^= block;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  for (unsigned char byte : bytes) {
    tail_ |= static_cast<uint64_t>(byte) << (8 * tail_length_);
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
}

uint64_t SipHasher13::finish() const {
  // Works on copies, so more bytes can be written afterwards.
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The tail holds at most seven bytes, leaving the top one for the length modulo 256: "abc" gives
  // 0x0300000000636261.
  const uint64_t last = tail_ | (length_ << 56);
  v3 ^= last;
  round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace kendrivel
