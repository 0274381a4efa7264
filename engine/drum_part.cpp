// The drum part: the dispatch by `drumPatternType`.
#include "engine/drum_part.h"

#include "engine/detail/drum_patterns.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp {

void GenerateDrumPart(CArrangementEngine& engine, CMidiTrack& track, int channel,
                      const CPartList& sections, int drumType, int activity) {
  using namespace detail;
  if (drumType < 1 || drumType > kDrumTypeCount) {
    ReportEngineError(zoac::kDrumPattern);
    return;
  }
  DrumContext c(engine, track, channel, sections, activity);
  switch (drumType) {
    case 1: DrumBasicGroove(c); break;
    case 11: DrumRideGroove(c); break;
    case 17: DrumSideStickGroups(c); break;
    case 22: DrumRowGroove(c); break;
    case 28: DrumStepGrid(c); break;
    default: DrumTableGroove(c, drumType); break;
  }
}

void CPartGenerators::GenerateDrums(CArrangementEngine& engine, CMidiTrack& track,
                                    const CPartList& sections, int drumType, int activity) {
  GenerateDrumPart(engine, track, kDrumChannel, sections, drumType, activity);
}

}  // namespace vmp
