// The counter-melody composer (channel 4, and a silent run for channel 5): every chord row
// is composed once, note by note (a length from the part's rhythm chooser, a pitch from its
// pitch algorithm, then a fixed chain of corrections), and the rows are then laid out in
// playing order, so a row that returns brings back the same counter-melody.
//
// Some generator state deliberately outlives rows, parts and arrangements (the previous
// note length, the triplet run, the mode-8/9 length table, the walk direction, ...). It
// lives in CounterMelodyMemory, one per engine, and is never reset.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/chord_record.h"
#include "engine/part_list.h"
#include "engine/weights.h"

namespace vmp {

class CArrangementEngine;
class CPitchAlgorithms;

// Values of generation parameter 1 that select a special rhythm chooser.
enum class RhythmMode : int {
  Positional = 6,
  Phrases = 7,
  ChordTemplates = 8,
  PushedTemplates = 9,
  Dotted = 10,
};

// Indices into a part's 15 generation parameters.
enum GenerationIndex : int {
  kGenThreshold = 0,
  kGenRhythmMode = 1,
  kGenShortLengths = 2,
  kGenHighest = 7,
  kGenLowest = 8,
  kGenPitchAlgorithm = 9,
  kGenDecoration = 10,
  kGenRhythmImitation = 11,
  kGenIntervalImitation = 12,
  kGenNoWeightFit = 13,
};

inline constexpr int kLengthTableSize = 128;

// Generator memories kept for the life of the engine (never reset).
struct CounterMelodyMemory {
  // Composer.
  int prevLenUnits = 2;  // previous note length in units of 24 ticks
  int tripletRun = 0;
  bool shortNote = false;
  int phraseFamily = 0;  // rhythm mode 7
  std::array<int, kLengthTableSize> lengthTable{};
  int tableIndex = 0;
  int lastChordLength = 0;
  bool pushPending = false;  // rhythm mode 9
  // Interval walk (pitch algorithm 6).
  int walkDirection = +1;
  int lastFirstOffset = 0;
  int lastUsed = 1152;
  bool previousWasChordTone = false;
  // Stepwise line (pitch algorithm 5).
  int lineRun = 0;
  bool lineWeak = false;
  bool lineResolve = false;
  int lineDirection = +1;
};

// Sparseness of an activity: 8 is the sparsest, 1 the busiest.
int DensityLevel(int activity);
// Ticks of the bar cycle: 384 for 4/4, 288 for 3/4, 336 for 7/8.
int BarCycle(int meter);

class CCounterMelodyComposer {
 public:
  static constexpr int kMaxRowChords = 256;  // chord positions remembered per row
  static constexpr int kMaxNoteIndex = 256;  // notes remembered per chord
  static constexpr int kNoPreviousPitch = 256;
  static constexpr int kRestInterval = 257;

  CCounterMelodyComposer(CArrangementEngine& engine, int part);
  ~CCounterMelodyComposer();
  CCounterMelodyComposer(const CCounterMelodyComposer&) = delete;
  CCounterMelodyComposer& operator=(const CCounterMelodyComposer&) = delete;

  // Composes every row of the engine's compose information into its `rowNotes`.
  void ComposePartRows();
  // Composes one row; returns 1 when it is complete.
  int ComposeRow(int row, const CPartList& chords, CPartList& notes, int rowCount, int finalFlag);
  // Lays the composed rows out in `rowOrder`; returns the last note value copied.
  int FlattenRows(CPartList& work);
  // The rhythm chooser: a note length in ticks at `pos` of the cycle in a chord composed
  // over `length` ticks.
  int ChooseNoteLength(int pos, int cycle, int length, int prevLenUnits);
  // `count` lengths in multiples of `unit` that sum to n; empty when 101 draws miss.
  std::vector<int> SplitLengths(int n, int count, int unit);
  // The notes that replace (x, n) under the walk's note splitting; one note when no split.
  std::vector<PartItem> SplitNote(int x, int n, int q);

  CPitchAlgorithms& Pitches() { return *pitches_; }

 private:
  struct RowState;
  int Param(int index) const;
  int Rand(int a, int b);
  bool Chance(int n);
  int GeneralLength(int mode, int pos);
  int PositionalLength(int pos);
  int PhraseLength(int pos, int length);
  int DottedLength(int pos);
  int TemplateLength(int mode, int pos, int length, int prevLenUnits);
  void FillChordTemplate(int length);
  void FillPushedTemplate(int length);
  void FillTriplets(int length);

  CArrangementEngine& engine_;
  int part_;
  CounterMelodyMemory& memory_;
  std::unique_ptr<CPitchAlgorithms> pitches_;
};

}  // namespace vmp
