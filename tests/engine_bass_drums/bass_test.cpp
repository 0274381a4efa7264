// The bass generators on small songs with a fixed seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/bass_part.h"
#include "styles/riff.h"
#include "tests/engine_bass_drums/bass_drum_fixture.h"

namespace vmp::test {
namespace {

struct BassTest : BassDrumFixture, ::testing::Test {
  std::vector<NoteAt> Bass(int type, int activity = 100) {
    auto track = NewTrack(kBassChannel);
    GenerateBassPart(engine, *track, kBassChannel, type, activity);
    return SoundingNotes(*track);
  }
  static std::vector<NoteAt> Before(const std::vector<NoteAt>& notes, int64_t tick) {
    std::vector<NoteAt> out;
    for (const NoteAt& n : notes) {
      if (n.tick < tick) out.push_back(n);
    }
    return out;
  }
};

TEST_F(BassTest, RootPulseStepFollowsTheChordLength) {
  // Half notes on 384 ticks, quarters on 288, eighths on 120; even hits doubled an octave up.
  SetChords({{"C", 384}, {"C", 288}, {"C", 120}});
  const std::vector<NoteAt> expected = {
      {0, 36, 64, 188},   {0, 48, 64, 188},   {192, 36, 64, 188},
      {384, 36, 64, 94},  {384, 48, 64, 94},  {480, 36, 64, 94},
      {576, 36, 64, 94},  {576, 48, 64, 94},  {672, 36, 64, 47},
      {672, 48, 64, 47},  {720, 36, 64, 47},
  };
  EXPECT_EQ(Bass(1), expected);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST_F(BassTest, RootPulseUnderStraightPatternTypeFourPlaysEighths) {
  engine.Style().patternTypeCh3 = 4;
  SetChords({{"C", 384}});
  const std::vector<NoteAt> notes = Bass(1);
  ASSERT_EQ(notes.size(), 12u);  // eight hits, four of them doubled
  for (const NoteAt& n : notes) EXPECT_EQ(n.duration, 47);
  EXPECT_EQ(notes.back().tick, 336);
}

TEST_F(BassTest, PedalHoldsTheFirstBassThroughEveryChord) {
  SetChords({{"C", 384}, {"F", 384}, {"G", 192}});
  const std::vector<NoteAt> expected = {
      {0, 36, 64, 188}, {192, 36, 64, 189}, {384, 36, 64, 188}, {576, 36, 64, 189},
      {768, 36, 64, 189}};
  EXPECT_EQ(Bass(2), expected);
}

TEST_F(BassTest, DroneAlwaysPlaysFortyFiveOrFortyThree) {
  SetChords({{"C", 384}, {"Ebm", 288}, {"B7", 384}, {"F#", 192}, {"G", 96}});
  std::set<int> pitches;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    engine.Random().Seed(seed);
    for (const NoteAt& n : Bass(21)) pitches.insert(n.note);
  }
  EXPECT_EQ(pitches, (std::set<int>{43, 45}));
}

TEST_F(BassTest, WalkingApproachDescendsAFifthInOneOfItsThreeForms) {
  // G to C: the bass falls a fifth (43 to 36). F# is no scale tone, so b - 1 steps to F.
  SetChords({{"G", 384}, {"C", 384}, {"C", 384}});
  const std::vector<NoteAt> quarters = {
      {0, 43, 74, 94}, {96, 41, 69, 94}, {192, 40, 69, 94}, {288, 38, 69, 94}};
  const std::vector<NoteAt> eighths = {
      {0, 43, 74, 188}, {192, 43, 79, 47}, {240, 41, 74, 47}, {288, 40, 69, 47}, {336, 38, 69, 47}};
  const std::vector<NoteAt> halves = {{0, 43, 64, 188}, {192, 50, 64, 188}};
  std::set<int> seen;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    engine.Random().Seed(seed);
    const std::vector<NoteAt> notes = Bass(4);
    const std::vector<NoteAt> first = Before(notes, 384);
    if (first == quarters) {
      seen.insert(0);
    } else if (first == eighths) {
      seen.insert(1);
    } else {
      EXPECT_EQ(first, halves) << "seed " << seed;
      seen.insert(2);
    }
    EXPECT_TRUE(Before(notes, 1152).size() == notes.size());
    for (const NoteAt& n : notes) EXPECT_LT(n.tick, 768) << "the last chord has no bass";
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(BassTest, ApproachWalkStepsTowardTheNextBassInBothDirections) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<int> beats;  // the four approach tones
    int lastBass;
  };
  // Up a sixth: moves of 2, with F# stepped on to G. Down a sixth: the mirror, Eb to D.
  const Case cases[] = {{"C", "A", {36, 38, 40, 43}, 45}, {"Am", "C", {45, 43, 41, 38}, 36}};
  for (const Case& c : cases) {
    SetChords({{c.from, 384}, {c.to, 384}});
    std::vector<NoteAt> expected;
    for (int j = 0; j < 4; ++j) {
      expected.push_back({96 * j, c.beats[static_cast<size_t>(j)], 64, 71});
      expected.push_back({96 * j + 73, c.beats[static_cast<size_t>(j)], 64, 23});
    }
    expected.push_back({384, c.lastBass - 12, 64, 188});
    expected.push_back({576, c.lastBass, 64, 188});
    EXPECT_EQ(Bass(8), expected) << c.from << " to " << c.to;
  }
}

TEST_F(BassTest, RiffBassReplaysTheStoredRiffUnderPatternTypeFortyOne) {
  CStyleParams& style = engine.Style();
  style.patternTypeCh3 = 41;
  CRiff riff;
  riff.entries[0] = {8, 4, kNoTone};  // root
  riff.entries[1] = {8, 8, 4};        // fifth over root
  riff.entries[2] = {16, 4, kNoTone};
  riff.count = 3;
  riff.StoreInto(style.riff);
  uint8_t stored[kRiffBytes];
  std::memcpy(stored, style.riff, kRiffBytes);

  SetChords({{"C", 384}, {"F", 384}, {"C", 384}});
  const std::vector<NoteAt> notes = Bass(19);
  ASSERT_EQ(notes.size(), 5u);
  const int64_t ticks[] = {0, 192, 192, 384, 768};
  const int pitches[] = {36, 43, 36, 41, 36};
  const int durations[] = {190, 190, 190, 382, 382};
  for (size_t k = 0; k < notes.size(); ++k) {
    EXPECT_EQ(notes[k].tick, ticks[k]) << k;
    EXPECT_EQ(notes[k].note, pitches[k]) << k;
    EXPECT_EQ(notes[k].duration, durations[k]) << k;
    EXPECT_GE(notes[k].velocity, 74);
    EXPECT_LE(notes[k].velocity, 84);
  }
  EXPECT_EQ(std::memcmp(stored, style.riff, kRiffBytes), 0);
  EXPECT_TRUE(sink->Texts().empty());

  // Any other pattern type: a new one-bar riff is drawn and stored for the parts after it.
  style.patternTypeCh3 = 47;
  Bass(19);
  EXPECT_EQ(CRiff::LoadFrom(style.riff).TotalSteps(), 32);
}

TEST_F(BassTest, RiffThatLeavesNoTimeForTheLastChordIsReportedAndKeptInsideTheSong) {
  CStyleParams& style = engine.Style();
  style.patternTypeCh3 = 41;
  CRiff riff;
  riff.entries[0] = {32, 4, kNoTone};
  riff.count = 1;
  riff.StoreInto(style.riff);
  SetChords({{"C", 384}, {"G", 24}});
  const std::vector<NoteAt> notes = Bass(19);
  EXPECT_EQ(sink->Texts(),
            std::vector<std::string>{"ZOACFF0101CF ベースのリフの処理で異常が発生しました。"});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_LE(notes[0].tick + notes[0].duration, SongTicks());
}

TEST_F(BassTest, StepGridOfChinaTownPlaysOnlyRests) {
  const CStyleParams& china = TestCatalogue().At(4, 8);
  ASSERT_EQ(StyleNameEn(china), "China Town");
  ASSERT_EQ(china.bassPatternType, 20);
  std::memcpy(&engine.Style(), &china, sizeof china);
  SetChords({{"C", 384}, {"F", 384}, {"G7", 384}, {"C", 384}});
  EXPECT_TRUE(Bass(20).empty());
}

TEST_F(BassTest, StepGridRestartsAtEveryChordOnTheGridsOfSeveralStyles) {
  // Slots with bass type 20 and a grid of their own.
  const std::pair<int, int> slots[] = {{0, 8}, {3, 17}, {5, 9}, {5, 12}};
  for (auto [genre, slot] : slots) {
    const CStyleParams& style = TestCatalogue().At(genre, slot);
    ASSERT_EQ(style.bassPatternType, 20) << genre << "." << slot;
    std::memcpy(&engine.Style(), &style, sizeof style);
    SetChords({{"C", 384}, {"C", 192}, {"C", 384}});
    const std::vector<NoteAt> notes = Bass(20);
    ASSERT_FALSE(notes.empty()) << genre << "." << slot;
    std::vector<NoteAt> first, second, third;
    for (const NoteAt& n : notes) {
      if (n.tick < 384) {
        first.push_back(n);
      } else if (n.tick < 576) {
        second.push_back({n.tick - 384, n.note, n.velocity, n.duration});
      } else {
        third.push_back({n.tick - 576, n.note, n.velocity, n.duration});
      }
    }
    EXPECT_EQ(first, third) << genre << "." << slot;
    // The short chord starts the grid over too; its hits are those of the first half bar,
    // cut at its end.
    const int32_t* grid = style.stepGrids[static_cast<int>(GridBlock::Bass)];
    const int step = style.subdivision == kTripletSubdivision ? 32 : 24;
    for (const NoteAt& n : first) {
      ASSERT_EQ(n.tick % step, 0);
      const int column = static_cast<int>(n.tick / step) % (step == 32 ? 12 : 16);
      bool hit = false;
      for (int row = 0; row < kGridRows; ++row) hit |= grid[row * kGridSteps + column] == 1;
      EXPECT_TRUE(hit) << genre << "." << slot << " step " << column;
      EXPECT_EQ(n.duration % (step - 1), 0) << "a step's length less one tick per held step";
      if (n.tick >= 192) continue;
      const bool inSecond = std::any_of(second.begin(), second.end(), [&](const NoteAt& m) {
        return m.tick == n.tick && m.note == n.note;
      });
      EXPECT_TRUE(inSecond) << genre << "." << slot << " tick " << n.tick;
    }
    for (const NoteAt& n : second) EXPECT_LE(n.tick + n.duration, 192);
  }
}

TEST_F(BassTest, UnknownTypeIsReportedAndWritesNothing) {
  SetChords({{"C", 384}});
  for (int type : {0, 24}) {
    sink->Clear();
    EXPECT_TRUE(Bass(type).empty());
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010027 伴奏パターンのエラーです！"});
  }
}

}  // namespace
}  // namespace vmp::test

namespace vmp::test {
namespace {

// Figures without random choices, pinned note for note from `fromTick` on.
TEST_F(BassTest, FixedFiguresOfTheDesignedTypes) {
  struct Case {
    const char* name;
    int type;
    int activity;
    bool triplet;
    std::vector<ChordSpec> chords;
    int64_t fromTick;
    std::vector<NoteAt> expected;
  };
  const std::vector<Case> cases = {
      {"octave sixteenths", 5, 100, false, {{"C", 96}}, 0,
       {{0, 36, 64, 23}, {0, 48, 64, 23}, {24, 36, 64, 23}, {48, 36, 64, 23}, {48, 48, 64, 23},
        {72, 36, 64, 23}}},
      {"octave triplets", 5, 100, true, {{"C", 96}}, 0,
       {{0, 36, 64, 30}, {0, 48, 64, 30}, {32, 36, 64, 30}, {64, 36, 64, 30}, {64, 48, 64, 30}}},
      {"root and fifth, first half, busy", 3, 120, false, {{"C", 384}}, 0,
       {{0, 36, 64, 136}, {144, 36, 64, 40}, {192, 43, 64, 136}, {336, 43, 64, 40}}},
      {"root and fifth, quiet halves", 3, 80, false, {{"C", 384}}, 0,
       {{0, 36, 64, 48}, {192, 43, 64, 48}}},
      {"root and fifth, odd quarters and eighths", 3, 100, false, {{"C", 288}, {"G", 120}}, 0,
       {{0, 36, 64, 94}, {96, 43, 64, 94}, {192, 36, 64, 94}, {288, 43, 64, 47},
        {336, 50, 64, 47}, {384, 43, 64, 23}}},
      {"pushed root", 13, 100, false, {{"C", 384}}, 0, {{0, 36, 64, 357}, {360, 36, 64, 21}}},
      {"shuffle walk closing", 6, 100, true, {{"C", 384}, {"C", 384}}, 0,
       {{0, 36, 104, 62}, {64, 36, 104, 31}, {96, 34, 104, 62}, {160, 34, 104, 31},
        {192, 33, 104, 62}, {256, 33, 104, 31}, {288, 32, 104, 62}, {352, 32, 104, 31},
        {384, 41, 104, 62}, {448, 39, 104, 31}, {480, 38, 104, 62}, {544, 36, 104, 124}}},
      {"walking bass closing run, major", 7, 100, false, {{"C", 384}, {"C", 384}}, 384,
       {{384, 43, 64, 47}, {432, 41, 64, 47}, {480, 40, 64, 47}, {528, 38, 64, 47},
        {576, 36, 64, 94}}},
      {"short hit", 23, 100, false, {{"C", 384}}, 0, {{0, 36, 64, 47}}},
  };
  for (const Case& c : cases) {
    engine.Style().subdivision = c.triplet ? kTripletSubdivision : 0;
    SetChords(c.chords);
    std::vector<NoteAt> notes;
    for (const NoteAt& n : Bass(c.type, c.activity)) {
      if (n.tick >= c.fromTick) notes.push_back(n);
    }
    EXPECT_EQ(notes, c.expected) << c.name;
  }
  EXPECT_TRUE(sink->Texts().empty());
}

TEST_F(BassTest, QuickArpeggioAboveActivityHundredTenThenTheRoot) {
  SetChords({{"C", 384}});
  const CChordRecord& r = Chord(0);
  const std::vector<NoteAt> expected = {
      {0, 48, 64, 21}, {24, r.third - 12, 64, 21}, {48, r.fifth - 12, 64, 21}, {72, 48, 64, 309}};
  EXPECT_EQ(Bass(13, 120), expected);
}

}  // namespace
}  // namespace vmp::test
