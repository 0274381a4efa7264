// Scale and chord weight strings.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

TEST(Weights, KeyScalesTransposeDigitsAndKeepTheirLabel) {
  EXPECT_EQ(KeyScaleWeights(1, 0).View(), "xxxx919299192929");
  // A minor reads against its relative major C: F, F#, G, G# weigh 5.
  EXPECT_EQ(KeyScaleWeights(2, 0).View(), "xxxx919295555929");
  EXPECT_EQ(KeyScaleWeights(1, 7).View(), "xxxx919292991929");
  const WeightString chord = WeightString::From("CMPo900090010000");
  EXPECT_EQ(TransposeWeights(chord, 2).View(), "DMPo009000900100");
  EXPECT_EQ(TransposeWeights(WeightString::From("REMx900000000000"), 1).View(), "REMx090000000000");
}

TEST(Weights, ChordTableHasEveryCodeInOrder) {
  CChordWeightTable table;
  table.Build();
  EXPECT_EQ(std::string(table.Text(), 19), "CMPS900090090004|\r\n");
  EXPECT_EQ(std::strlen(table.Text()), size_t(CChordWeightTable::kEntries * 19));
  EXPECT_EQ(table.Find("AmPs").View(), "AmPs900090050900");
  EXPECT_EQ(table.Find("BMPo").View(), "BMPo000900900009");
  EXPECT_EQ(table.Find("zzzz").View(), "zzzz000000000000");
}

TEST(Weights, ChordsCombineWithTheFittingKeyScale) {
  CChordWeightTable table;
  table.Build();
  struct Case {
    const char* code;
    const char* expected;
  } cases[] = {
      {"CMPo", "CMPo905095090505"},  // C, E, G 9; D, F, A, B 5
      {"DMPo", "DMPo509050950905"},  // F# is weighed against G major
      {"EMPs", "EMPs509095057509"},  // E7 fits no neighbour: G# = 9 + 2 - 4
      {"NoCd", "xxxx919299192929"},
      {"qqqq", "qqqq505055050505"},  // unknown code: all-zero chord
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChordScaleWeights(c.code, table, 1, 0, 1).View(), c.expected) << c.code;
  }
}

TEST(Weights, Queries) {
  const WeightString c = KeyScaleWeights(1, 0);
  EXPECT_EQ(StepDownInScale(72, c), 71);
  EXPECT_EQ(StepDownInScale(0, c), 0);
  EXPECT_EQ(StepDownInScale(61, c), 60);
  EXPECT_TRUE(c.IsScaleTone(62));
  EXPECT_FALSE(c.IsScaleTone(61));
  const WeightString chord = WeightString::From("CMPo905095090505");
  EXPECT_TRUE(chord.IsChordScaleTone(67));
  EXPECT_EQ(RaiseToChordTone(65, chord), 67);
  RandomGenerator g(3);
  for (int i = 0; i < 20; ++i) {
    const int pc = RandomStrongestPitchClass(chord, g);
    EXPECT_TRUE(pc == 0 || pc == 4 || pc == 7) << pc;
  }
}

}  // namespace
}  // namespace vmp
