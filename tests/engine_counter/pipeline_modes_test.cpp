// The counter-melody in whole arrangements: whose generation parameters it is composed
// with, and the channel-5 run that only draws.
#include <gtest/gtest.h>

#include <set>

#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

std::unique_ptr<CSongData> FourBars() {
  auto song = test::RestSong(4);
  for (int cell = 0; cell < 32; cell += 2) test::SetCell(*song, cell, 67, -2, -3, "a");
  test::SetChord(*song, 4, "F");
  test::SetChord(*song, 8, "G7");
  return song;
}

// Part 1 composes in 48..84 with the walk; part 4's own parameters give 95 for every note.
void SetGenerations(CStyleParams& s) {
  const int32_t melody[kGenerationEntries] = {5, 1, 0, 0, 0, 0, 0, 84, 48, 6, 0, 0, 0, 0, 0};
  const int32_t own[kGenerationEntries] = {5, 1, 0, 0, 0, 0, 0, 100, 90, 7, 0, 0, 0, 0, 0};
  std::memcpy(s.partGeneration[1], melody, sizeof melody);
  std::memcpy(s.partGeneration[4], own, sizeof own);
  s.partProgram[4] = 40;
  s.outlineSwitches[0] = s.outlineSwitches[1] = s.outlineSwitches[3] = 1;
  const int32_t jumps[8] = {40, 10, 70, 90, 90, 92, 94, 96};
  std::memcpy(s.jumpProbability, jumps, sizeof jumps);
  std::strcpy(s.customScale, "xxxx909099090909");
}

std::set<int> CounterPitches(test::EngineFixture& f) {
  auto tracks = f.Arrange(*FourBars());
  std::set<int> pitches;
  for (const auto& n : test::NotesOf(*tracks[2])) pitches.insert(n.note);
  return pitches;
}

TEST(CounterMelodyInThePipeline, ModeSixComposesWithTheMelodysParameters) {
  test::EngineFixture f;
  SetGenerations(f.engine.Style());
  f.engine.Style().melodyPartMode = static_cast<int32_t>(MelodyPartMode::CopyGeneration);
  const std::set<int> pitches = CounterPitches(f);
  ASSERT_GT(pitches.size(), 2u);
  for (int p : pitches) {
    EXPECT_GE(p, 48);
    EXPECT_LE(p, 84);
  }
  EXPECT_EQ(f.engine.Style().partGeneration[4][kGenPitchAlgorithm], 6);
}

TEST(CounterMelodyInThePipeline, ModesSevenAndFourKeepThePartsOwnParameters) {
  for (MelodyPartMode mode : {MelodyPartMode::Independent7, MelodyPartMode::Independent4}) {
    test::EngineFixture f;
    SetGenerations(f.engine.Style());
    f.engine.Style().melodyPartMode = static_cast<int32_t>(mode);
    EXPECT_EQ(CounterPitches(f), std::set<int>{95});
  }
}

}  // namespace
}  // namespace vmp
