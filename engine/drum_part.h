// The drum part on channel 9: 40 pattern types chosen by the style's `drumPatternType`, played
// over the drum sections (one per chord), restarting at every chord.
#pragma once

namespace vmp {

class CArrangementEngine;
class CMidiTrack;
class CPartList;

inline constexpr int kDrumTypeCount = 40;

// Writes the drums of `drumType` (1..40) over the sections into a track that already holds
// its set-up events and a null note at tick 0. A type outside 1..40 reports ZOAC 0xff010001
// and writes nothing.
void GenerateDrumPart(CArrangementEngine& engine, CMidiTrack& track, int channel,
                      const CPartList& sections, int drumType, int activity);

}  // namespace vmp
