// Standard MIDI File images built byte by byte, for the readers' tests (header-only).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vmp::test {

using Bytes = std::vector<uint8_t>;

// A chunk: the four-character id, the body's length (big-endian 32 bits) and the body.
inline Bytes Chunk(std::string_view id, const Bytes& body) {
  Bytes out(id.begin(), id.begin() + 4);
  const auto length = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes TrackChunk(const Bytes& body) { return Chunk("MTrk", body); }

// "MThd", 6, format, track count, division, then the chunks.
inline Bytes Smf(int format, int tracks, int division, std::initializer_list<Bytes> chunks) {
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format),
               static_cast<uint8_t>(tracks >> 8), static_cast<uint8_t>(tracks),
               static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

}  // namespace vmp::test
