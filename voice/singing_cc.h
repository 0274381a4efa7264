// The control-change sequences that drive the singing plug-in: NRPN numbers selected with
// controllers 99 (MSB) and 98 (LSB), data sent with controllers 6 and 38.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

struct CcPair {
  uint8_t controller;
  uint8_t value;
};

// The voice set-up: 12 pairs, the last carrying the voice value.
std::vector<CcPair> VoiceSetupPairs(int voiceValue);
// One note: 3n + 51 pairs (+1 unless n is 3) for the n phoneme characters (blanks removed
// first). `quarterMs` is the quarter-note time, sent as t / 128 and t mod 128.
std::vector<CcPair> NoteSequencePairs(int pitch, int quarterMs, std::string_view phoneme);
// The note end: 6 pairs.
std::vector<CcPair> NoteEndPairs();
// The phoneme with its blanks removed.
std::string CompactPhoneme(std::string_view phoneme);

}  // namespace vmp
