// Pattern type 47: the style's step grids.
//
// Every step adds to a pending note length and a pending gap; a step whose next column is
// tied writes nothing, so a hit lasts through its tied steps. The hit is written at the tick
// where its pending run began with the voices of the step that closes the run: a run that
// is tied over a chord change therefore sounds the new chord a step early (a pushed chord).
//
// A triplet-feel chord whose length is not a multiple of 96 (144, say) is counted in eighths,
// length / 48 steps, and each of its steps lasts 48 ticks (39 to the note, 9 to the gap), so
// its hits fall on eighths and the next chord starts on time.
#include <algorithm>

#include "engine/detail/pattern_context.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp::detail {
namespace {

enum class GridMode : int { Single = 0, WithAlternate = 1, AlternateByRow = 2 };

constexpr int kStraightStep = 24;
constexpr int kTripletStep = 32;
// A triplet-feel chord that is not a multiple of 96 is counted in eighths.
constexpr int kEighthStep = 48;
constexpr int kGapPerStep = 9;

int CycleSteps(int meter, bool triplet) {
  switch (meter) {
    case static_cast<int>(Meter::FourFour):
      return triplet ? 12 : 16;
    case static_cast<int>(Meter::ThreeFour):
      return triplet ? 9 : 12;
    case static_cast<int>(Meter::SevenEight):
      return triplet ? 9 : 14;
    default:
      ReportEngineError(zoac::kMeterDivision);
      return 2;
  }
}

// Pitch of a voice code over a chord: degree v mod 7 shifted by (v / 7 - 1) octaves, a
// semitone lower when it is no scale tone; 0 (silent) outside 0..127 or on a missing tone.
int VoicePitch(PatternContext& c, int i, int code) {
  if (code < 0) return 0;
  const CChordRecord& ch = c.Chord(i);
  if (ch.root == 0) return 0;
  int base = 0;
  switch (code % 7) {
    case 0:
      base = ch.root;
      break;
    case 1:
      base = ch.root + 2;
      break;
    case 2:
      base = ch.third;
      break;
    case 3:
      base = ch.fifth ? ch.fifth - 2 : 0;
      break;
    case 4:
      base = ch.fifth;
      break;
    case 5:
      base = ch.fifth ? ch.fifth + 2 : 0;
      break;
    case 6:
      base = ch.seventh;
      break;
  }
  if (base == 0) return 0;
  int pitch = base + (code / 7 - 1) * 12;
  if (pitch < 0 || pitch > 127) return 0;
  if (c.Weights(i).Weight(pitch) < 5) --pitch;
  return pitch < 0 ? 0 : pitch;
}

struct GridStep {
  int64_t tick;
  int chord;
  int block;
  int column;
  int length;  // ticks added to the pending note
};

}  // namespace

void PatternStepGrid(PatternContext& c) {
  const CStyleParams& style = c.engine.Style();
  const bool channel7 = c.channel == 7;
  const int flags = channel7 ? 1 : 0;
  const bool strum = style.gridStrum[flags] == 1;
  const bool runOn = style.gridContinue[flags] == 1;
  const int cycle = CycleSteps(c.meter, c.triplet);
  GridMode mode = GridMode::Single;
  if (!channel7 && (style.gridMode[0] == 1 || style.gridMode[0] == 2)) {
    mode = static_cast<GridMode>(style.gridMode[0]);
  }
  const int ownBlock =
      channel7 ? static_cast<int>(GridBlock::Channel7) : static_cast<int>(GridBlock::Channel3);
  const int altBlock = static_cast<int>(GridBlock::Channel3Alternate);

  // Lay out every step of the song first, so that a step can look at the next one's tie.
  std::vector<GridStep> steps;
  int counter = 0;
  bool alternate = false;
  for (int i = 0; i < c.count; ++i) {
    if (!runOn) counter = 0;
    const int length = c.Length(i);
    int step = c.triplet ? kTripletStep : kStraightStep;
    if (c.triplet && length % 96 != 0) step = kEighthStep;
    // Each step adds 15 ticks to the note (23 in triplet feel, 39 on an eighth step) and 9
    // to the gap, so hits fall on the step grid.
    const int pending = step - kGapPerStep;
    for (int s = 0; s < length / step; ++s, ++counter) {
      GridStep g{c.Start(i) + int64_t{s} * step, i, ownBlock, 0, pending};
      if (mode == GridMode::WithAlternate) {
        const int col = counter % (2 * cycle);
        g.block = col < cycle ? ownBlock : altBlock;
        g.column = col % cycle;
      } else {
        g.block = alternate ? altBlock : ownBlock;
        g.column = counter % cycle;
      }
      steps.push_back(g);
    }
    if (mode == GridMode::AlternateByRow && c.EndsRow(i)) alternate = !alternate;
  }

  const auto& grids = style.stepGrids;
  int64_t runStart = -1;
  int pendingLength = 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    const GridStep& g = steps[k];
    if (runStart < 0) runStart = g.tick;
    pendingLength += g.length;
    if (k + 1 < steps.size()) {
      const GridStep& next = steps[k + 1];
      if (grids[next.block][kGridTieOffset + next.column] == 1) continue;
    }
    int voices = 0;
    for (int r = 0; r < kGridRows; ++r) {
      if (grids[g.block][kGridSteps * r + g.column] != 1) continue;
      const int pitch = VoicePitch(c, g.chord, grids[0][kGridVoiceOffset + r]);
      if (pitch == 0) continue;
      const int velocity = mode == GridMode::AlternateByRow && pitch < 12 ? 0 : 64;
      const int offset = strum ? 2 * voices : 0;
      c.Note(runStart + offset, pitch, velocity, pendingLength - offset);
      ++voices;
    }
    if (voices == 0) c.Null(runStart);
    runStart = -1;
    pendingLength = 0;
  }
}

}  // namespace vmp::detail
