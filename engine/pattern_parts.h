// The accompaniment pattern parts on channels 3 and 7: 61 small comping recipes (types 1..62,
// no 48) that walk the chord sequence and write chord tones in a rhythm of their own.
#pragma once

namespace vmp {

class CArrangementEngine;
class CMidiTrack;
class CPartList;

inline constexpr int kPatternChannelA = 3;
inline constexpr int kPatternChannelB = 7;
inline constexpr int kFirstPatternType = 1;
inline constexpr int kLastPatternType = 62;
inline constexpr int kMissingPatternType = 48;

// True for the 61 pattern types that exist.
bool IsPatternType(int type);

// Writes the pattern of `type` over the engine's chords into a track that already holds its
// set-up events and a null note at tick 0. `melody` is the merged melody list (type 23
// follows it; type 10 reads its leading silence). An unknown type reports ZOAC 0xff010027
// and writes nothing.
void GeneratePatternPart(CArrangementEngine& engine, CMidiTrack& track, int channel, int type,
                         int activity, const CPartList& melody);

}  // namespace vmp
