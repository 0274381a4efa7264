// The counter-melody's pitch algorithms: the walk's judging table, its steps, the shared
// pitch-fitting helpers, the contour and the small algorithms.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "engine/counter_melody.h"
#include "engine/engine.h"
#include "engine/pitch_algorithms.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

constexpr int32_t kDefaultJumps[8] = {40, 10, 70, 90, 90, 92, 94, 96};
constexpr int32_t kDefaultTurns[8] = {-25, -25, 0, 10, 20, 30, 40, 50};

// An engine in C major with part 4 ranging over lowest..highest.
struct PitchFixture {
  explicit PitchFixture(int lowest = 48, int highest = 84, int threshold = 5) {
    SetEngineReportPause(std::chrono::milliseconds(0));
    CStyleParams& s = engine.Style();
    std::memset(&s, 0, sizeof s);
    s.mode = 1;
    s.scaleType = 1;
    for (int& a : s.partActivity) a = 100;
    std::memcpy(s.jumpProbability, kDefaultJumps, sizeof kDefaultJumps);
    std::memcpy(s.turnBias, kDefaultTurns, sizeof kDefaultTurns);
    std::strcpy(s.customScale, "xxxx909099090909");
    s.partGeneration[4][kGenLowest] = lowest;
    s.partGeneration[4][kGenHighest] = highest;
    s.partGeneration[4][kGenThreshold] = threshold;
    s.partGeneration[4][kGenPitchAlgorithm] = 6;
    engine.Random().Seed(11);
  }
  // A chord with the given tones (0 = none) and its weights in C major.
  PitchCall Call(const char* code, int root, int third, int fifth, int top, int q = 0) {
    PitchCall call;
    call.chord.root = static_cast<uint8_t>(root);
    call.chord.third = static_cast<uint8_t>(third);
    call.chord.fifth = static_cast<uint8_t>(fifth);
    call.chord.seventh = static_cast<uint8_t>(top);
    std::memcpy(call.chord.chordCode, code, 4);
    call.weights = engine.ChordScale(code);
    call.q = q;
    call.n = 96;
    call.length = 384;
    return call;
  }
  PitchCall CMajor(int q = 0) { return Call("CMPo", 60, 64, 67, 72, q); }
  PitchCall G7(int q = 0) { return Call("GMPs", 67, 71, 74, 65, q); }
  CPitchAlgorithms Algorithms() { return CPitchAlgorithms(engine, 4); }

  CArrangementEngine engine;
};

TEST(WalkJudging, ScaleStepsPerIntervalFollowTheTable) {
  const int expected[] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7, 8, 8};
  for (int s = 0; s < 15; ++s) EXPECT_EQ(ScaleStepCount(s), expected[s]) << s;
  EXPECT_EQ(ScaleStepCount(-13), 8);
}

TEST(WalkJudging, DefaultTableAcceptsByIntervalClassAgainstTheDraw) {
  // Class k fails on q when r > 100 - jumpProbability[k].
  struct Case {
    int r;
    std::array<bool, 8> passes;
  };
  const Case cases[] = {
      {0, {true, true, true, true, true, true, true, true}},
      {4, {true, true, true, true, true, true, true, true}},
      {5, {true, true, true, true, true, true, true, false}},
      {30, {true, true, true, false, false, false, false, false}},
      {31, {true, true, false, false, false, false, false, false}},
      {50, {true, true, false, false, false, false, false, false}},
      {60, {true, true, false, false, false, false, false, false}},
      {61, {false, true, false, false, false, false, false, false}},
      {95, {false, false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 8; ++k) {
      const int x = 60 + kWalkIntervals[static_cast<size_t>(k)];
      EXPECT_EQ(!WalkProposalFails(k, x, 60, 0, 0, c.r, 0, kDefaultJumps),
                c.passes[static_cast<size_t>(k)])
          << "r " << c.r << " class " << k;
    }
  }
}

TEST(WalkJudging, DeeperHistoryAlsoJudgesAgainstTheEarlierPitches) {
  const int32_t open[8] = {};  // nothing fails on q
  // Depth 0 ignores q2; depth 1 refuses a span of more than 7 scale steps from q2.
  EXPECT_FALSE(WalkProposalFails(7, 72, 60, 50, 0, 50, 0, open));
  EXPECT_TRUE(WalkProposalFails(7, 72, 60, 50, 0, 50, 1, open));   // 22 semitones: 12 steps
  EXPECT_FALSE(WalkProposalFails(1, 61, 60, 50, 0, 50, 1, open));  // 11 semitones: 6 steps
  // A span within 7 steps fails when r >= 100 - jumpProbability[steps] (>=, not >).
  int32_t jumps[8] = {};
  jumps[6] = 50;
  EXPECT_TRUE(WalkProposalFails(1, 61, 60, 50, 0, 50, 1, jumps));
  EXPECT_FALSE(WalkProposalFails(1, 61, 60, 50, 0, 49, 1, jumps));
  // q2 of 0 is no pitch; depth 2 also judges q3.
  EXPECT_FALSE(WalkProposalFails(1, 61, 60, 0, 0, 50, 1, jumps));
  EXPECT_FALSE(WalkProposalFails(1, 61, 60, 0, 30, 50, 1, jumps));
  EXPECT_TRUE(WalkProposalFails(1, 61, 60, 0, 30, 50, 2, jumps));
}

TEST(IntervalWalk, AcceptsOnlyTheIntervalClassesTheTableLets) {
  PitchFixture f(36, 96, 3);
  CStyleParams& s = f.engine.Style();
  // Only class 1 passes (a rejection of 101% refuses even a draw of 0).
  const int32_t semitonesOnly[8] = {101, 0, 101, 101, 101, 101, 101, 101};
  std::memcpy(s.jumpProbability, semitonesOnly, sizeof semitonesOnly);
  std::memset(s.outlineSwitches, 0, sizeof s.outlineSwitches);
  CPitchAlgorithms a = f.Algorithms();
  // A chord without tones and with every weight 9: no snapping, no resolution, no rest.
  PitchCall call = f.Call("xxxx", 0, 0, 0, 0, 60);
  call.weights = WeightString::From("xxxx999999999999");
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    call.q = 60;
    seen.insert(a.IntervalWalk(call));
  }
  EXPECT_EQ(seen, (std::set<int>{59, 61}));
}

TEST(IntervalWalk, HistoryDepthOneKeepsTheLineNearTheNoteBeforeLast) {
  PitchFixture f(36, 96, 3);
  CStyleParams& s = f.engine.Style();
  std::memset(s.jumpProbability, 0, sizeof s.jumpProbability);
  std::memset(s.outlineSwitches, 0, sizeof s.outlineSwitches);
  s.outlineMode = 1;
  CPitchAlgorithms a = f.Algorithms();
  PitchCall call = f.Call("xxxx", 0, 0, 0, 0, 60);
  call.weights = WeightString::From("xxxx999999999999");
  call.q2 = 36;
  // From 60 only the octave down (48) lies within 7 scale steps of 36.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.IntervalWalk(call), 48) << i;
}

TEST(IntervalWalk, FirstNoteStartsOnATriadToneNearTheLastFirstNote) {
  PitchFixture f(48, 84);
  CPitchAlgorithms a = f.Algorithms();
  CounterMelodyMemory& m = f.engine.CounterMemory();
  EXPECT_EQ(m.walkDirection, 1);
  EXPECT_EQ(m.lastFirstOffset, 0);
  EXPECT_EQ(m.lastUsed, 1152);
  std::set<int> pitches;
  for (int i = 0; i < 100; ++i) {
    const int last = m.lastFirstOffset;
    PitchCall call = f.CMajor(0);
    const int x = a.IntervalWalk(call);
    EXPECT_LE(std::abs(m.lastFirstOffset - last), 4);
    // (48 + 84) / 2 + e - 18 = 48 + e, raised to C, E or G.
    const int start = 48 + m.lastFirstOffset;
    EXPECT_GE(x, start);
    EXPECT_LT(x - start, 5);
    EXPECT_TRUE(call.chord.IsTriadClass(x));
    pitches.insert(x);
  }
  EXPECT_GT(pitches.size(), 2u);
}

TEST(IntervalWalk, TurnBiasOfFiftyAlwaysTurnsAndOfMinusFiftyNever) {
  PitchFixture f;
  CStyleParams& s = f.engine.Style();
  s.turnBias[3] = 50;
  s.turnBias[4] = -50;
  CPitchAlgorithms a = f.Algorithms();
  for (int i = 0; i < 50; ++i) {
    int d = 1;
    a.WalkTurn(3, d);
    EXPECT_EQ(d, -1);
    a.WalkTurn(4, d);
    EXPECT_EQ(d, -1);
  }
  // The default bias of class 2 (0) turns about half the time.
  int turns = 0;
  for (int i = 0; i < 400; ++i) {
    int d = 1;
    a.WalkTurn(2, d);
    turns += d == -1;
  }
  EXPECT_GT(turns, 150);
  EXPECT_LT(turns, 250);
}

TEST(IntervalWalk, NoteReachingTheChordEndResolvesToATriadTone) {
  PitchFixture f;
  CPitchAlgorithms a = f.Algorithms();
  PitchCall call = f.CMajor(62);
  call.used = 288;
  call.n = 96;  // ends the 384-tick chord
  a.SetCall(call);
  EXPECT_EQ(a.WalkFitToChord(call, 65, +1), 64);  // F: E is nearer than G
  EXPECT_EQ(a.WalkFitToChord(call, 69, +1), 67);  // A: G is nearer than C
  // Inside the chord a threshold of 4..8 steps to weight 3 (scale tones) in the direction.
  call.used = 0;
  EXPECT_EQ(a.WalkFitToChord(call, 61, +1), 62);
  EXPECT_EQ(a.WalkFitToChord(call, 61, -1), 60);
  // A leap of more than 7 up steps down, whatever the direction.
  EXPECT_EQ(a.WalkFitToChord(call, 73, +1), 72);
}

TEST(IntervalWalk, LeapFromTheSeventhToANonChordToneResolvesInTheCustomScale) {
  PitchFixture f;
  CStyleParams& s = f.engine.Style();
  std::memset(s.outlineSwitches, 0, sizeof s.outlineSwitches);
  CPitchAlgorithms a = f.Algorithms();
  // G7 with its seventh F (65); a fourth up to B-flat (70), no chord tone.
  PitchCall call = f.G7(65);
  call.n = 192;
  a.SetCall(call);
  f.engine.CounterMemory().previousWasChordTone = true;
  // customScale xxxx909099090909: the first scale tone at or above 66 is G (67).
  EXPECT_EQ(a.WalkChordToneRules(call, 70, +1), 67);
  EXPECT_EQ(call.n, 48);
  // Downwards: the first one at or below 64 is E (64).
  call.n = 192;
  EXPECT_EQ(a.WalkChordToneRules(call, 60, -1), 64);
  EXPECT_EQ(call.n, 48);
  // A step of two semitones is left alone.
  call.n = 192;
  EXPECT_EQ(a.WalkChordToneRules(call, 63, -1), 63);
  EXPECT_EQ(call.n, 192);
}

TEST(IntervalWalk, LongNonChordTonesAreShortenedAndMovedToChordTones) {
  PitchFixture f;
  CStyleParams& s = f.engine.Style();
  std::memset(s.outlineSwitches, 0, sizeof s.outlineSwitches);
  s.outlineSwitches[1] = 1;
  CPitchAlgorithms a = f.Algorithms();
  f.engine.CounterMemory().previousWasChordTone = true;
  PitchCall call = f.CMajor(64);
  call.n = 192;
  a.SetCall(call);
  // D (62) after E: halved to 96, still long, so moved on to the chord tone E.
  EXPECT_EQ(a.WalkChordToneRules(call, 62, +1), 64);
  EXPECT_EQ(call.n, 96);
  // A short note keeps its pitch.
  call.n = 48;
  EXPECT_EQ(a.WalkChordToneRules(call, 62, +1), 62);
  // After a non-chord tone, switch 3 moves the note to a chord tone.
  s.outlineSwitches[3] = 1;
  f.engine.CounterMemory().previousWasChordTone = false;
  call.n = 48;
  EXPECT_EQ(a.WalkChordToneRules(call, 62, -1), 60);
}

TEST(PitchHelpers, TriadAndChordToneSteps) {
  PitchFixture f(48, 84);
  CPitchAlgorithms a = f.Algorithms();
  a.SetCall(f.G7(60));
  EXPECT_EQ(a.StepToTriadTone(68, +1), 71);
  EXPECT_EQ(a.StepToTriadTone(68, -1), 67);
  EXPECT_EQ(a.StepToTriadTone(67, -1), 67);
  EXPECT_EQ(a.StepToChordTone(68, +1), 71);
  EXPECT_EQ(a.StepToChordTone(66, -1), 65);
  EXPECT_EQ(a.StepToTriadTone(1, -1), 0);     // leaves 0..127
  EXPECT_EQ(a.NearestTriadTone(69, +1), 71);  // 67 and 71 are two away: the tie goes up
  EXPECT_EQ(a.NearestTriadTone(69, -1), 67);
  EXPECT_EQ(a.NearestTriadTone(72, +1), 71);
  // No chord: no triad tone at all.
  a.SetCall(f.Call("NMPo", 0, 0, 0, 0));
  EXPECT_EQ(a.StepToTriadTone(60, +1), 0);
}

TEST(PitchHelpers, SnapAvoidsThePreviousPitchAndTheRangeEdges) {
  PitchFixture f(60, 70);
  CPitchAlgorithms a = f.Algorithms();
  a.SetCall(f.CMajor(64));
  EXPECT_EQ(a.SnapToTriadTone(64, +1), 64);  // x = q: a step that stays on a triad tone
  EXPECT_EQ(a.SnapToTriadTone(65, +1), 67);  // nearest is q itself: step instead
  EXPECT_EQ(a.SnapToTriadTone(61, +1), 60);
  // 72 is out of range; the other direction's result is kept even out of range.
  a.SetCall(f.CMajor(0));
  EXPECT_EQ(a.SnapToTriadTone(70, +1), 72);
  EXPECT_EQ(a.StepToChordToneInRange(69, +1), 67);
  EXPECT_TRUE(a.InPartRange(0));
  EXPECT_FALSE(a.InPartRange(71));
}

TEST(PitchHelpers, StepToWeightAndFolding) {
  PitchFixture f(60, 72);
  CPitchAlgorithms a = f.Algorithms();
  a.SetCall(f.CMajor());
  EXPECT_EQ(a.StepToWeight(61, +1, 5), 62);
  EXPECT_EQ(a.StepToWeight(61, -1, 9), 60);
  EXPECT_EQ(a.StepToWeight(73, +1, 9), 72);  // 76 is out of range; back down to 72
  EXPECT_EQ(a.StepToWeight(0, +1, 5), 0);
  EXPECT_EQ(a.FoldIntoRange(40), 64);
  EXPECT_EQ(a.FoldIntoRange(90), 66);
  EXPECT_EQ(a.FoldIntoRange(12), 12);  // only pitches above 12 fold
  EXPECT_EQ(a.StepInCustomScale(61, +1), 62);
  EXPECT_EQ(a.StepInCustomScale(0, +1), 0);
}

TEST(PitchHelpers, KeepDirectionChoice) {
  PitchFixture f;
  CPitchAlgorithms a = f.Algorithms();
  a.SetCall(f.CMajor(60));
  // The line moves up from 60 to 64.
  EXPECT_EQ(a.KeepDirectionChoice(64, 65, 62), 65);  // 62 turns it back
  EXPECT_EQ(a.KeepDirectionChoice(64, 58, 66), 66);
  EXPECT_EQ(a.KeepDirectionChoice(64, 67, 66), 66);  // both go on: the nearer to q
  EXPECT_EQ(a.KeepDirectionChoice(64, 63, 62), 64);  // neither goes on
  EXPECT_EQ(a.KeepDirectionChoice(64, 64, 64), 64);
}

TEST(PitchHelpers, FitRangeMovesByOctavesInAWideRangeAndBySmallStepsInANarrowOne) {
  PitchFixture wide(48, 84);
  CPitchAlgorithms a = wide.Algorithms();
  EXPECT_EQ(a.FitRange(100), 76);
  EXPECT_EQ(a.FitRange(30), 54);
  EXPECT_EQ(a.FitRange(0), 0);
  PitchFixture narrow(60, 72);
  CPitchAlgorithms b = narrow.Algorithms();
  for (int i = 0; i < 50; ++i) {
    const int x = b.FitRange(90);
    EXPECT_GE(x, 70);
    EXPECT_LE(x, 72);
  }
}

TEST(PitchHelpers, FitPitchToWeightsReachesAStrongToneOrRests) {
  PitchFixture f(48, 84, 9);
  CPitchAlgorithms a = f.Algorithms();
  PitchCall call = f.CMajor(60);
  call.n = 48;
  a.SetCall(call);
  // Threshold parameter 9: only chord tones pass; from F# upwards (q < x) to G.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.FitPitchToWeights(66), 67);
  // A repeated pitch on a quarter note off the bar start becomes a rest.
  call.n = 96;
  call.pos = 96;
  a.SetCall(call);
  EXPECT_EQ(a.FitPitchToWeights(60), 0);
}

TEST(PitchAlgorithms, MiddleOfTheRangeAndUnknownAlgorithm) {
  PitchFixture f(60, 72);
  CStyleParams& s = f.engine.Style();
  s.partGeneration[4][kGenPitchAlgorithm] = 7;
  CPitchAlgorithms a = f.Algorithms();
  for (int q : {0, 60, 70}) {
    PitchCall call = f.CMajor(q);
    EXPECT_EQ(a.ChoosePitch(call, 0), 66);
  }
  ScopedRecordingSink sink;
  s.partGeneration[4][kGenPitchAlgorithm] = 8;
  PitchCall call = f.CMajor(60);
  EXPECT_EQ(a.ChoosePitch(call, 61), 61);
  EXPECT_EQ(sink->Texts(),
            std::vector<std::string>{"ZOACFF0101B2 アルゴリズムの指定に誤りがあります。"});
}

TEST(PitchAlgorithms, LadderStepsUpToTwoStrongTonesAndAlgorithmThreeRepeatsShortNotes) {
  PitchFixture f(48, 84);
  CStyleParams& s = f.engine.Style();
  CPitchAlgorithms a = f.Algorithms();
  for (int algorithm : {3, 4}) {
    s.partGeneration[4][kGenPitchAlgorithm] = algorithm;
    std::map<int, int> seen;
    for (int i = 0; i < 300; ++i) {
      PitchCall call = f.CMajor(64);
      call.n = 48;
      ++seen[a.ChoosePitch(call, 0)];
    }
    // The strong tones of C major around E: G3 C4 E4 G4 C5.
    for (auto [pitch, count] : seen) {
      EXPECT_TRUE(pitch == 55 || pitch == 60 || pitch == 64 || pitch == 67 || pitch == 72) << pitch;
    }
    if (algorithm == 3) {
      EXPECT_GT(seen[64], 180);
    } else {
      EXPECT_LT(seen[64], 120);
    }
  }
}

TEST(Contour, ControlPointsSpanTheRowAndStartOnAStrongPitchClass) {
  PitchFixture f(48, 84, 9);
  CPitchAlgorithms a = f.Algorithms();
  const WeightString c = f.engine.ChordScale("CMPo");
  for (int i = 0; i < 30; ++i) {
    a.StartRow({384, 384, 384, 384}, c);
    ASSERT_TRUE(a.HasContour());
    const auto& p = a.ContourPoints();
    EXPECT_EQ(p[0][0], 0.0);
    EXPECT_EQ(c.Weight(static_cast<int>(p[0][1])), 9);  // threshold min(9, 9)
    EXPECT_EQ(static_cast<int>(p[0][1]) / 12, 5);       // the octave of (48 + 84) / 24
    const double span = p[3][0];
    EXPECT_TRUE(span == 1536 || span == 3072 || span == 4608);
    for (int k = 1; k < 3; ++k) {
      EXPECT_GE(p[static_cast<size_t>(k)][0], 0);
      EXPECT_LE(p[static_cast<size_t>(k)][0], span);
    }
    for (int k = 1; k < 4; ++k) {
      EXPECT_GE(p[static_cast<size_t>(k)][1], 48);
      EXPECT_LE(p[static_cast<size_t>(k)][1], 84);
    }
  }
}

TEST(Contour, ARowWithoutLengthIsReportedAndGetsNoContour) {
  PitchFixture f;
  ScopedRecordingSink sink;
  CPitchAlgorithms a = f.Algorithms();
  a.StartRow({}, f.engine.ChordScale("CMPo"));
  EXPECT_FALSE(a.HasContour());
  EXPECT_EQ(sink->Texts(),
            (std::vector<std::string>{
                "ZOACFF0101AB メロディの生成で異常が発生しました。",
                "ZOACFF01006F メロディ作成のポイントを決める際に、エラーが発生しました。"}));
}

TEST(Contour, PitchesStayInRangeAndOnScaleTones) {
  PitchFixture f(55, 79, 5);
  f.engine.Style().partGeneration[4][kGenPitchAlgorithm] = 1;
  CPitchAlgorithms a = f.Algorithms();
  a.StartRow({384, 384, 384, 384}, f.engine.ChordScale("CMPo"));
  int q = 0;
  for (int pos = 0; pos < 384; pos += 48) {
    PitchCall call = f.CMajor(q);
    call.pos = pos;
    call.n = 48;
    const int x = a.ChoosePitch(call, 0);
    if (x == 0) continue;
    EXPECT_GE(call.weights.Weight(x), 5) << x;
    q = x;
  }
}

// Decorate by mode: every result the random draws can give, over C major (root 60, top 72)
// or G7 (top F, the minor seventh), for the pitch x after q.
TEST(PitchHelpers, DecorateByModeGivesExactlyTheDesignedChoices) {
  const struct {
    const char* name;
    int mode;
    bool g7;
    int x, q, n, pos;
    std::set<int> results;
  } cases[] = {
      {"mode 0 leaves x", 0, false, 64, 62, 96, 0, {64}},
      {"mode 2 at the bar start: root + 2 first", 2, false, 64, 65, 96, 0, {62}},
      {"mode 2: the top when root + 2 is too far", 2, false, 64, 58, 96, 0, {60}},
      {"mode 2: fifth + 2 when only it is near", 2, false, 64, 70, 96, 0, {69}},
      {"mode 2: nothing within 3 of q", 2, false, 64, 80, 96, 0, {64}},
      {"mode 2 off the bar start, chance 1/5", 2, false, 64, 65, 96, 96, {62, 64}},
      {"mode 1: q of pitch class 3 steps down", 1, false, 64, 63, 96, 48, {62, 63, 64}},
      {"mode 1: q of pitch class 10 steps down", 1, false, 64, 70, 96, 48, {64, 69, 70}},
      {"mode 1 leaves long notes", 1, false, 64, 63, 192, 48, {64}},
      {"mode 1: base + 3 near q", 1, true, 76, 76, 96, 48, {75, 76}},
      {"mode 1 keeps the minor seventh", 1, true, 77, 76, 96, 48, {77}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PitchFixture f;
    f.engine.Style().partGeneration[4][kGenDecoration] = c.mode;
    CPitchAlgorithms a = f.Algorithms();
    PitchCall call = c.g7 ? f.G7(c.q) : f.CMajor(c.q);
    call.n = c.n;
    call.pos = c.pos;
    a.SetCall(call);
    std::set<int> seen;
    for (int i = 0; i < 400; ++i) seen.insert(a.Decorate(c.x));
    EXPECT_EQ(seen, c.results);
  }
}

// The stepwise line (algorithm 5) from a given memory state, over C major with the melody's
// range 48..84 (middle octave from 60): every result the random draws can give.
TEST(PitchAlgorithms, StepwiseLineFollowsItsMemoriesAndTheChord) {
  const struct {
    const char* name;
    bool weak, resolve;
    int q, q2, used, n;
    std::set<int> results;
    bool resolveAfter;  // when every result leaves the resolution pending or not
  } cases[] = {
      {"a pending resolution steps down to a strong tone", false, true, 67, 64, 96, 96, {64}, false},
      {"chord start without a pitch: rest or root, third, fifth", false, false, 0, 0, 0, 96,
       {0, 60, 64, 67}, false},
      {"short notes may start on root + 2, fifth + 2 or the top", false, false, 0, 0, 0, 48,
       {0, 60, 62, 64, 67, 69}, false},
      {"chord start after a pitch keeps it", false, false, 67, 64, 0, 48, {0, 67}, false},
      {"chord start after a weak pitch steps down from q - 2", true, false, 67, 64, 0, 48,
       {0, 64}, false},
      {"inside the chord: a step of scale weight 5 or a repeat", false, false, 64, 64, 96, 48,
       {64, 65}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PitchFixture f;
    CStyleParams& s = f.engine.Style();
    s.partGeneration[4][kGenPitchAlgorithm] = 5;
    s.partGeneration[1][kGenLowest] = 48;
    s.partGeneration[1][kGenHighest] = 84;
    CPitchAlgorithms a = f.Algorithms();
    std::set<int> seen;
    for (int i = 0; i < 400; ++i) {
      CounterMelodyMemory& memory = f.engine.CounterMemory();
      memory.lineRun = 0;
      memory.lineWeak = c.weak;
      memory.lineResolve = c.resolve;
      memory.lineDirection = +1;
      PitchCall call = f.CMajor(c.q);
      call.q2 = c.q2;
      call.used = c.used;
      call.n = c.n;
      const int x = a.ChoosePitch(call, 0);
      seen.insert(x);
      EXPECT_EQ(memory.lineResolve, c.resolveAfter) << x;
      EXPECT_EQ(memory.lineWeak, x != 0 && call.weights.Weight(x) < 8) << x;
    }
    EXPECT_EQ(seen, c.results);
  }
  // A long note away from the chord start may leap (a second, a fifth or a third up, on to
  // a strong tone) and leaves the resolution pending; the next note steps back down.
  PitchFixture f;
  CStyleParams& s = f.engine.Style();
  s.partGeneration[4][kGenPitchAlgorithm] = 5;
  s.partGeneration[1][kGenLowest] = 48;
  s.partGeneration[1][kGenHighest] = 84;
  CPitchAlgorithms a = f.Algorithms();
  std::set<int> leaps;
  for (int i = 0; i < 400; ++i) {
    CounterMelodyMemory& memory = f.engine.CounterMemory();
    memory = CounterMelodyMemory{};
    PitchCall call = f.CMajor(64);
    call.q2 = 62;
    call.used = 96;
    const int x = a.ChoosePitch(call, 0);
    if (!memory.lineResolve) continue;
    leaps.insert(x);
    PitchCall next = f.CMajor(x);
    next.q2 = 64;
    next.used = 192;
    EXPECT_EQ(a.ChoosePitch(next, 0), x == 67 ? 64 : 67);
  }
  EXPECT_EQ(leaps, (std::set<int>{67, 72}));
}

}  // namespace
}  // namespace vmp
