// The bass part on channel 2: 23 generators chosen by the style's `bassPatternType`.
#pragma once

namespace vmp {

class CArrangementEngine;
class CMidiTrack;

inline constexpr int kBassChannel = 2;
inline constexpr int kBassTypeCount = 23;

// Writes the bass of `bassType` (1..23) over the engine's chords into a track that already
// holds its set-up events and a null note at tick 0. An unknown type reports ZOAC 0xff010027
// and writes nothing.
void GenerateBassPart(CArrangementEngine& engine, CMidiTrack& track, int channel, int bassType,
                      int activity);

}  // namespace vmp
