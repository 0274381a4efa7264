// The drum sound codes, the kits, the table players and the designed pattern types.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/detail/drum_sounds.h"
#include "engine/detail/ornaments.h"
#include "engine/drum_part.h"
#include "tests/engine_bass_drums/bass_drum_fixture.h"

namespace vmp::test {
namespace {

using detail::DrumKit;

struct DrumTest : BassDrumFixture, ::testing::Test {
  std::vector<NoteAt> Drums(int type, int activity = 100) {
    auto track = NewTrack(kDrumChannel);
    GenerateDrumPart(engine, *track, kDrumChannel, engine.Info().drumSections, type, activity);
    return SoundingNotes(*track);
  }
  // The notes of one code written at tick 0 with a 48-tick step.
  std::vector<NoteAt> Code(DrumKit kit, int code, int off = 0, uint32_t seed = 1) {
    engine.Random().Seed(seed);
    auto track = NewTrack(kDrumChannel);
    detail::CPartCursor cursor(engine, *track, kDrumChannel);
    detail::WriteDrumCode(cursor, kit, code, 0, 48, off);
    return SoundingNotes(*track);
  }
  static std::vector<NoteAt> At(const std::vector<NoteAt>& notes, int64_t tick) {
    std::vector<NoteAt> out;
    for (const NoteAt& n : notes) {
      if (n.tick == tick) out.push_back(n);
    }
    return out;
  }
};

TEST_F(DrumTest, SoundCodesOnTheStandardKit) {
  struct Case {
    int code;
    int off;
    std::vector<std::pair<int, int>> notes;  // (note, velocity) in order
  };
  const Case cases[] = {
      {1, -10, {{42, 30}}},
      {1, -60, {}},  // 40 + off limited to 0: silent
      {2, 0, {{36, 90}}},
      {4, 0, {{40, 80}, {42, 40}}},
      {5, 0, {{36, 90}, {42, 40}}},
      {15, 0, {{46, 50}}},
      {24, 0, {{37, 90}}},
      {28, 0, {{41, 100}, {67, 60}}},
      {37, 0, {{49, 90}, {36, 90}}},
      {51, 0, {{35, 80}, {46, 40}}},
      {53, 72, {{40, 72}, {42, 40}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const NoteAt& n : Code(DrumKit::Standard, c.code, c.off)) {
      got.emplace_back(n.note, n.velocity);
      EXPECT_EQ(n.duration, 47) << "code " << c.code;
    }
    EXPECT_EQ(got, c.notes) << "code " << c.code;
  }
  // Code 50: two half steps of hi-hat and snare.
  const std::vector<NoteAt> half = Code(DrumKit::Standard, 50);
  ASSERT_EQ(half.size(), 4u);
  EXPECT_EQ(half[2].tick, 24);
  EXPECT_EQ(half[0].duration, 23);
}

TEST_F(DrumTest, KitsChangeTheKitInstrumentsOnly) {
  std::map<DrumKit, std::set<int>> notes;
  for (int code = 1; code <= detail::kDrumCodeCount; ++code) {
    const std::vector<NoteAt> standard = Code(DrumKit::Standard, code, 0, 7);
    const std::vector<NoteAt> power = Code(DrumKit::Power, code, 0, 7);
    ASSERT_EQ(standard.size(), power.size()) << code;
    for (size_t k = 0; k < standard.size(); ++k) {
      EXPECT_EQ(standard[k].note, power[k].note) << code;
      if (standard[k].note != 36) {
        EXPECT_EQ(standard[k].velocity, power[k].velocity) << code;
      }
      if (code == 2) {
        EXPECT_EQ(power[k].velocity, 127);
      }
    }
    for (DrumKit kit : {DrumKit::Acoustic, DrumKit::Latin}) {
      for (const NoteAt& n : Code(kit, code, 0, 7)) notes[kit].insert(n.note);
    }
  }
  // Latin: no closed, open or pedal hi-hat, kick or snare of the standard kit remains.
  for (int standardNote : {36, 40, 42, 44, 46, 49, 51, 59}) {
    EXPECT_EQ(notes[DrumKit::Latin].count(standardNote), 0u) << standardNote;
  }
  EXPECT_TRUE(notes[DrumKit::Latin].count(69) && notes[DrumKit::Latin].count(66));
  EXPECT_EQ(notes[DrumKit::Acoustic].count(36) + notes[DrumKit::Acoustic].count(40), 0u);
  EXPECT_TRUE(notes[DrumKit::Acoustic].count(35) && notes[DrumKit::Acoustic].count(38));
}

TEST_F(DrumTest, UnknownCodeAndTypeAreReported) {
  EXPECT_TRUE(Code(DrumKit::Standard, 99).empty());
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010002 ドラム音のエラーです！"});
  SetChords({{"C", 384}});
  for (int type : {0, 41}) {
    sink->Clear();
    EXPECT_TRUE(Drums(type).empty());
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010001 ドラムパターンのエラーです！"});
  }
}

TEST_F(DrumTest, LastStepOfASectionTakesTheRemainder) {
  // Type 1 at activity 100: 5 1 4 1 in eighths. 120 ticks: two steps, the second 72 long.
  SetChords({{"C", 120}});
  const std::vector<NoteAt> notes = Drums(1);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].note, 36);
  EXPECT_EQ(notes[0].duration, 47);
  EXPECT_EQ(notes[2].tick, 48);
  EXPECT_EQ(notes[2].note, 42);
  EXPECT_EQ(notes[2].duration, 71);
}

TEST_F(DrumTest, TableRestartsAtEveryChordAndALateSectionLeadsIn) {
  // Type 4 straight, sixteenths 5 1 1 1 4 1 1 1. The second chord starts on a beat: its
  // first step is kick and hi-hat again. The third starts half a beat late (tick 432): a
  // 47-tick kick, then a rest where the table's first step would be.
  SetChords({{"C", 192}, {"F", 240}, {"G", 336}});
  const std::vector<NoteAt> notes = Drums(4);
  auto notesAt = [&](int64_t tick) {
    std::set<int> s;
    for (const NoteAt& n : At(notes, tick)) s.insert(n.note);
    return s;
  };
  EXPECT_EQ(notesAt(0), (std::set<int>{36, 42}));
  EXPECT_EQ(notesAt(192), (std::set<int>{36, 42}));
  EXPECT_EQ(notesAt(288), (std::set<int>{40, 42})) << "step 4 of the second chord";
  EXPECT_EQ(notesAt(432), (std::set<int>{36, 42}));
  EXPECT_EQ(At(notes, 432)[0].duration, 47);
  EXPECT_TRUE(notesAt(480).empty()) << "the first regular step rests";
  EXPECT_EQ(notesAt(504), (std::set<int>{42}));
  EXPECT_EQ(notesAt(576), (std::set<int>{40, 42})) << "step 4 counted from 480";
}

TEST_F(DrumTest, QuietBasicGrooveTurnsTheSideStickIntoSnareFromTheMiddle) {
  SetChords("C", 384, 6);
  std::vector<int> backbeat;
  for (const NoteAt& n : Drums(1, 80)) {
    if (n.note == 37 || n.note == 38) backbeat.push_back(n.note);
    EXPECT_EQ(n.duration, 1);
  }
  // Sections 0..3 (index at most half of six) side stick, 4 and 5 snare; two per bar.
  const std::vector<int> expected = {37, 37, 37, 37, 37, 37, 37, 37, 38, 38, 38, 38};
  EXPECT_EQ(backbeat, expected);
}

TEST_F(DrumTest, TripletWaltzBasicGrooveEndsWithAReplayAndACymbal) {
  engine.Style().meter = static_cast<int32_t>(Meter::ThreeFour);
  engine.Style().subdivision = kTripletSubdivision;
  SetChords("C", 288, 2);
  const std::vector<NoteAt> notes = Drums(1);
  const NoteAt& last = notes.back();
  EXPECT_EQ(last.tick, 576 + 288);
  EXPECT_EQ(last.note, 84);
  EXPECT_EQ(last.duration, 284);
  // The replayed section has rests on its first and fourth steps.
  EXPECT_TRUE(At(notes, 576).empty());
  EXPECT_TRUE(At(notes, 576 + 96).empty());
  EXPECT_FALSE(At(notes, 0).empty());
}

TEST_F(DrumTest, StepGridSoundsTheStyleGridRestartingAtEveryChord) {
  // Bon Odori's first row sounds 67 (voice code 32); the others are the usual kit rows.
  const std::pair<int, int> slots[] = {{4, 6}, {0, 14}, {5, 10}};
  for (auto [genre, slot] : slots) {
    const CStyleParams& style = TestCatalogue().At(genre, slot);
    ASSERT_EQ(style.drumPatternType, 28);
    ASSERT_NE(style.subdivision, kTripletSubdivision);
    std::memcpy(&engine.Style(), &style, sizeof style);
    SetChords({{"C", 384}, {"F", 168}, {"G", 384}});
    const std::vector<NoteAt> notes = Drums(28);
    const int32_t* grid = style.stepGrids[static_cast<int>(GridBlock::Drums)];
    std::multiset<std::pair<int64_t, int>> expected;
    for (auto [start, steps] : {std::pair{0, 16}, {384, 7}, {552, 16}}) {
      for (int k = 0; k < steps; ++k) {
        for (int row = 0; row < kGridRows; ++row) {
          if (grid[row * kGridSteps + k % 16] == 1) {
            expected.insert({start + 24 * k, grid[kGridVoiceOffset + row] + 35});
          }
        }
      }
    }
    std::multiset<std::pair<int64_t, int>> got;
    for (const NoteAt& n : notes) {
      got.insert({n.tick, n.note});
      EXPECT_EQ(n.duration, 23);
      EXPECT_EQ(n.velocity, n.note == 42 || n.note == 46 ? 49 : 64);
    }
    EXPECT_EQ(got, expected) << genre << "." << slot;
    if (genre == 4) {
      ASSERT_EQ(grid[kGridVoiceOffset], 32);
      EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const NoteAt& n) { return n.note == 67; }));
    }
  }
}

TEST_F(DrumTest, RowGrooveLeadsIntoANewRowWithSnares) {
  // Rows of four; the fourth section of row A is followed by row B: steps 6..10 become
  // rest and four snares (eighths, so ticks 288..480 of a 768-tick section).
  SetChords("C", 768, 8);
  const std::vector<NoteAt> notes = Drums(22);
  const int64_t start = 3 * 768;
  for (const NoteAt& n : At(notes, start + 6 * 48)) EXPECT_NE(n.note, 40);
  for (int step = 7; step <= 10; ++step) {
    const std::vector<NoteAt> hit = At(notes, start + step * 48);
    ASSERT_EQ(hit.size(), 1u) << step;
    EXPECT_EQ(hit[0].note, 40);
  }
}

}  // namespace
}  // namespace vmp::test

namespace vmp::test {
namespace {

// The (tick, note, velocity) hits of the first `ticks` of a designed table type on a chord.
TEST_F(DrumTest, DesignedTablesOnTheFirstBeats) {
  struct Case {
    const char* name;
    int type;
    Meter meter;
    bool triplet;
    int feel;
    int ticks;
    std::set<std::pair<int64_t, int>> expected;  // (tick, note)
  };
  const std::vector<Case> cases = {
      {"type 9 straight", 9, Meter::FourFour, false, 1, 192,
       {{0, 36}, {0, 42}, {48, 42}, {96, 40}, {96, 42}, {144, 42}}},
      {"type 9 triplet", 9, Meter::FourFour, true, 1, 192,
       {{0, 36}, {0, 42}, {32, 42}, {64, 42}, {96, 40}, {96, 42}, {128, 42}, {160, 42}}},
      {"type 4 triplet", 4, Meter::FourFour, true, 1, 192,
       {{0, 36}, {0, 42}, {32, 42}, {64, 46}, {96, 40}, {96, 42}, {128, 42}, {160, 46}}},
      {"type 1 triplet", 1, Meter::FourFour, true, 1, 96, {{0, 36}, {0, 42}, {32, 42}, {64, 42}}},
      {"type 1 waltz", 1, Meter::ThreeFour, false, 2, 96, {{0, 36}, {0, 42}, {48, 42}}},
      {"type 17", 17, Meter::FourFour, false, 1, 96, {{0, 36}, {0, 42}, {24, 42}, {48, 42}, {72, 37}}},
  };
  for (const Case& c : cases) {
    engine.Style().meter = static_cast<int32_t>(c.meter);
    engine.Style().subdivision = c.triplet ? kTripletSubdivision : 0;
    engine.Style().feel = static_cast<int16_t>(c.feel);
    SetChords("C", c.meter == Meter::ThreeFour ? 288 : 384, 2);
    std::set<std::pair<int64_t, int>> got;
    for (const NoteAt& n : Drums(c.type)) {
      if (n.tick < c.ticks) got.insert({n.tick, n.note});
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(DrumTest, WaltzTableTakesItsHiHatVelocitiesFromTheTable) {
  engine.Style().meter = static_cast<int32_t>(Meter::ThreeFour);
  engine.Style().feel = 2;
  SetChords("C", 288, 1);
  const std::vector<NoteAt> notes = Drums(1);
  EXPECT_EQ(At(notes, 48), (std::vector<NoteAt>{{48, 42, 70, 23}}));  // 40 + 30
  EXPECT_EQ(At(notes, 96), (std::vector<NoteAt>{{96, 42, 76, 23}}));  // 40 + 36
  EXPECT_EQ(At(notes, 144), (std::vector<NoteAt>{{144, 40, 80, 23}, {144, 42, 40, 23}}))
      << "code 4's hi-hat stays at 40";
  EXPECT_EQ(At(notes, 192), (std::vector<NoteAt>{{192, 42, 70, 23}}));
}

TEST_F(DrumTest, SideStickGroupsMayEndInAFillUntilTheNextGroup) {
  SetChords("C", 384, 9);
  std::set<int> seen;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    engine.Random().Seed(seed);
    const std::vector<NoteAt> notes = Drums(17);
    const int64_t seventh = 7 * 384;
    const bool fill = At(notes, seventh).empty();
    seen.insert(fill);
    if (fill) {
      EXPECT_EQ(At(notes, seventh + 24)[0].note, 60);
      EXPECT_EQ(At(notes, seventh + 96)[0].note, 64);
    }
    // The ninth section starts a new group with the plain table.
    EXPECT_EQ(At(notes, 8 * 384).size(), 2u);
  }
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace vmp::test
