// The counter-melody's pitch algorithms and the pitch-fitting helpers they share. The
// composer asks for one pitch per note; generation parameter 9 of the part picks the
// algorithm: 1 contour, 2 scale draw, 3 and 4 ladder, 5 stepwise line, 6 interval walk,
// 7 middle of the range.
//
// Pitches are MIDI note numbers; 0 is a rest. "In range" means InPartRange: a rest, or a
// pitch within the part's lowest..highest (generation parameters 8 and 7).
#pragma once

#include <array>
#include <vector>

#include "engine/chord_record.h"
#include "engine/weights.h"

namespace vmp {

class CArrangementEngine;
struct CounterMelodyMemory;

enum class PitchAlgorithm : int {
  Contour = 1,
  ScaleDraw = 2,
  RepeatingLadder = 3,  // short notes often repeat the previous pitch
  Ladder = 4,
  StepwiseLine = 5,
  IntervalWalk = 6,
  Middle = 7,
};

// One call's situation: the chord, the previous pitches and where the note lies.
struct PitchCall {
  CChordRecord chord;
  WeightString weights;  // the chord's combined weights
  int q = 0;             // previous pitch, then the two before it (0 = rest or none)
  int q2 = 0;
  int q3 = 0;
  int n = 0;       // the note's length in ticks; the walk may shorten it
  int used = 0;    // time already used in the chord
  int length = 0;  // the chord's composing length
  int pos = 0;     // position in the bar cycle
  int prevLenUnits = 2;
};

// The interval walk's proposal intervals by class, in semitones.
inline constexpr std::array<int, 8> kWalkIntervals = {0, 1, 3, 5, 6, 8, 10, 12};
// Scale steps spanned by s semitones.
int ScaleStepCount(int semitones);
// True when a walk proposal x of class k fails with the draw r at the given history depth.
bool WalkProposalFails(int k, int x, int q, int q2, int q3, int r, int depth,
                       const int32_t (&jumpProbability)[8]);

class CPitchAlgorithms {
 public:
  CPitchAlgorithms(CArrangementEngine& engine, int part);

  // Dispatch on parameter 9; an unknown algorithm reports ZOAC 0xff0101b2 and returns
  // `unchanged`.
  int ChoosePitch(PitchCall& call, int unchanged);
  // The contour's control points for a row whose chord items are `chords`.
  void StartRow(const std::vector<int>& chordLengths, const WeightString& firstChord);

  // Algorithms.
  int Contour(PitchCall& call);
  int ScaleDraw(PitchCall& call);
  int LadderPitch(PitchCall& call, bool repeats);
  int StepwiseLine(PitchCall& call);
  int IntervalWalk(PitchCall& call);
  int Middle() const;

  // Steps of the interval walk, public for tests. `d` is the walk direction.
  int WalkFitToChord(const PitchCall& call, int x, int d);
  int WalkChordToneRules(PitchCall& call, int x, int d);
  void WalkTurn(int k, int& d);

  // Helpers.
  bool InPartRange(int x) const;
  int StepToTriadTone(int x, int s) const;
  int StepToChordTone(int x, int s) const;
  int NearestTriadTone(int x, int tie) const;
  int SnapToTriadTone(int x, int s) const;
  int StepToChordToneInRange(int x, int s) const;
  int StepToWeight(int x, int s, int t) const;
  int StrongStep(int x, int s, int lo, int hi) const;
  int StepInCustomScale(int x, int s) const;
  int FoldIntoRange(int x) const;
  int FitRange(int x);
  int KeepDirectionChoice(int x, int a, int b) const;
  int FitPitchToWeights(int x);
  int Decorate(int x);

  // The call the helpers read (chord, weights, q, n, position).
  void SetCall(const PitchCall& call) { call_ = call; }
  int Lowest() const { return lowest_; }
  int Highest() const { return highest_; }
  bool HasContour() const { return hasContour_; }
  // Contour control points (time, pitch).
  const std::array<std::array<double, 2>, 4>& ContourPoints() const { return points_; }

 private:
  int Rand(int a, int b);
  bool Chance(int n);
  int Weight(int x) const { return call_.weights.Weight(x); }
  int Density() const;

  CArrangementEngine& engine_;
  int part_;
  CounterMelodyMemory& memory_;
  int lowest_;
  int highest_;
  int threshold_;
  PitchCall call_;
  std::array<std::array<double, 2>, 4> points_{};
  bool hasContour_ = false;
};

}  // namespace vmp
