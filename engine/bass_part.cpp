// The bass part: the context every generator reads and the dispatch by `bassPatternType`.
#include "engine/bass_part.h"

#include "engine/detail/bass_context.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp {
namespace detail {

BassContext::BassContext(CArrangementEngine& e, CMidiTrack& track, int channel, int act)
    : engine(e),
      out(e, track, channel),
      chords(e.Info().chords),
      activity(act) {
  count = std::min(e.Info().chordCount, static_cast<int>(chords.size()));
  starts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    starts.push_back(total);
    total += std::max(Chord(i).duration, 0);
  }
  const CStyleParams& style = e.Style();
  triplet = e.TripletFeel();
  meter = style.meter;
  feel = style.feel;
  patternTypeCh3 = style.patternTypeCh3;
}

int BassContext::Rand(int a, int b) { return engine.RandomBetween(a, b); }

bool BassContext::Waltz() const {
  return meter == static_cast<int32_t>(Meter::ThreeFour) && feel == 2;
}

bool BassContext::MinorKey() const {
  return engine.Style().mode == static_cast<int32_t>(KeyMode::Minor);
}

WeightString BassContext::Weights(int i) const {
  return engine.ChordScale(std::string_view(Chord(i).chordCode, 4));
}

}  // namespace detail

void GenerateBassPart(CArrangementEngine& engine, CMidiTrack& track, int channel, int bassType,
                      int activity) {
  using namespace detail;
  if (bassType < 1 || bassType > kBassTypeCount) {
    ReportEngineError(zoac::kAccompanimentPattern);
    return;
  }
  BassContext c(engine, track, channel, activity);
  switch (bassType) {
    case 1: BassRootPulse(c); break;
    case 2: BassPedal(c); break;
    case 3: BassRootFifth(c); break;
    case 4: BassWalkingApproach(c); break;
    case 5: BassOctaveSixteenths(c); break;
    case 6: BassShuffleWalk(c); break;
    case 7: BassWalkingFigures(c); break;
    case 8: BassApproachWalk(c); break;
    case 9: BassTwoNoteFigures(c); break;
    case 10: BassScoopedEighths(c); break;
    case 11: BassEighths(c); break;
    case 12:
    case 14:
    case 15:
    case 16: BassFixedFigure(c, bassType); break;
    case 13: BassArpeggioOrPush(c); break;
    case 17:
    case 18: BassOrnamentFigures(c, bassType); break;
    case 19: BassRiff(c); break;
    case 20: BassStepGrid(c); break;
    case 21: BassDrone(c); break;
    case 22: BassChromaticRuns(c); break;
    case 23: BassShortHits(c); break;
  }
}

void CPartGenerators::GenerateBass(CArrangementEngine& engine, CMidiTrack& track, int bassType,
                                   int activity) {
  GenerateBassPart(engine, track, kBassChannel, bassType, activity);
}

}  // namespace vmp
