// The drum sound codes: 53 fixed combinations of General MIDI percussion notes and
// velocities, with the kick, snare, hi-hats, ride and crash adapted to the style's kit.
#pragma once

#include <cstdint>

namespace vmp::detail {

class CPartCursor;

// The kit chosen by `partProgram` of channel 9.
enum class DrumKit { Standard, Acoustic, Latin, Power };
DrumKit DrumKitOf(int program);

inline constexpr int kDrumRest = 6;
inline constexpr int kDrumCodeCount = 53;

// Writes the notes of `code` at the tick, each lasting one tick less than the step. `off` is
// the step's velocity value from the table player. An unknown code reports ZOAC 0xff010002
// and writes nothing; returns whether the code was known.
bool WriteDrumCode(CPartCursor& out, DrumKit kit, int code, int64_t tick, int stepTicks, int off);

}  // namespace vmp::detail
