// What every pattern generator reads: the chords with their start ticks, the style's feel
// and meter, the part's activity, the row structure and the cursor that places the notes.
//
// Generators place each note at an absolute tick (chord start + offset); the cursor turns
// that into the delta of the note form, so every chord's first note carries the time left
// over from the previous chord and the part stays aligned with the chords.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/chord_record.h"
#include "engine/detail/ornaments.h"
#include "engine/weights.h"

namespace vmp {
class CArrangementEngine;
class CPartList;
}  // namespace vmp

namespace vmp::detail {

// Rule for the beat-based types: the unit of a chord (96, or 144 for a 3/4 `feel` 2 chord
// that is a multiple of 144), how many whole units it holds and whether an eighth is left.
struct BeatUnits {
  int unit = 96;
  int duration = 94;
  int count = 0;
  bool extraEighth = false;  // one more hit of 48 ticks (duration 47)
  int Hits() const { return count + (extraEighth ? 1 : 0); }
  int Offset(int hit) const { return hit * unit; }
  int HitDuration(int hit) const { return hit < count ? duration : 47; }
  int HitLength(int hit) const { return hit < count ? unit : 48; }
};

// Voice leading of the block-chord types: the first hit of a chord keeps the top and the
// third near the previous chord's.
class VoiceLeader {
 public:
  VoiceLeader(int third, int top) : prevThird_(third), prevTop_(top) {}
  // Adjusts the first hit's tones of a chord.
  void Lead(int& third, int& top) const;
  // The tones of the chord's last hit become the previous values.
  void Remember(int third, int top) {
    prevThird_ = third;
    prevTop_ = top;
  }

 private:
  int prevThird_;
  int prevTop_;
};

struct PatternContext {
  PatternContext(CArrangementEngine& engine, CMidiTrack& track, int channel, int activity,
                 const CPartList& melody);

  int Rand(int a, int b);
  // True with chance 1/n (RandomBetween over 1..n gives 1).
  bool Chance(int n) { return Rand(1, n) == 1; }
  const CChordRecord& Chord(int i) const { return chords[static_cast<size_t>(i)]; }
  int64_t Start(int i) const { return starts[static_cast<size_t>(i)]; }
  int Length(int i) const { return Chord(i).duration > 0 ? Chord(i).duration : 0; }
  bool IsLast(int i) const { return i + 1 == count; }
  // The chord ends its row: its section letter differs from the next chord's, or it is last.
  bool EndsRow(int i) const { return rowEnds[static_cast<size_t>(i)]; }
  // Which quarter of the song (0..3) the chord starts in.
  int Quarter(int i) const;
  bool SecondHalf(int i) const { return 2 * Start(i) >= total; }
  bool Waltz() const;  // 3/4 time with `feel` 2
  bool ThreeFour() const;
  // Weights of the chord's code in the key.
  const WeightString& Weights(int i);
  bool IsScaleTone(int i, int pitch) { return pitch > 0 && Weights(i).IsScaleTone(pitch); }
  // The top tone, or the root when the bass part is off (the top in the lowest voice).
  int TopOrRoot(int i) const;
  BeatUnits Units(int i);

  // Notes sounding together at a tick.
  void Hit(int64_t tick, std::initializer_list<int> notes, int velocity, int duration);
  // Notes `offset` ticks apart, each `offset` shorter than the one before.
  void Strum(int64_t tick, std::initializer_list<int> notes, int velocity, int duration,
             int offset);
  void Note(int64_t tick, int note, int velocity, int duration) {
    out.Note(tick, note, velocity, duration);
  }
  void Null(int64_t tick) { out.Null(tick); }

  CArrangementEngine& engine;
  CPartCursor out;
  const std::vector<CChordRecord>& chords;
  const CPartList& melody;
  int count = 0;
  std::vector<int64_t> starts;
  std::vector<bool> rowEnds;
  int64_t total = 0;
  int channel = 3;
  int activity = 100;
  bool triplet = false;
  int meter = 0;
  int feel = 1;
  bool bassOff = false;

 private:
  std::vector<WeightString> weights_;
  std::vector<bool> weightsReady_;
};

// ---- Generators (the dispatch is in pattern_parts.cpp) ----
// Fully designed figures.
void PatternBlockChords(PatternContext& c);     // 1
void PatternArpeggio(PatternContext& c);        // 3
void PatternStrum(PatternContext& c);           // 5
void PatternTremolo(PatternContext& c);         // 6
void PatternRandomFigure(PatternContext& c);    // 7
void PatternPicking(PatternContext& c);         // 8
void PatternBassArpeggio(PatternContext& c);    // 13
void PatternSustainedPads(PatternContext& c);   // 14
void PatternSparsePads(PatternContext& c);      // 18
void PatternOctaveShots(PatternContext& c);     // 39
void PatternStepGrid(PatternContext& c);        // 47
void PatternRiff(PatternContext& c, int type);  // 40, 41, 46
// Comping and pads.
void PatternRandomHits(PatternContext& c);       // 4
void PatternJazzComping(PatternContext& c);      // 10
void PatternPadsAndVoicings(PatternContext& c);  // 12
void PatternLowRootChord(PatternContext& c);     // 16
// Types whose figures this system designs from their character.
void PatternEighthComping(PatternContext& c);          // 2
void PatternOffBeats(PatternContext& c);               // 9
void PatternScaleChecked(PatternContext& c);           // 11, 54
void PatternLowHits(PatternContext& c);                // 15
void PatternChordRepeats(PatternContext& c);           // 17
void PatternDoubleStops(PatternContext& c);            // 19
void PatternLowRiffs(PatternContext& c);               // 20
void PatternRowFigures(PatternContext& c);             // 21
void PatternPassingTones(PatternContext& c);           // 22
void PatternMelodyFollow(PatternContext& c);           // 23
void PatternFigureTable(PatternContext& c, int type);  // the other designed types

}  // namespace vmp::detail
