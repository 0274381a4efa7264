// The pattern parts: the context every generator reads and the dispatch by pattern type.
#include "engine/pattern_parts.h"

#include <algorithm>

#include "engine/detail/pattern_context.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp {
namespace detail {

void VoiceLeader::Lead(int& third, int& top) const {
  if (top - prevTop_ >= 5 && top - 12 >= 60) top -= 12;
  if (prevThird_ - third >= 5 && third + 12 <= 83) third += 12;
}

PatternContext::PatternContext(CArrangementEngine& e, CMidiTrack& track, int ch, int act,
                               const CPartList& melodyList)
    : engine(e),
      out(e, track, ch),
      chords(e.Info().chords),
      melody(melodyList),
      channel(ch),
      activity(act) {
  count = std::clamp(e.Info().chordCount, 0, static_cast<int>(chords.size()));
  starts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    starts.push_back(total);
    total += Length(i);
  }
  // A row ends where the drum sections' row letter changes; without sections, every four.
  const CPartList& sections = e.Info().drumSections;
  rowEnds.assign(static_cast<size_t>(count), false);
  for (int i = 0; i < count; ++i) {
    bool end = IsLast(i);
    if (!end && sections.Count() >= count) {
      end = sections[i].label[0] != sections[i + 1].label[0];
    } else if (!end) {
      end = i % 4 == 3;
    }
    rowEnds[static_cast<size_t>(i)] = end;
  }
  const CStyleParams& style = e.Style();
  triplet = e.TripletFeel();
  meter = style.meter;
  feel = style.feel;
  bassOff = style.partProgram[2] == kPartOff;
  weights_.resize(static_cast<size_t>(count));
  weightsReady_.assign(static_cast<size_t>(count), false);
}

int PatternContext::Rand(int a, int b) { return engine.RandomBetween(a, b); }

int PatternContext::Quarter(int i) const {
  if (total <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(3, 4 * Start(i) / total));
}

bool PatternContext::ThreeFour() const { return meter == static_cast<int32_t>(Meter::ThreeFour); }
bool PatternContext::Waltz() const { return ThreeFour() && feel == 2; }

const WeightString& PatternContext::Weights(int i) {
  const size_t k = static_cast<size_t>(i);
  if (!weightsReady_[k]) {
    weights_[k] = engine.ChordScale(std::string_view(Chord(i).chordCode, 4));
    weightsReady_[k] = true;
  }
  return weights_[k];
}

int PatternContext::TopOrRoot(int i) const { return bassOff ? Chord(i).root : Chord(i).seventh; }

BeatUnits PatternContext::Units(int i) {
  BeatUnits u;
  const int length = Length(i);
  if (Waltz() && length % 144 == 0) {
    u.unit = 144;
    u.duration = 141;
  }
  u.count = length / u.unit;
  const int rest = length % u.unit;
  if (rest == 48) {
    u.extraEighth = true;
  } else if (rest != 0) {
    ReportEngineError(zoac::kMeter);
  }
  return u;
}

void PatternContext::Hit(int64_t tick, std::initializer_list<int> notes, int velocity,
                         int duration) {
  for (int n : notes) Note(tick, n, velocity, duration);
}

void PatternContext::Strum(int64_t tick, std::initializer_list<int> notes, int velocity,
                           int duration, int offset) {
  int k = 0;
  for (int n : notes) {
    Note(tick + k * offset, n, velocity, duration - k * offset);
    ++k;
  }
}

}  // namespace detail

bool IsPatternType(int type) {
  return type >= kFirstPatternType && type <= kLastPatternType && type != kMissingPatternType;
}

void GeneratePatternPart(CArrangementEngine& engine, CMidiTrack& track, int channel, int type,
                         int activity, const CPartList& melody) {
  using namespace detail;
  if (!IsPatternType(type)) {
    ReportEngineError(zoac::kAccompanimentPattern);
    return;
  }
  PatternContext c(engine, track, channel, activity, melody);
  if (c.count == 0) return;
  switch (type) {
    case 1:
      PatternBlockChords(c);
      break;
    case 2:
      PatternEighthComping(c);
      break;
    case 3:
      PatternArpeggio(c);
      break;
    case 4:
      PatternRandomHits(c);
      break;
    case 5:
      PatternStrum(c);
      break;
    case 6:
      PatternTremolo(c);
      break;
    case 7:
      PatternRandomFigure(c);
      break;
    case 8:
      PatternPicking(c);
      break;
    case 9:
      PatternOffBeats(c);
      break;
    case 10:
      PatternJazzComping(c);
      break;
    case 11:
    case 54:
      PatternScaleChecked(c);
      break;
    case 12:
      PatternPadsAndVoicings(c);
      break;
    case 13:
      PatternBassArpeggio(c);
      break;
    case 14:
      PatternSustainedPads(c);
      break;
    case 15:
      PatternLowHits(c);
      break;
    case 16:
      PatternLowRootChord(c);
      break;
    case 17:
      PatternChordRepeats(c);
      break;
    case 18:
      PatternSparsePads(c);
      break;
    case 19:
      PatternDoubleStops(c);
      break;
    case 20:
      PatternLowRiffs(c);
      break;
    case 21:
      PatternRowFigures(c);
      break;
    case 22:
      PatternPassingTones(c);
      break;
    case 23:
      PatternMelodyFollow(c);
      break;
    case 39:
      PatternOctaveShots(c);
      break;
    case 40:
    case 41:
    case 46:
      PatternRiff(c, type);
      break;
    case 47:
      PatternStepGrid(c);
      break;
    default:
      PatternFigureTable(c, type);
      break;
  }
}

void CPartGenerators::GeneratePattern(CArrangementEngine& engine, CMidiTrack& track, int channel,
                                      int patternType, int activity,
                                      const CPartList& mergedMelody) {
  GeneratePatternPart(engine, track, channel, patternType, activity, mergedMelody);
}

}  // namespace vmp
