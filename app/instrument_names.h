// Instrument names of the guide-melody, interlude and accompaniment lists (UTF-8).
#pragma once

#include <array>
#include <cstddef>

namespace vmp {

inline constexpr int kInstrumentCount = 128;
// The name of General MIDI program 0..127; nullptr outside.
const char* InstrumentName(int program);

}  // namespace vmp
