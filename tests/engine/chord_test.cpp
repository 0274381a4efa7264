// Chord names to codes, and chord records with their voicing rules.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

std::string Code(const char* name) {
  const auto code = ChordCodeOf(name);
  return std::string(code.data(), 4);
}

TEST(ChordNameToCode, ConvertsRootsAccidentalsAndSuffixes) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {
      {"C#m7", "dmPs"}, {"Bb", "bMPo"},   {"Cb", "BMPo"},    {"E#", "FMPo"},   {"C9", "CMP9"},
      {"Cmaj7", "CMPo"}, {"C", "CMPo"},   {"Am", "AmPo"},    {"G7", "GMPs"},   {"FM7", "FMPS"},
      {"DmM7", "DmPS"}, {"Bdim", "Bmdo"}, {"Esus4", "E4Po"}, {"G7sus4", "G4Ps"}, {"Caug", "CMAo"},
      {"CaugM7", "CMAS"}, {"Caug7", "CMAs"}, {"Cdim7", "Cmd6"}, {"Bm7b5", "Bmds"}, {"F6", "FMP6"},
      {"Cadd9", "CMP9"}, {"Am6", "AmP6"}, {"G7b5", "GMds"}, {"Amadd9", "AmP9"}, {"C<b5>", "CMdo"},
      {"C7<b5>", "CMds"}, {"Ab7", "aMPs"}, {"F#m", "gmPo"}, {"----", "CMPS"}, {"Skip", "Skip"},
  };
  for (const Case& c : cases) EXPECT_EQ(Code(c.name), c.code) << c.name;
}

TEST(ChordNameToCode, AnUnknownLetterBeforeAnAccidentalShowsTheMessageAndKeepsIt) {
  ScopedRecordingSink sink;
  EXPECT_EQ(Code("H#"), "HMPo");
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{kChordNameErrorText});
}

ChordSegment Segment(int ticks, const char* code) {
  ChordSegment s{static_cast<uint8_t>(ticks >> 8), static_cast<uint8_t>(ticks & 0xFF)};
  std::memcpy(s.data() + 2, code, 4);
  return s;
}

TEST(MakeChordRecord, PlacesThirdAndTopInsideTheirRangeWhateverTheDraws) {
  test::EngineFixture f;
  for (int seed = 0; seed < 200; ++seed) {
    f.engine.Random().Seed(static_cast<uint32_t>(seed));
    const CChordRecord r = f.engine.MakeChordRecord(Segment(384, "BMPs"), nullptr);
    EXPECT_EQ(r.root, 71);
    EXPECT_EQ(r.duration, 384);
    EXPECT_TRUE(r.third == 75 || r.third == 87 - 12) << int(r.third);
    EXPECT_EQ(r.fifth, 78);
    EXPECT_TRUE(r.seventh == 81 || r.seventh == 69) << int(r.seventh);
    EXPECT_EQ(r.bass, 47);
  }
}

TEST(MakeChordRecord, ThirdOfEightyThreeStaysAndHigherIsDrawnAgain) {
  test::EngineFixture f;
  // B sus4: 71 + 5 = 76, or 88 (drawn again); G major: 67 + 4 = 71 or 83 (kept).
  bool sawHigh = false;
  for (int seed = 0; seed < 100; ++seed) {
    f.engine.Random().Seed(static_cast<uint32_t>(seed));
    EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "B4Po"), nullptr).third, 76);
    sawHigh |= f.engine.MakeChordRecord(Segment(96, "GMPo"), nullptr).third == 83;
  }
  EXPECT_TRUE(sawHigh);
}

TEST(MakeChordRecord, BassFollowsFixedModeAndOffsetDigits) {
  test::EngineFixture f;
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "DMPo"), "07").bass, 62 - 24 + 7);
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "DMPo"), "").bass, 38);
  f.engine.Style().fixedBassMode = kFixedBassNote;
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "DMPo"), nullptr).bass, 43);
  f.engine.Style().fixedBassMode = 0;
  f.engine.Style().patternTypeCh3 = kGridPatternType;
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "AmPo"), nullptr).third, 72);
}

TEST(MakeChordRecord, TopToneKindsAndNoChord) {
  test::EngineFixture f;
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "Cmd6"), nullptr).seventh % 12, 9);
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "CMP9"), nullptr).seventh % 12, 2);
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "CMPo"), nullptr).seventh % 12, 0);
  EXPECT_EQ(f.engine.MakeChordRecord(Segment(96, "CMPd"), nullptr).seventh, 0);
  // No chord: nothing to voice, no report.
  ScopedRecordingSink sink;
  const CChordRecord none = f.engine.MakeChordRecord(Segment(96, "NMPo"), nullptr);
  EXPECT_EQ(none.root, 0);
  EXPECT_EQ(none.third, 0);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MakeChordRecord, BadCodeCharactersAreReported) {
  test::EngineFixture f;
  ScopedRecordingSink sink;
  const CChordRecord r = f.engine.MakeChordRecord(Segment(96, "XxXx"), nullptr);
  EXPECT_EQ(r.root, 0);
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{
                               "ZOACFF010022 ルート音のエラーです！", "ZOACFF010023 ３度音のエラーです！",
                               "ZOACFF010024 ５度音のエラーです！", "ZOACFF010025 ７度音のエラーです！"}));
}

// Snapping raises a tone, a semitone at a time, until its weight in the chord's combined
// string is 9: in C major the seventh of C7 (B flat, weight 3) rises to C, and the root and
// fifth of E flat (weight 7, no scale of a fourth or fifth up fits) rise to G; tones that
// already weigh 9 stay.
TEST(MakeChordRecord, SnapsTonesToChordScaleWhenAsked) {
  struct Moves {
    const char* code;
    int root, bass, third, fifth, seventh;
  } cases[] = {
      {"CMPs", 0, 0, 0, 0, 2},
      {"eMPo", 4, 4, 0, 9, 4},  // the top tone 'o' doubles the root
      {"AmPs", 0, 0, 0, 0, 0},
  };
  for (const Moves& c : cases) {
    SCOPED_TRACE(c.code);
    test::EngineFixture f;
    f.engine.Style().patternTypeCh3 = kGridPatternType;
    f.engine.Random().Seed(3);  // the same octave draws for both records
    const CChordRecord plain = f.engine.MakeChordRecord(Segment(96, c.code), nullptr);
    f.engine.Style().snapChordTonesToScale = 1;
    f.engine.Random().Seed(3);
    const CChordRecord snapped = f.engine.MakeChordRecord(Segment(96, c.code), nullptr);
    EXPECT_EQ(snapped.root - plain.root, c.root);
    EXPECT_EQ(snapped.bass - plain.bass, c.bass);
    EXPECT_EQ(snapped.third - plain.third, c.third);
    EXPECT_EQ(snapped.fifth - plain.fifth, c.fifth);
    EXPECT_EQ(snapped.seventh - plain.seventh, c.seventh);
  }
}

TEST(ChordRecord, PitchClassTests) {
  CChordRecord r;
  r.root = 60;
  r.third = 76;
  r.fifth = 67;
  r.seventh = 70;
  EXPECT_TRUE(r.IsTriadClass(48));
  EXPECT_TRUE(r.IsTriadClass(52));
  EXPECT_FALSE(r.IsTriadClass(58));
  EXPECT_TRUE(r.IsSeventhClass(46));
  EXPECT_TRUE(r.IsChordToneClass(58));
  EXPECT_FALSE(r.IsChordToneClass(62));
  r.seventh = 0;
  EXPECT_FALSE(r.IsSeventhClass(48));
}

}  // namespace
}  // namespace vmp
