// Little-endian field access for the song-file layouts. Callers check the bounds.
#pragma once

#include <cstdint>

namespace vmp::detail {

inline int32_t GetLe32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                              (uint32_t(p[3]) << 24));
}

inline int16_t GetLe16(const uint8_t* p) {
  return static_cast<int16_t>(uint16_t(p[0] | (p[1] << 8)));
}

inline void PutLe32(int32_t value, uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline void PutLe16(int16_t value, uint8_t* p) {
  uint16_t v = static_cast<uint16_t>(value);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace vmp::detail
