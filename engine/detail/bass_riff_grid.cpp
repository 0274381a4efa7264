// Bass types 19 (the style's riff, repeating across the chords) and 20 (the style's bass
// step grid, restarting at every chord).
#include <algorithm>

#include "engine/detail/bass_context.h"
#include "engine/engine.h"
#include "styles/riff.h"
#include "styles/zoac.h"

namespace vmp::detail {
namespace {

constexpr int kRiffReusingPatternType = 41;
constexpr int kBassGridBlock = static_cast<int>(GridBlock::Bass);

// Pitch of a riff tone code on the chord (before the bass part's two octaves down).
int RiffTonePitch(const CChordRecord& r, int code) {
  switch (code) {
    case 0:
    case 1: return r.fifth - 12;
    case 2: return r.fifth - 10;
    case 3: return r.seventh - 12;
    case 4: return r.root;
    case 5: return r.root + 2;
    case 6: return r.third;
    case 7: return r.fifth - 2;
    case 8: return r.fifth;
    case 9: return r.fifth + 2;
    case 10: return r.seventh;
    case 11: return r.root + 12;
    default: return -1;
  }
}

// Raised a semitone at a time (at most an octave) until it is a scale tone of the chord.
int RaiseToScaleTone(int pitch, const WeightString& weights) {
  for (int k = 0; k < 12 && !weights.IsScaleTone(pitch); ++k) ++pitch;
  return pitch;
}

}  // namespace

void BassRiff(BassContext& c) {
  if (c.count == 0) return;
  CStyleParams& style = c.engine.Style();
  CRiff riff;
  if (c.patternTypeCh3 == kRiffReusingPatternType) {
    riff = CRiff::LoadFrom(style.riff);
    // A stored riff without steps could never move on; the bass draws its own instead.
    if (riff.TotalSteps() <= 0) riff = GenerateRiff(style, c.engine.Random(), RiffForm::Bass);
  } else {
    riff = GenerateRiff(style, c.engine.Random(), RiffForm::Bass);
    riff.StoreInto(style.riff);
  }
  const int step = c.triplet ? 32 : 24;
  const int64_t lastStart = c.Start(c.count - 1);
  int64_t t = 0;
  int entry = 0;
  int chord = 0;
  while (t < lastStart && riff.count > 0) {
    const CRiffEntry& e = riff.entries[static_cast<size_t>(entry)];
    const int time = std::max(e.lengthSteps, 1) * step;
    while (chord + 1 < c.count && c.Start(chord + 1) <= t) ++chord;
    const CChordRecord& r = c.Chord(chord);
    const WeightString weights = c.Weights(chord);
    // A riff entry that would run past the song is cut at its end.
    const int duration = static_cast<int>(std::min<int64_t>(time, c.total - t)) - 2;
    if (e.firstTone == kNoTone) {
      c.out.Null(t);
    } else {
      const int velocity = c.Rand(20, 30) + 54;
      c.out.Note(t, RaiseToScaleTone(RiffTonePitch(r, e.firstTone) - 24, weights), velocity,
                 duration);
      if (e.secondTone != kNoTone) {
        c.out.Note(t, RaiseToScaleTone(RiffTonePitch(r, e.secondTone) - 24, weights), velocity,
                   duration);
      }
    }
    t += time;
    entry = (entry + 1) % riff.count;
  }
  const int64_t remaining = c.total - t;
  if (remaining <= 0) {
    ReportEngineError(zoac::kBassRiff);
    return;
  }
  c.out.Note(t, c.Chord(c.count - 1).bass, c.Rand(20, 30) + 54, static_cast<int>(remaining) - 2);
}

void BassStepGrid(BassContext& c) {
  const int32_t* grid = c.engine.Style().stepGrids[kBassGridBlock];
  const int cycle = c.triplet ? 12 : 16;
  const int step = c.triplet ? 32 : 24;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const WeightString weights = c.Weights(i);
    int written[kGridRows];
    for (int row = 0; row < kGridRows; ++row) {
      const int code = grid[kGridVoiceOffset + row];
      int pitch = 0;
      if (code >= 0) {
        switch (code % 7) {
          case 0: pitch = r.bass + 24; break;
          case 1: pitch = r.root + 2; break;
          case 2: pitch = r.third; break;
          case 3: pitch = r.fifth - 2; break;
          case 4: pitch = r.fifth; break;
          case 5: pitch = r.fifth + 2; break;
          default: pitch = r.seventh; break;
        }
        pitch += (code / 7 - 1) * 12;
        if (weights.Weight(pitch) < 5) --pitch;
      }
      written[row] = pitch < 0 || pitch > 127 ? 0 : pitch - 24;
    }
    const int steps = r.duration / step;
    int groupStart = 0;
    int pending = 0;
    for (int s = 0; s < steps; ++s) {
      pending += step - 1;
      const int next = (s + 1) % cycle;
      if (s + 1 < steps && grid[kGridTieOffset + next] == 1) continue;
      // The hit sounds the voices of its first step and lasts through the tied steps.
      const int column = groupStart % cycle;
      const int64_t at = c.Start(i) + int64_t{groupStart} * step;
      bool any = false;
      for (int row = 0; row < kGridRows; ++row) {
        if (grid[row * kGridSteps + column] != 1) continue;
        const int note = written[row];
        c.out.Note(at, note, note > 35 ? 64 : 0, pending);
        any = true;
      }
      if (!any) c.out.Null(at);
      groupStart = s + 1;
      pending = 0;
    }
  }
}

}  // namespace vmp::detail
