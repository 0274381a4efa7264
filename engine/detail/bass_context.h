// What every bass generator reads: the chords with their start ticks, the style's feel and
// meter, the activity, and the cursor that places notes on channel 2.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/chord_record.h"
#include "engine/detail/ornaments.h"
#include "engine/weights.h"

namespace vmp {
class CArrangementEngine;
}

namespace vmp::detail {

struct BassContext {
  BassContext(CArrangementEngine& engine, CMidiTrack& track, int channel, int activity);

  int Rand(int a, int b);
  // True with chance 1/n (RandomBetween over 1..n gives 1).
  bool Chance(int n) { return Rand(1, n) == 1; }
  const CChordRecord& Chord(int i) const { return chords[static_cast<size_t>(i)]; }
  int64_t Start(int i) const { return starts[static_cast<size_t>(i)]; }
  bool IsLast(int i) const { return i + 1 == count; }
  // The chord starts in the second half of the song.
  bool SecondHalf(int i) const { return 2 * Start(i) >= total; }
  // 3/4 time with `feel` 2.
  bool Waltz() const;
  bool MinorKey() const;
  // Weights of the chord's code in the key.
  WeightString Weights(int i) const;

  CArrangementEngine& engine;
  CPartCursor out;
  const std::vector<CChordRecord>& chords;
  int count = 0;
  std::vector<int64_t> starts;
  int64_t total = 0;
  int activity = 100;
  bool triplet = false;
  int meter = 0;
  int feel = 1;
  int patternTypeCh3 = 0;
};

// One generator per bass type (the dispatch is in bass_part.cpp).
void BassRootPulse(BassContext& c);      // 1
void BassPedal(BassContext& c);          // 2
void BassRootFifth(BassContext& c);      // 3
void BassWalkingApproach(BassContext& c);  // 4
void BassOctaveSixteenths(BassContext& c);  // 5
void BassShuffleWalk(BassContext& c);    // 6
void BassWalkingFigures(BassContext& c);  // 7
void BassApproachWalk(BassContext& c);   // 8
void BassTwoNoteFigures(BassContext& c);  // 9
void BassScoopedEighths(BassContext& c);  // 10
void BassEighths(BassContext& c);        // 11
void BassFixedFigure(BassContext& c, int type);  // 12, 14, 15, 16
void BassArpeggioOrPush(BassContext& c);  // 13
void BassOrnamentFigures(BassContext& c, int type);  // 17, 18
void BassRiff(BassContext& c);           // 19
void BassStepGrid(BassContext& c);       // 20
void BassDrone(BassContext& c);          // 21
void BassChromaticRuns(BassContext& c);  // 22
void BassShortHits(BassContext& c);      // 23

}  // namespace vmp::detail
