// The counter-melody composer: rhythm choosers and templates, the row driver, the chain of
// corrections, the walk's note splitting and the layout of the rows in playing order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "engine/counter_melody.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

PartItem Chord(int length, const char* code = "CMPo") {
  PartItem item;
  item.kind = ItemKind::Chord;
  item.length = length;
  std::memcpy(item.chordCode, code, 4);
  return item;
}

// The notes of a composed row, grouped by chord.
struct ChordNotes {
  std::vector<int> lengths;
  std::vector<int> values;
  int Total() const {
    int t = 0;
    for (int l : lengths) t += l;
    return t;
  }
};
std::vector<ChordNotes> ByChord(const CPartList& row) {
  std::vector<ChordNotes> chords;
  for (const PartItem& item : row) {
    if (item.kind == ItemKind::Chord) chords.emplace_back();
    if (item.kind == ItemKind::Note && !chords.empty()) {
      chords.back().lengths.push_back(item.length);
      chords.back().values.push_back(item.value);
    }
  }
  return chords;
}

// Part 4 in C major: the middle of the range (algorithm 7), general rhythm mode 1.
struct ComposerFixture {
  ComposerFixture() {
    SetEngineReportPause(std::chrono::milliseconds(0));
    CStyleParams& s = engine.Style();
    std::memset(&s, 0, sizeof s);
    s.mode = 1;
    s.scaleType = 1;
    for (int& a : s.partActivity) a = 100;
    std::strcpy(s.customScale, "xxxx909099090909");
    const int32_t jumps[8] = {40, 10, 70, 90, 90, 92, 94, 96};
    std::memcpy(s.jumpProbability, jumps, sizeof jumps);
    Gen(kGenLowest) = 60;
    Gen(kGenHighest) = 72;
    Gen(kGenPitchAlgorithm) = 7;
    Gen(kGenRhythmMode) = 1;
    engine.Random().Seed(5);
  }
  int32_t& Gen(int index) { return engine.Style().partGeneration[4][index]; }
  // Rows of chord items; playing order 1..n unless given.
  void SetRows(const std::vector<std::vector<PartItem>>& rows, std::vector<int> order = {}) {
    ComposeInformation& info = engine.Info();
    info.Clear();
    for (const auto& row : rows) {
      for (const PartItem& c : row) info.rowChords[static_cast<size_t>(info.rowCount)].Append(c);
      ++info.rowCount;
    }
    if (order.empty()) {
      for (int r = 1; r <= info.rowCount; ++r) order.push_back(r);
    }
    for (int r : order) info.rowOrder[static_cast<size_t>(info.rowOrderCount++)] = r;
  }
  const CPartList& Row(int r) { return engine.Info().rowNotes[static_cast<size_t>(r)]; }
  std::vector<PartItem> FourBars() {
    return {Chord(384), Chord(384, "FMPo"), Chord(384, "GMPo"), Chord(384)};
  }

  CArrangementEngine engine;
};

// ---- Rhythm choosers ----

TEST(RhythmChooser, ModeThreeGivesQuarterHalfAndDottedHalfNotesAlsoInTripletFeel) {
  for (int subdivision : {0, 3}) {
    ComposerFixture f;
    f.engine.Style().subdivision = subdivision;
    f.Gen(kGenRhythmMode) = 3;
    CCounterMelodyComposer c(f.engine, 4);
    std::set<int> seen;
    for (int i = 0; i < 300; ++i) seen.insert(c.ChooseNoteLength(0, 384, 768, 2));
    EXPECT_EQ(seen, (std::set<int>{96, 192, 288})) << subdivision;
    // Limited to the rest of the cycle, then of the chord.
    for (int i = 0; i < 50; ++i) {
      EXPECT_LE(c.ChooseNoteLength(336, 384, 768, 2), 48);
      EXPECT_LE(c.ChooseNoteLength(0, 384, 96, 2), 96);
    }
  }
}

TEST(RhythmChooser, HalfNoteTripletsComeAsThreeNotesOf64Ticks) {
  ComposerFixture f;
  f.engine.Style().subdivision = kHalfTripletSubdivision;
  CCounterMelodyComposer c(f.engine, 4);
  int found = 0;
  for (int i = 0; i < 2000 && found < 5; ++i) {
    if (c.ChooseNoteLength(0, 384, 384, 2) != 64) continue;
    ++found;
    EXPECT_EQ(c.ChooseNoteLength(64, 384, 384, 2), 64);
    EXPECT_EQ(c.ChooseNoteLength(128, 384, 384, 2), 64);
    EXPECT_EQ(f.engine.CounterMemory().tripletRun, 0);
  }
  EXPECT_EQ(found, 5);
  // Without subdivision 1 a draw of 10 becomes an eighth note: no 64 at all.
  ComposerFixture g;
  CCounterMelodyComposer d(g.engine, 4);
  for (int i = 0; i < 500; ++i) EXPECT_NE(d.ChooseNoteLength(0, 384, 384, 2), 64);
}

TEST(RhythmChooser, PositionalModeFollowsItsTable) {
  struct Case {
    int pos;
    std::set<int> straight;
    std::set<int> triplet;
  };
  const Case cases[] = {
      {0, {144, 48}, {160, 64}}, {48, {96, 48}, {96, 32}},      {64, {96, 48}, {96, 32}},
      {96, {48}, {64}},          {144, {96, 48}, {96, 32}},     {192, {96, 48}, {96, 64, 32}},
      {240, {96, 48}, {96, 32}}, {288, {96, 48}, {96, 64, 32}}, {336, {96, 48}, {32}},
      {24, {48}, {32}},
  };
  for (int subdivision : {0, 3}) {
    ComposerFixture f;
    f.engine.Style().subdivision = subdivision;
    f.Gen(kGenRhythmMode) = 6;
    CCounterMelodyComposer c(f.engine, 4);
    for (const Case& k : cases) {
      std::set<int> seen;
      for (int i = 0; i < 200; ++i) seen.insert(c.ChooseNoteLength(k.pos, 1000, 1000, 2));
      EXPECT_EQ(seen, subdivision == 0 ? k.straight : k.triplet) << k.pos << " " << subdivision;
    }
  }
}

TEST(RhythmChooser, DottedAndPhraseModes) {
  ComposerFixture f;
  f.Gen(kGenRhythmMode) = 10;
  CCounterMelodyComposer c(f.engine, 4);
  std::set<int> beat, offBeat;
  for (int i = 0; i < 200; ++i) {
    beat.insert(c.ChooseNoteLength(96, 384, 384, 2));
    offBeat.insert(c.ChooseNoteLength(72, 384, 384, 2));
  }
  EXPECT_EQ(beat, (std::set<int>{96, 72}));
  EXPECT_EQ(offBeat, (std::set<int>{24}));

  f.Gen(kGenRhythmMode) = 7;
  std::set<int> straight;
  for (int i = 0; i < 400; ++i) {
    c.ChooseNoteLength(0, 10000, 10000, 2);
    const int family = f.engine.CounterMemory().phraseFamily;
    EXPECT_TRUE(family >= 0 && family <= 4);
    // The family holds until the next bar start.
    for (int pos = 96; pos <= 288; pos += 96) {
      straight.insert(c.ChooseNoteLength(pos, 10000, 10000, 2));
      EXPECT_EQ(f.engine.CounterMemory().phraseFamily, family);
    }
  }
  for (int n : straight) EXPECT_TRUE(n % 48 == 0 && n >= 48 && n <= 384) << n;
  f.engine.Style().subdivision = 3;
  for (int i = 0; i < 400; ++i) {
    const int n = c.ChooseNoteLength(i % 4 * 96, 10000, 10000, 2);
    EXPECT_TRUE(n % 32 == 0 && n >= 32 && n <= 384) << n;
  }
}

// Reads a template chooser from the start of a chord until the chord is covered.
std::vector<int> ReadChord(CCounterMelodyComposer& c, int length) {
  std::vector<int> lengths;
  int pos = 0;
  while (pos < length && lengths.size() < 200) {
    // Four units of previous length let mode 8 draw a new template for a repeated length.
    const int n = c.ChooseNoteLength(pos, length, length, 4);
    lengths.push_back(n);
    pos += n;
  }
  return lengths;
}

TEST(RhythmChooser, TemplatesCoverTheirChordExactly) {
  struct Case {
    int mode;
    int subdivision;
    std::vector<int> lengths;
  };
  const Case cases[] = {
      {8, 0, {96, 192, 288, 384, 768, 576, 672, 480}},
      {8, 3, {384, 768, 480}},
      {9, 0, {48, 96, 144, 192, 240, 288, 336, 384, 432, 576, 672, 720, 480}},
  };
  for (const Case& k : cases) {
    ComposerFixture f;
    f.engine.Style().subdivision = k.subdivision;
    f.Gen(kGenRhythmMode) = k.mode;
    CCounterMelodyComposer c(f.engine, 4);
    for (int length : k.lengths) {
      std::set<std::vector<int>> shapes;
      for (int i = 0; i < 60; ++i) {
        const std::vector<int> read = ReadChord(c, length);
        int sum = 0;
        for (int n : read) {
          EXPECT_GT(n, 0);
          EXPECT_LE(n, kLongestPartNote);
          EXPECT_EQ(n % (k.subdivision == 3 ? 32 : 24), 0) << n;
          sum += n;
        }
        EXPECT_EQ(sum, length) << "mode " << k.mode << " length " << length;
        shapes.insert(read);
      }
      // Every chord length with templates has more than one.
      if (length != 480) {
        EXPECT_GT(shapes.size(), 1u) << "mode " << k.mode << " length " << length;
      }
    }
  }
}

TEST(RhythmChooser, GivenTemplatesOfModeEight) {
  ComposerFixture f;
  f.Gen(kGenRhythmMode) = 8;
  CCounterMelodyComposer c(f.engine, 4);
  std::set<std::vector<int>> shapes96, shapes192;
  for (int i = 0; i < 200; ++i) {
    shapes96.insert(ReadChord(c, 96));
    shapes192.insert(ReadChord(c, 192));
  }
  EXPECT_EQ(shapes96, (std::set<std::vector<int>>{{96}, {48, 48}, {24, 24, 24, 24}}));
  const std::set<std::vector<int>> expected192 = {
      {96, 96},         {24, 72, 96}, {96, 24, 72},           {24, 72, 24, 72},
      {48, 48, 48, 48}, {192},        std::vector<int>(8, 24)};
  EXPECT_EQ(shapes192, expected192);
}

TEST(RhythmChooser, A672TickChordInTripletFeelUnderModeEightIsReported) {
  ComposerFixture f;
  f.engine.Style().subdivision = 3;
  f.Gen(kGenRhythmMode) = 8;
  CCounterMelodyComposer c(f.engine, 4);
  ScopedRecordingSink sink;
  EXPECT_EQ(ReadChord(c, 672), std::vector<int>(7, 96));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF01003C ８分の７の作成に失敗しました！"});
}

// ---- Row driver and corrections ----

TEST(ComposeRow, RhythmImitationRepeatsTheFirstChordsLengthsNoteByNote) {
  ComposerFixture f;
  f.Gen(kGenRhythmImitation) = 2;
  f.SetRows({f.FourBars(), f.FourBars(), f.FourBars()});
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  for (int r = 0; r < 3; ++r) {
    const auto chords = ByChord(f.Row(r));
    ASSERT_EQ(chords.size(), 4u);
    for (int k = 1; k < 4; ++k)
      EXPECT_EQ(chords[static_cast<size_t>(k)].lengths, chords[0].lengths) << r;
  }
  // Only chords of equal length imitate.
  ComposerFixture g;
  g.Gen(kGenRhythmImitation) = 2;
  g.SetRows({{Chord(192), Chord(384), Chord(192), Chord(384)}});
  CCounterMelodyComposer d(g.engine, 4);
  d.ComposePartRows();
  const auto chords = ByChord(g.Row(0));
  EXPECT_EQ(chords[2].lengths, chords[0].lengths);
  EXPECT_EQ(chords[3].lengths, chords[1].lengths);
}

TEST(ComposeRow, IntervalImitationRepeatsTheFirstChordsIntervals) {
  ComposerFixture f;
  f.Gen(kGenIntervalImitation) = 2;
  f.SetRows({f.FourBars()});
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  const auto chords = ByChord(f.Row(0));
  for (int v : chords[0].values) EXPECT_EQ(v, 66);
  // Later chords repeat the interval 0 from the first chord's notes, fitted to the chord's
  // weights: F# is no scale tone and moves to a triad tone or becomes a rest.
  for (size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(chords[k].values[0], 66);
    for (size_t i = 1; i < chords[k].values.size(); ++i) EXPECT_NE(chords[k].values[i], 66);
  }
}

TEST(ComposeRow, TheLastRowStopsAtItsFirstChordToneAndRestsInBarsAtMost) {
  ComposerFixture f;
  f.Gen(kGenHighest) = 68;  // the middle, 64, is the chord's third
  f.SetRows({f.FourBars(), {Chord(384), Chord(768)}});
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  const auto last = ByChord(f.Row(1)).back();
  ASSERT_GE(last.values.size(), 3u);
  EXPECT_EQ(last.values[0], 64);
  for (size_t i = 1; i < last.values.size(); ++i) {
    EXPECT_EQ(last.values[i], 0);
    EXPECT_LE(last.lengths[i], 384);
  }
  EXPECT_EQ(last.Total(), 768);
  // Only the row's last chord ends early.
  EXPECT_GT(ByChord(f.Row(0))[0].values.size(), 1u);
}

TEST(ComposeRow, EveryChordTakesItsTimeAndThePedalFollowsTheChords) {
  ComposerFixture f;
  f.engine.Style().partMix[4][kMixPedal] = 127;
  f.SetRows({f.FourBars()});
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  std::string kinds;
  for (const PartItem& item : f.Row(0)) {
    if (item.kind == ItemKind::Pedal) kinds += item.value == 0 ? "u" : "P";
    if (item.kind == ItemKind::Chord) kinds += "C";
    if (item.kind == ItemKind::Pedal) {
      EXPECT_EQ(item.length, 0);
    }
  }
  EXPECT_EQ(kinds, "PCuPCuPCuPCu");
  for (const ChordNotes& chord : ByChord(f.Row(0))) EXPECT_EQ(chord.Total(), 384);
}

TEST(ComposeRow, ModeNinePushesNotesAcrossTheChordChange) {
  ComposerFixture f;
  f.Gen(kGenRhythmMode) = 9;
  std::vector<std::vector<PartItem>> rows(30, f.FourBars());
  f.SetRows(rows);
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  int pushedTwice = 0;
  for (int r = 0; r < 30; ++r) {
    std::vector<int> totals;
    for (const ChordNotes& chord : ByChord(f.Row(r))) totals.push_back(chord.Total());
    ASSERT_EQ(totals.size(), 4u);
    EXPECT_NE(totals[3], 432);
    for (size_t k = 0; k < 4; ++k) {
      if (totals[k] == 432 && k < 3) {
        EXPECT_EQ(totals[k + 1], 336);
      } else if (totals[k] == 336) {
        EXPECT_TRUE(k > 0 && totals[k - 1] == 432);
      } else {
        EXPECT_EQ(totals[k], 384);
      }
    }
    pushedTwice += totals == std::vector<int>{432, 336, 432, 336};
  }
  EXPECT_GT(pushedTwice, 0);
  EXPECT_FALSE(f.engine.CounterMemory().pushPending);
  // No push in 3/4 or in triplet feel.
  ComposerFixture g;
  g.Gen(kGenRhythmMode) = 9;
  g.engine.Style().subdivision = 3;
  g.SetRows(rows);
  CCounterMelodyComposer d(g.engine, 4);
  d.ComposePartRows();
  for (int r = 0; r < 30; ++r) {
    for (const ChordNotes& chord : ByChord(g.Row(r))) EXPECT_EQ(chord.Total(), 384);
  }
}

TEST(ComposeRow, APushIntoA48TickChordLeavesItNoNotesButKeepsTheRowsTime) {
  ComposerFixture f;
  f.Gen(kGenRhythmMode) = 9;
  std::vector<std::vector<PartItem>> rows(20, {Chord(384), Chord(48), Chord(384), Chord(48)});
  f.SetRows(rows);
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  for (int r = 0; r < 20; ++r) {
    int total = 0;
    for (const ChordNotes& chord : ByChord(f.Row(r))) total += chord.Total();
    EXPECT_EQ(total, 864) << r;
  }
}

TEST(ComposePartRows, ModeTwoActsAsModeOneInTheSecondHalfOfTheRows) {
  ComposerFixture f;
  f.Gen(kGenRhythmMode) = 2;
  f.SetRows(std::vector<std::vector<PartItem>>(16, {Chord(384)}));
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  int sixteenths = 0;
  for (int r = 0; r < 16; ++r) {
    const auto chords = ByChord(f.Row(r));
    for (int n : chords[0].lengths) {
      if (r <= 8) {
        EXPECT_NE(n, 24) << "row " << r;
      } else {
        sixteenths += n == 24;
      }
    }
  }
  EXPECT_GT(sixteenths, 0);
  EXPECT_EQ(f.Gen(kGenRhythmMode), 2);
}

TEST(ComposeRow, InSevenEightNoNoteCrossesThe336TickBarLine) {
  for (int mode : {1, 3, 6, 7, 10}) {
    ComposerFixture f;
    f.engine.Style().meter = static_cast<int32_t>(Meter::SevenEight);
    f.Gen(kGenRhythmMode) = mode;
    f.SetRows(std::vector<std::vector<PartItem>>(10, {Chord(672), Chord(336, "GMPo")}));
    CCounterMelodyComposer c(f.engine, 4);
    c.ComposePartRows();
    for (int r = 0; r < 10; ++r) {
      const auto chords = ByChord(f.Row(r));
      EXPECT_EQ(chords[0].Total(), 672);
      int at = 0;
      for (int n : chords[0].lengths) {
        EXPECT_FALSE(at < 336 && at + n > 336) << "mode " << mode << " note at " << at;
        at += n;
      }
    }
  }
}

TEST(ComposeRow, LeapsOfMoreThanAnOctaveAreFoldedTowardsThePreviousNote) {
  // Random scale tones over two octaves: without the leap limit, neighbours would lie up to
  // 24 semitones apart.
  ComposerFixture f;
  f.Gen(kGenPitchAlgorithm) = 2;
  f.Gen(kGenNoWeightFit) = 1;
  f.Gen(kGenLowest) = 48;
  f.Gen(kGenHighest) = 72;
  f.SetRows(std::vector<std::vector<PartItem>>(20, f.FourBars()));
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  int widest = 0;
  for (int r = 0; r < 20; ++r) {
    int q = 0;
    for (const PartItem& item : f.Row(r)) {
      if (item.kind != ItemKind::Note) continue;
      if (q != 0 && item.value != 0) {
        EXPECT_LE(std::abs(item.value - q), 12) << q << " -> " << item.value;
        widest = std::max(widest, std::abs(item.value - q));
      }
      q = item.value;
    }
  }
  EXPECT_GE(widest, 7);
}

TEST(ComposeRow, ThinningSilencesAtMostFourNotesInARow) {
  ComposerFixture f;
  f.Gen(kGenShortLengths) = 1;
  f.SetRows(std::vector<std::vector<PartItem>>(10, f.FourBars()));
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  int rests = 0;
  for (int r = 0; r < 10; ++r) {
    int run = 0;
    for (const PartItem& item : f.Row(r)) {
      if (item.kind != ItemKind::Note) continue;
      run = item.value == 0 ? run + 1 : 0;
      rests += item.value == 0;
      EXPECT_LE(run, 4);
    }
  }
  EXPECT_GT(rests, 10);
}

TEST(ComposeRow, PitchesOutsideThePartRangeBecomeRests) {
  ComposerFixture f;
  f.Gen(kGenLowest) = 70;  // the middle of 70..60 is 65, below the lowest
  f.Gen(kGenHighest) = 60;
  f.SetRows({f.FourBars()});
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  for (const ChordNotes& chord : ByChord(f.Row(0))) {
    for (int v : chord.values) EXPECT_EQ(v, 0);
  }
}

TEST(ComposeRow, SparseActivityInsertsRests) {
  struct Case {
    int activity;
    double least;
    double most;
  };
  for (const Case& k : {Case{100, 0.0, 0.0}, Case{60, 0.05, 0.3}, Case{10, 0.5, 0.9}}) {
    ComposerFixture f;
    f.engine.Style().partActivity[4] = k.activity;
    f.SetRows(std::vector<std::vector<PartItem>>(10, f.FourBars()));
    CCounterMelodyComposer c(f.engine, 4);
    c.ComposePartRows();
    int notes = 0, rests = 0;
    for (int r = 0; r < 10; ++r) {
      for (const ChordNotes& chord : ByChord(f.Row(r))) {
        for (int v : chord.values) {
          ++notes;
          rests += v == 0;
        }
      }
    }
    const double share = double(rests) / notes;
    EXPECT_GE(share, k.least) << k.activity;
    EXPECT_LE(share, k.most) << k.activity;
  }
}

TEST(FlattenRows, ARowThatReturnsBringsBackTheSameNotes) {
  ComposerFixture f;
  f.Gen(kGenPitchAlgorithm) = 6;
  f.Gen(kGenLowest) = 55;
  f.Gen(kGenHighest) = 79;
  f.SetRows({f.FourBars(), {Chord(384, "AmPo"), Chord(384, "DmPo")}, {Chord(768, "GMPs")}},
            {1, 2, 1, 3});
  CCounterMelodyComposer c(f.engine, 4);
  c.ComposePartRows();
  CPartList work;
  const int last = c.FlattenRows(work);
  std::vector<PartItem> expected;
  for (int r : {0, 1, 0, 2}) {
    for (const PartItem& item : f.Row(r)) expected.push_back(item);
  }
  ASSERT_EQ(work.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < work.Count(); ++i) {
    EXPECT_EQ(work[i].kind, expected[static_cast<size_t>(i)].kind);
    EXPECT_EQ(work[i].length, expected[static_cast<size_t>(i)].length);
    EXPECT_EQ(work[i].value, expected[static_cast<size_t>(i)].value);
  }
  int lastNote = 0;
  for (const PartItem& item : f.Row(2)) {
    if (item.kind == ItemKind::Note) lastNote = item.value;
  }
  EXPECT_EQ(last, lastNote);
}

TEST(ComposeCounterMelody, ChannelFourEndsWithTheMarkerAndChannelFiveOnlyDraws) {
  ComposerFixture f;
  f.SetRows({f.FourBars()});
  CPartGenerators generators;
  CPartList work;
  generators.ComposeCounterMelody(f.engine, 4, work);
  ASSERT_GT(work.Count(), 0);
  EXPECT_EQ(work[work.Count() - 1].kind, ItemKind::Chord);
  EXPECT_EQ(std::string(work[work.Count() - 1].chordCode, 4), "CMPS");
  EXPECT_EQ(work[work.Count() - 1].length, 0);

  ComposerFixture g;
  g.engine.Style().partGeneration[5][kGenPitchAlgorithm] = 7;
  g.engine.Style().partGeneration[5][kGenLowest] = 60;
  g.engine.Style().partGeneration[5][kGenHighest] = 72;
  g.SetRows({g.FourBars()});
  RandomGenerator untouched(5);
  CPartList none;
  generators.ComposeCounterMelody(g.engine, 5, none);
  EXPECT_TRUE(none.Empty());
  EXPECT_NE(g.engine.Random().Next(), untouched.Next());
}

// ---- Note splitting ----

TEST(SplitLengths, LengthsAreMultiplesOfTheUnitThatSumToTheNote) {
  ComposerFixture f;
  CCounterMelodyComposer c(f.engine, 4);
  for (auto [n, count, unit] : {std::tuple{192, 3, 48}, {384, 2, 48}, {96, 2, 24}, {96, 3, 24}}) {
    for (int i = 0; i < 30; ++i) {
      const std::vector<int> lengths = c.SplitLengths(n, count, unit);
      ASSERT_EQ(lengths.size(), static_cast<size_t>(count));
      int sum = 0;
      for (int l : lengths) {
        EXPECT_GT(l, 0);
        EXPECT_EQ(l % unit, 0);
        sum += l;
      }
      EXPECT_EQ(sum, n);
    }
  }
  // A length the unit does not divide never sums up.
  EXPECT_TRUE(c.SplitLengths(216, 3, 48).empty());
}

TEST(SplitNote, ShapesOfTheWalksSplits) {
  // (x, n, q, activity) -> the note shapes seen over many draws, as pitch lists.
  struct Case {
    int x, n, q, activity;
    std::set<std::vector<int>> shapes;
  };
  const Case cases[] = {
      {64, 192, 0, 100, {{64}, {64, 63, 64}}},            // a long first note gets a turn
      {64, 216, 0, 100, {{64}}},                          // 48 does not divide 216: kept whole
      {60, 192, 0, 100, {{60}}},                          // 59 would leave the range 60..72
      {64, 192, 60, 100, {{64}, {62, 64}}},               // a third apart: the passing tone
      {67, 192, 60, 100, {{67}}},                         // other intervals: no split
      {64, 96, 60, 100, {{64}, {62, 64}}},                // quarter note, third apart
      {67, 96, 60, 100, {{67}, {67, 67}, {67, 67, 67}}},  // repeated sixteenths
      {67, 96, 60, 50, {{67}}},                           // not at low activity
      {67, 144, 60, 100, {{67}}},
      {64, 48, 0, 100, {{64}}},  // short notes stay
      {0, 192, 0, 100, {{0}}},   // rests stay
  };
  for (const Case& k : cases) {
    ComposerFixture f;
    f.engine.Style().partActivity[4] = k.activity;
    f.engine.Style().mode = 2;
    CCounterMelodyComposer c(f.engine, 4);
    std::set<std::vector<int>> shapes;
    for (int i = 0; i < 300; ++i) {
      const std::vector<PartItem> notes = c.SplitNote(k.x, k.n, k.q);
      std::vector<int> pitches;
      int sum = 0;
      for (const PartItem& note : notes) {
        pitches.push_back(note.value);
        sum += note.length;
      }
      EXPECT_EQ(sum, k.n);
      shapes.insert(pitches);
    }
    EXPECT_EQ(shapes, k.shapes) << k.x << " " << k.n << " " << k.q << " " << k.activity;
  }
}

TEST(DensityLevel, ByActivity) {
  const std::map<int, int> expected = {{0, 8},   {29, 8},  {30, 7},  {49, 7},  {50, 6},
                                       {70, 5},  {89, 5},  {90, 4},  {109, 4}, {110, 3},
                                       {130, 2}, {150, 1}, {169, 1}, {170, 4}};
  for (auto [activity, level] : expected) EXPECT_EQ(DensityLevel(activity), level) << activity;
  EXPECT_EQ(BarCycle(0), 384);
  EXPECT_EQ(BarCycle(1), 288);
  EXPECT_EQ(BarCycle(2), 336);
}

}  // namespace
}  // namespace vmp
