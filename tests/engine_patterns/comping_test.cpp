// Comping and pad patterns: types 12, 16, 4 and 10.
#include <map>
#include <set>

#include "tests/engine_patterns/pattern_fixture.h"

namespace vmp::test {
namespace {

using Comping = PatternFixture;

TEST_F(Comping, PadsAtHundredHoldThenBreakAFourFourChord) {
  SetChords({MakeChord("CMPo", 384), MakeChord("FMPo", 96)});
  const std::vector<NoteAt> expected = {{0, 67, 64, 232},  {0, 64, 64, 232},  {0, 72, 64, 232},
                                        {240, 64, 64, 47}, {288, 67, 64, 47}, {336, 72, 64, 47},
                                        {384, 72, 64, 88}, {384, 69, 64, 88}, {384, 77, 64, 88}};
  EXPECT_EQ(Run(12, 100), expected);

  engine.Style().subdivision = kTripletSubdivision;
  const auto triplet = Run(12, 100);
  EXPECT_EQ(triplet[0].duration, 184);
  EXPECT_EQ(triplet[3], (NoteAt{192, 64, 64, 60}));
  EXPECT_EQ(triplet[5], (NoteAt{320, 72, 64, 60}));
}

TEST_F(Comping, PadsAtNinetyStrumSixNotesTwiceOnATwoBarChord) {
  SetChords({MakeChord("CMPo", 768), MakeChord("CMPo", 96)});
  const auto notes = Run(12, 90);
  ASSERT_GE(notes.size(), 12u);
  const int order[6] = {67, 64, 72, 79, 76, 84};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(notes[static_cast<size_t>(k)], (NoteAt{3 * k, order[k], 48, 376}));
    EXPECT_EQ(notes[static_cast<size_t>(k + 6)], (NoteAt{384 + 3 * k, order[k], 64, 376}));
  }
  EXPECT_EQ(notes[12].tick, 768);
}

TEST_F(Comping, QuietPadsHoldTheRootAndTouchTheFifth) {
  SetChords(std::vector<CChordRecord>(12, MakeChord("GMPo", 384)));
  int roots = 0;
  for (const NoteAt& n : Run(12, 60)) {
    const int64_t in = n.tick % 384;
    if (in == 0) {
      EXPECT_EQ(n, (NoteAt{n.tick, 67, 64, 328}));
      ++roots;
    } else if (in == 336) {
      EXPECT_EQ(n.note, 74);
      EXPECT_EQ(n.duration, 47);
    } else {
      EXPECT_TRUE(in == 96 || in == 192 || in == 288);
      EXPECT_EQ(n.duration, 94);
    }
  }
  EXPECT_GT(roots, 0);
}

TEST_F(Comping, LowRootAndChordFiguresByChordLength) {
  SetChords({MakeChord("CMPs", 384), MakeChord("CMPs", 576), MakeChord("CMPs", 768),
             MakeChord("CMPo", 192)});
  const auto notes = Run(16, 100);
  // 384: note 36, then the upper tones an octave below at 96.
  EXPECT_EQ(notes[0], (NoteAt{0, 36, 64, 88}));
  EXPECT_EQ(notes[1], (NoteAt{96, 52, 64, 280}));
  EXPECT_EQ(notes[2], (NoteAt{96, 55, 64, 280}));
  EXPECT_EQ(notes[3], (NoteAt{96, 58, 64, 280}));
  // 576: root, W, root, W (the last at the drawn velocity g, 54..68).
  std::set<int64_t> ticks576;
  for (const NoteAt& n : notes) {
    if (n.tick >= 384 && n.tick < 960) ticks576.insert(n.tick);
    if (n.tick == 384 + 384) {
      EXPECT_GE(n.velocity, 54);
      EXPECT_LE(n.velocity, 68);
    }
  }
  EXPECT_EQ(ticks576, (std::set<int64_t>{384, 480, 672, 768}));
  // 768: V twice; 192: V for the length less 8.
  std::vector<NoteAt> rest;
  for (const NoteAt& n : notes) {
    if (n.tick >= 960) rest.push_back(n);
  }
  const std::vector<NoteAt> expected = {
      {960, 52, 64, 376},  {960, 55, 64, 376},  {960, 58, 64, 376},
      {1344, 52, 64, 376}, {1344, 55, 64, 376}, {1344, 58, 64, 376},
      {1728, 52, 64, 184}, {1728, 55, 64, 184}, {1728, 60, 64, 184}};
  EXPECT_EQ(rest, expected);
}

TEST_F(Comping, RandomHitsTileEachChordAndCloseOnALeftoverEighth) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    engine.Random().Seed(seed);
    SetChords({MakeChord("CMPs", 432), MakeChord("FMPo", 48), MakeChord("GMPs", 384)});
    std::map<int64_t, int> hits;  // start -> duration
    for (const NoteAt& n : Run(4, 100)) {
      EXPECT_TRUE(n.duration == 47 || n.duration == 94) << seed;
      hits[n.tick] = n.duration;
    }
    // Each hit (or eighth of a run) starts where the one before it ends.
    int64_t at = 0;
    for (const auto& [tick, duration] : hits) {
      EXPECT_EQ(tick, at) << seed;
      at = tick + (duration == 47 ? 48 : 96);
    }
    EXPECT_EQ(at, 864) << seed;
    EXPECT_EQ(hits[432], 47) << seed;  // the chord of 48 ticks
  }
}

TEST_F(Comping, RandomHitsLeadTheFirstHitFromTheStartingVoices) {
  // Starting values top 80 and third 75: the third 64 fell 11 and is raised to 76.
  SetChords({MakeChord("CMPs", 48)});
  EXPECT_EQ(Run(4, 100), (std::vector<NoteAt>{{0, 76, 64, 47}, {0, 67, 64, 47}, {0, 70, 64, 47}}));
}

TEST_F(Comping, JazzIntroFillsTheMelodysLeadingSilence) {
  melody.Append(NoteItem(288, 0));
  melody.Append(NoteItem(96, 72));
  SetChords({MakeChord("CMPs", 384), MakeChord("FMPs", 384), MakeChord("GMPs", 384)});
  int heldIntros = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    engine.Random().Seed(seed);
    const auto notes = Run(10, 100);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].tick, 0);
    EXPECT_EQ(notes[0].note, 72);  // root + 12, then third and fifth 4 ticks apart
    EXPECT_EQ(notes[1], (NoteAt{4, 64, notes[0].velocity, notes[0].duration - 4}));
    if (notes[0].velocity == 51) {
      ++heldIntros;
      EXPECT_EQ(notes[0].duration, 280);  // held through the silence
    } else {
      EXPECT_EQ(notes[0].velocity, 55);  // rising from 55 by 4 per hit
      std::set<int64_t> hits;
      for (const NoteAt& n : notes) {
        if (n.tick < 288 && n.note == 72) hits.insert(n.tick);
      }
      EXPECT_EQ(hits, (std::set<int64_t>{0, 24, 48, 96, 120, 144, 192, 216, 240}));
    }
  }
  EXPECT_GT(heldIntros, 0);
  EXPECT_LT(heldIntros, 12);
}

TEST_F(Comping, JazzEndingRisesOnItsFourFixedSteps) {
  SetChords({MakeChord("CMPs", 384), MakeChord("CMPs", 768)});
  const auto notes = Run(10, 60);
  std::vector<NoteAt> fixed;
  for (const NoteAt& n : notes) {
    if (n.tick >= 384 + 24 * 25 && n.note == 72) fixed.push_back(n);
  }
  ASSERT_EQ(fixed.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(fixed[k].tick, 384 + 24 * (25 + static_cast<int>(k)));
    EXPECT_EQ(fixed[k].velocity, fixed[0].velocity + 3 * static_cast<int>(k));
    EXPECT_EQ(fixed[k].duration, 16);
  }
  EXPECT_GE(fixed[0].velocity, 69);
  EXPECT_LE(fixed[0].velocity, 84);
}

}  // namespace
}  // namespace vmp::test
