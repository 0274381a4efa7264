// Pattern type 47: the step grids, on hand-made grids and on the grids of catalogue styles.
#include <cstring>
#include <set>
#include <string>

#include "styles/catalogue.h"
#include "tests/engine_patterns/pattern_fixture.h"

namespace vmp::test {
namespace {

struct Grids : PatternFixture {
  Grids() {
    CStyleParams& s = engine.Style();
    std::memset(s.stepGrids, 0, sizeof s.stepGrids);
    for (int r = 0; r < kGridRows; ++r) s.stepGrids[0][kGridVoiceOffset + r] = 5 + r;
  }
  // Sets a row of a block from 16 characters (x = 1), or the tie row with row -1.
  void Row(int block, int row, const char* steps) {
    const int base = row < 0 ? kGridTieOffset : kGridSteps * row;
    for (int k = 0; k < kGridSteps; ++k)
      engine.Style().stepGrids[block][base + k] = steps[k] == 'x';
  }
  static const CStyleParams& CatalogueStyle(int genre, int slot) {
    static bool built = false;
    if (!built) {
      RandomGenerator generator(7);
      BuildStyleCatalogue(generator);
      built = true;
    }
    return Catalogue().At(genre, slot);
  }
  void UseStyle(int genre, int slot) {
    engine.Style() = CatalogueStyle(genre, slot);
    engine.Style().partProgram[2] = 33;
  }
};

std::set<int64_t> Ticks(const std::vector<NoteAt>& notes) {
  std::set<int64_t> ticks;
  for (const NoteAt& n : notes) ticks.insert(n.tick);
  return ticks;
}

TEST_F(Grids, AFullyTiedRowSoundsOneNotePerCycleOfFifteenTimesSixteenTicks) {
  Row(0, 2, "xxxxxxxxxxxxxxxx");  // voice 7: the root
  Row(0, -1, "xxxxxxxxxxxxxxx-");
  SetChords({MakeChord("CMPo", 384), MakeChord("FMPo", 384), MakeChord("GMPo", 384)});
  const std::vector<NoteAt> expected = {
      {0, 60, 64, 15 * 15}, {360, 65, 64, 15 * 16}, {744, 67, 64, 15 * 16}, {1128, 67, 64, 15}};
  EXPECT_EQ(Run(47, 100), expected);
}

TEST_F(Grids, AStrummedHitPlacesItsVoicesTwoTicksApartAndShortensThem) {
  Row(0, 2, "x---------------");
  Row(0, 4, "x---------------");
  Row(0, 6, "x---------------");
  engine.Style().gridStrum[0] = 1;
  SetChords({MakeChord("CMPs", 96)});
  const std::vector<NoteAt> expected = {{0, 60, 64, 15}, {2, 64, 64, 13}, {4, 67, 64, 11}};
  EXPECT_EQ(Run(47, 100), expected);
  // Channel 7 reads its own strum flag.
  Row(1, 2, "x---------------");
  Row(1, 4, "x---------------");
  EXPECT_EQ(Run(47, 100, 7), (std::vector<NoteAt>{{0, 60, 64, 15}, {0, 64, 64, 15}}));
}

TEST_F(Grids, VoiceCodesMapToDegreesAndOctavesAndNonScaleTonesStepDown) {
  // Codes 0 (root - 12), 8 (root + 2), 10 (fifth - 2), 13 (top), 20 (top + 12).
  const int codes[5] = {0, 8, 10, 13, 20};
  for (int r = 0; r < 5; ++r) {
    engine.Style().stepGrids[0][kGridVoiceOffset + r] = codes[r];
    Row(0, r, "x---------------");
  }
  SetChords({MakeChord("GMPs", 96)});  // G: 67, 71, 74, top 77
  std::vector<int> pitches;
  for (const NoteAt& n : Run(47, 100)) pitches.push_back(n.note);
  // fifth - 2 = 72 (C) is a scale tone of G7 in C major and stays.
  EXPECT_EQ(pitches, (std::vector<int>{55, 69, 72, 77, 89}));

  SetChords({MakeChord("EmPo", 96)});  // E minor: root + 2 (F sharp) is no scale tone of
  pitches.clear();                     // C major and becomes F
  for (const NoteAt& n : Run(47, 100)) pitches.push_back(n.note);
  EXPECT_EQ(pitches, (std::vector<int>{52, 65, 69, 76, 88}));
}

TEST_F(Grids, TheCycleFollowsTheMeterAndAnUnknownMeterIsReported) {
  Row(0, 2, "x---------------");
  Row(0, 4, "------------xxxx");
  struct Case {
    int meter;
    int subdivision;
    int chordLength;
    std::set<int64_t> ticks;
  };
  const Case cases[] = {
      {0, 0, 384, {0, 288, 312, 336, 360}},       // 4/4: all sixteen columns
      {1, 0, 576, {0, 288}},                      // 3/4: twelve columns, twice
      {2, 0, 672, {0, 288, 312, 336, 624, 648}},  // 7/8: fourteen columns
      {0, 3, 768, {0, 384}},                      // 4/4 triplet: twelve columns of 32 ticks
      {1, 3, 576, {0, 288}},                      // 3/4 triplet: nine columns
  };
  for (const Case& k : cases) {
    engine.Style().meter = k.meter;
    engine.Style().subdivision = k.subdivision;
    SetChords({MakeChord("CMPo", k.chordLength)});
    EXPECT_EQ(Ticks(Run(47, 100)), k.ticks) << k.meter << "/" << k.subdivision;
  }
  EXPECT_TRUE(sink->Texts().empty());

  engine.Style().meter = 5;
  engine.Style().subdivision = 0;
  SetChords({MakeChord("CMPo", 96)});
  EXPECT_EQ(Ticks(Run(47, 100)), (std::set<int64_t>{0, 48}));  // a cycle of 2
  EXPECT_EQ(sink->Texts(),
            std::vector<std::string>{"ZOACFF0101D4 拍子と符割の指定に矛盾があります。"});
}

TEST_F(Grids, ATripletChordOfDottedLengthIsCountedInEighthsAndStaysAligned) {
  Row(0, 2, "xxxxxxxxxxxxxxxx");
  engine.Style().subdivision = kTripletSubdivision;
  SetChords({MakeChord("CMPo", 144), MakeChord("FMPo", 96)});
  const std::vector<NoteAt> expected = {{0, 60, 64, 39},   {48, 60, 64, 39},  {96, 60, 64, 39},
                                        {144, 65, 64, 23}, {176, 65, 64, 23}, {208, 65, 64, 23}};
  EXPECT_EQ(Run(47, 100), expected);
}

TEST_F(Grids, TheContinueFlagRunsTheStepCounterOnAcrossChords) {
  Row(0, 2, "x---------------");
  SetChords({MakeChord("CMPo", 192), MakeChord("FMPo", 192), MakeChord("GMPo", 192)});
  EXPECT_EQ(Ticks(Run(47, 100)), (std::set<int64_t>{0, 192, 384}));
  engine.Style().gridContinue[0] = 1;
  EXPECT_EQ(Ticks(Run(47, 100)), (std::set<int64_t>{0, 384}));
}

TEST_F(Grids, GridModeOneChainsTheAlternateGridAndATiedRunPushesTheNextChord) {
  UseStyle(0, 1);  // grid mode 1, continue, strum
  SetChords({MakeChord("CMPo", 384), MakeChord("FMPo", 384)});
  const auto notes = Run(47, 100);
  // Block 0 in the first chord: hits at steps 0, 4, 10 and 14, each strummed.
  const std::vector<NoteAt> first = {{0, 64, 64, 30}, {2, 67, 64, 28}, {4, 72, 64, 26}};
  EXPECT_EQ(std::vector<NoteAt>(notes.begin(), notes.begin() + 3), first);
  std::set<int64_t> firstChord;
  for (const NoteAt& n : notes) {
    if (n.tick < 330) firstChord.insert(n.tick);
  }
  EXPECT_EQ(firstChord, (std::set<int64_t>{0, 2, 4, 96, 98, 100, 240, 242, 244}));
  // Step 14 is tied through the alternate grid's tied first step: F sounds at 336.
  std::vector<int> pushed;
  for (const NoteAt& n : notes) {
    if (n.tick >= 336 && n.tick <= 340) pushed.push_back(n.note);
  }
  EXPECT_EQ(pushed, (std::vector<int>{69, 72, 77}));
  for (const NoteAt& n : notes) {
    if (n.tick >= 336 && n.tick <= 340) {
      EXPECT_EQ(n.duration, 60 - (n.tick - 336));
    }
  }
}

TEST_F(Grids, GridModeTwoSwitchesToTheAlternateGridAtEachNewRow) {
  UseStyle(0, 8);  // block 0 voices reach the fifth; the alternate adds root + 12
  std::vector<CChordRecord> chords(8, MakeChord("CMPo", 384));
  SetChords(chords);
  const auto notes = Run(47, 100);
  ASSERT_FALSE(notes.empty());
  bool alternateHeard = false;
  for (const NoteAt& n : notes) {
    if (n.note >= 72) {
      EXPECT_GE(n.tick, 4 * 384 - 48) << n.note;  // a tied run may push it two steps early
      alternateHeard = true;
    }
  }
  EXPECT_TRUE(alternateHeard);
  // Channel 7 keeps its own grid whatever the mode.
  for (const NoteAt& n : Run(47, 100, 7)) EXPECT_LT(n.note, 72);
}

TEST_F(Grids, EmptyGridsPlayOnlyRests) {
  const struct {
    int genre, slot, channel;
  } cases[] = {{1, 4, 7}, {1, 6, 3}, {4, 20, 3}, {5, 14, 3}};
  for (const auto& k : cases) {
    UseStyle(k.genre, k.slot);
    SetChords({MakeChord("CMPo", 384), MakeChord("AmPs", 336)});
    EXPECT_TRUE(Run(47, 100, k.channel).empty()) << k.genre << "." << k.slot;
  }
  EXPECT_TRUE(sink->Texts().empty());
}

TEST_F(Grids, TheBoleroGridPlaysItsNineTripletColumnsInThreeFour) {
  UseStyle(3, 8);
  SetChords({MakeChord("CMPo", 288), MakeChord("GMPo", 288)});
  const std::vector<NoteAt> expected = {{0, 60, 64, 23},   {96, 79, 64, 23},  {192, 67, 64, 23},
                                        {288, 67, 64, 23}, {384, 86, 64, 23}, {480, 74, 64, 23}};
  EXPECT_EQ(Run(47, 100), expected);
}

// A chord that begins on the second half of a beat (Am for two and a half beats, then E7 in
// 3/4) sounds from its first step: the stroke at the change takes E7's tones, in triplet
// feel (the chords are counted in eighths) and in straight feel.
TEST_F(Grids, AStrokeAfterAHalfBeatChordChangePlaysTheNewChord) {
  for (int row : {2, 4, 6}) Row(0, row, "x-x-x-x-x-x-x-x-");  // root, third, fifth
  engine.Style().meter = 1;
  for (const int subdivision : {kTripletSubdivision, 0}) {
    SCOPED_TRACE(subdivision);
    engine.Style().subdivision = subdivision;
    SetChords({MakeChord("AmPo", 240), MakeChord("EMPs", 48), MakeChord("AmPo", 288)});
    std::set<int> atChange;
    for (const NoteAt& n : Run(47, 100)) {
      if (n.tick >= 240 && n.tick < 288) {
        EXPECT_EQ(n.tick, 240);
        atChange.insert(n.note);
      }
    }
    EXPECT_EQ(atChange, (std::set<int>{64, 68, 71}));  // E, G sharp, B
  }
}
}  // namespace
}  // namespace vmp::test
