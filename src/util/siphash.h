// SipHash-1-3 (one compression round, three finalisation rounds): a fast, well-spread 64-bit
// hash of byte strings, fed in pieces.
#pragma once

#include <cstdint>
#include <string_view>

namespace kendrivel {

class SipHasher13 {
 public:
  SipHasher13(uint64_t key0 = 0, uint64_t key1 = 0);

  // Appends bytes; several writes hash as their concatenation.
  void write(std::string_view bytes);
  uint64_t finish() const;

 private:
  void compress(uint64_t block);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // bytes not yet forming a whole block, little-endian
  size_t tail_length_ = 0;
  uint64_t length_ = 0;
};

}  // namespace kendrivel
