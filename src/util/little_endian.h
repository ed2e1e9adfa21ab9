// The little-endian integers of binary formats (OLE compound files, BIFF records) read from
// bytes in memory; the caller has checked that they are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kendrivel {

inline uint16_t read_u16le(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

inline uint32_t read_u32le(std::string_view bytes, size_t at) {
  return read_u16le(bytes, at) | static_cast<uint32_t>(read_u16le(bytes, at + 2)) << 16;
}

}  // namespace kendrivel
