// The designed figures of the pattern parts on small chord sequences with a fixed seed.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "styles/riff.h"
#include "tests/engine_patterns/pattern_fixture.h"

namespace vmp::test {
namespace {

using Patterns = PatternFixture;

std::vector<NoteAt> At(const std::vector<NoteAt>& notes, int64_t tick) {
  std::vector<NoteAt> out;
  for (const NoteAt& n : notes) {
    if (n.tick == tick) out.push_back(n);
  }
  return out;
}

TEST_F(Patterns, BlockChordsPlayFourVoiceLedHitsOnAFourFourChord) {
  SetChords({MakeChord("CMPo", 384)});
  // The first hit raises the third (64, six below the starting 70) an octave; later hits
  // use the chord's own tones.
  const std::vector<NoteAt> expected = {{0, 76, 64, 94},   {0, 67, 64, 94},   {0, 72, 64, 94},
                                        {96, 64, 64, 94},  {96, 67, 64, 94},  {96, 72, 64, 94},
                                        {192, 64, 64, 94}, {192, 67, 64, 94}, {192, 72, 64, 94},
                                        {288, 64, 64, 94}, {288, 67, 64, 94}, {288, 72, 64, 94}};
  EXPECT_EQ(Run(1, 100), expected);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST_F(Patterns, BlockChordsAddAnEighthForALeftoverEighthAndReportAnyOtherRemainder) {
  SetChords({MakeChord("CMPo", 432)});
  const auto notes = Run(1, 100);
  ASSERT_EQ(notes.size(), 15u);
  EXPECT_EQ(notes.back().tick, 384);
  EXPECT_EQ(notes.back().duration, 47);
  EXPECT_TRUE(sink->Texts().empty());

  SetChords({MakeChord("CMPo", 400)});
  EXPECT_EQ(Run(1, 100).size(), 12u);
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010133 拍子のエラーが起きました！"});
}

TEST_F(Patterns, BlockChordsUseDottedQuartersInAWaltzAndPlayTheRootWhenTheBassIsOff) {
  engine.Style().meter = 1;
  engine.Style().feel = 2;
  engine.Style().partProgram[2] = kPartOff;
  SetChords({MakeChord("FMPs", 288), MakeChord("FMPs", 288)});
  const auto notes = Run(1, 100);
  ASSERT_EQ(notes.size(), 12u);
  std::set<int64_t> ticks;
  for (const NoteAt& n : notes) {
    ticks.insert(n.tick);
    EXPECT_EQ(n.duration, 141);
    EXPECT_NE(n.note % 12, 3);  // the seventh (E flat) gives way to the root
  }
  EXPECT_EQ(ticks, (std::set<int64_t>{0, 144, 288, 432}));
}

TEST_F(Patterns, BlockChordsAtHighActivitySplitTheLastHitIntoChordAndRoot) {
  SetChords({MakeChord("CMPo", 192)});
  const auto notes = Run(1, 140);
  const auto last = At(notes, 144);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], (NoteAt{144, 60, 64, 47}));
  EXPECT_EQ(At(notes, 96).size(), 3u);
  EXPECT_EQ(At(notes, 96)[0].duration, 47);
}

TEST_F(Patterns, ArpeggioStraightStartsOnTheTopWithTheBassOnAndSilencesAMissingTop) {
  SetChords({MakeChord("CMPs", 192)});
  const std::vector<NoteAt> expected = {
      {0, 70, 64, 47}, {48, 67, 64, 47}, {96, 64, 64, 47}, {144, 67, 64, 47}};
  EXPECT_EQ(Run(3, 100), expected);

  // A diminished seventh written as 'd' has no top tone: the top steps are rests.
  SetChords({MakeChord("CmdS", 384)});
  engine.Info().chords[0].seventh = 0;
  const auto notes = Run(3, 100);
  EXPECT_EQ(notes.size(), 5u);  // steps 0, 4 and 7 fall silent
}

TEST_F(Patterns, ArpeggioTripletCyclesSixTonesOnTripletSteps) {
  engine.Style().subdivision = kTripletSubdivision;
  SetChords({MakeChord("AmPs", 192)});
  const std::vector<NoteAt> expected = {{0, 69, 64, 30},  {32, 72, 64, 30},  {64, 76, 64, 30},
                                        {96, 79, 64, 30}, {128, 76, 64, 30}, {160, 72, 64, 30}};
  EXPECT_EQ(Run(3, 100), expected);
}

TEST_F(Patterns, StrumsFoldHighTonesAndAlternateTwoVoicings) {
  SetChords({MakeChord("GMPo", 48)});
  // G: root 67, third 71, fifth 74 (above 80? no). Second strum: fifth - 12, root, third.
  const std::vector<NoteAt> expected = {{0, 74, 84, 8},  {3, 71, 84, 8},  {6, 67, 84, 8},
                                        {24, 62, 84, 8}, {27, 67, 84, 8}, {30, 71, 84, 8}};
  EXPECT_EQ(Run(5, 100), expected);

  engine.Style().subdivision = kTripletSubdivision;
  SetChords({MakeChord("AMPo", 96)});  // A: 69, 73, 76
  const std::vector<NoteAt> triplet = {
      {0, 76, 84, 60}, {0, 69, 84, 60}, {64, 73, 84, 28}, {64, 69, 84, 28}};
  EXPECT_EQ(Run(5, 100), triplet);
}

TEST_F(Patterns, BassRegisterArpeggioByMeterAndFeel) {
  SetChords({MakeChord("CMP9", 336)});
  engine.Info().chords[0].seventh = 62;  // a ninth placed 2 above the root is raised
  auto notes = Run(13, 100);
  std::vector<int> pitches;
  for (const NoteAt& n : notes) pitches.push_back(n.note);
  ASSERT_EQ(pitches.size(), 7u);
  EXPECT_EQ(std::vector<int>(pitches.begin(), pitches.begin() + 7),
            (std::vector<int>{36, 48, 52, 48, 62, 48, 52}));

  engine.Style().meter = 1;  // 3/4 with `feel` 1: a cycle of six
  SetChords({MakeChord("CMPs", 288)});
  pitches.clear();
  for (const NoteAt& n : Run(13, 100)) pitches.push_back(n.note);
  EXPECT_EQ(pitches, (std::vector<int>{36, 48, 52, 55, 58, 55}));
}

TEST_F(Patterns, SustainedPadsSplitATwoBarChord) {
  SetChords({MakeChord("CMPs", 768), MakeChord("FMPo", 192)});
  const std::vector<NoteAt> expected = {{0, 67, 64, 376},   {0, 70, 64, 376},   {0, 64, 64, 376},
                                        {384, 69, 64, 184}, {576, 64, 64, 184}, {576, 67, 64, 184},
                                        {576, 74, 64, 184}, {768, 72, 64, 184}, {768, 69, 64, 184},
                                        {768, 77, 64, 184}};
  EXPECT_EQ(Run(14, 100), expected);
}

TEST_F(Patterns, SparsePadsStaySilentForTheFirstThirteenChords) {
  std::vector<CChordRecord> chords(24, MakeChord("CMPo", 384));
  SetChords(chords);
  const auto notes = Run(18, 100);
  ASSERT_FALSE(notes.empty());
  for (const NoteAt& n : notes) {
    EXPECT_GE(n.tick, 13 * 384);
    const int64_t in = n.tick % 384;
    EXPECT_TRUE((in == 0 && n.duration == 40) || (in == 48 && n.duration == 328));
  }
}

TEST_F(Patterns, OctaveShotsPlayTheRootInThreeOctavesQuietly) {
  SetChords({MakeChord("DmPo", 384)});
  const auto notes = Run(39, 100);
  ASSERT_EQ(notes.size(), 16u);
  for (size_t k = 0; k < notes.size(); ++k) {
    EXPECT_EQ(notes[k].tick, 24 * static_cast<int64_t>(k));
    EXPECT_TRUE(notes[k].note == 62 || notes[k].note == 74 || notes[k].note == 86);
    EXPECT_GE(notes[k].velocity, 34);
    EXPECT_LE(notes[k].velocity, 54);
    EXPECT_EQ(notes[k].duration, 14);
  }
}

TEST_F(Patterns, PickingBelowSixtyAndInTheSixtiesFollowTheBeatFigures) {
  SetChords({MakeChord("CMPs", 240)});  // two beats and a remainder of 48
  const std::vector<NoteAt> middle = {
      {0, 60, 44, 70}, {72, 70, 34, 22}, {96, 67, 44, 70}, {168, 64, 34, 22}, {192, 64, 64, 47}};
  EXPECT_EQ(Run(8, 70), middle);
  const std::vector<NoteAt> low = {
      {0, 60, 64, 71}, {72, 60, 64, 23}, {96, 67, 64, 71}, {168, 70, 64, 23}, {192, 64, 64, 47}};
  EXPECT_EQ(Run(8, 50), low);
}

TEST_F(Patterns, PickingAboveHundredRunsItsCycleOnAcrossChords) {
  SetChords({MakeChord("CMPs", 96), MakeChord("FMPo", 96)});
  std::vector<int> pitches;
  for (const NoteAt& n : Run(8, 120)) pitches.push_back(n.note);
  // C: root, third, fifth, top; F continues the cycle: third, fifth, top, root + 12.
  EXPECT_EQ(pitches, (std::vector<int>{60, 64, 67, 70, 69, 72, 77, 77}));
}

TEST_F(Patterns, TremoloInTripletFeelClimbsThreeOctavesPerBeat) {
  engine.Style().subdivision = kTripletSubdivision;
  SetChords({MakeChord("EmPo", 192)});
  const std::vector<NoteAt> expected = {{0, 64, 34, 28},  {32, 76, 34, 28},  {64, 88, 34, 28},
                                        {96, 64, 35, 28}, {128, 76, 35, 28}, {160, 88, 35, 28}};
  EXPECT_EQ(Run(6, 100), expected);
}

TEST_F(Patterns, TremoloStraightPlaysOneFigurePerChord) {
  SetChords(std::vector<CChordRecord>(8, MakeChord("CMPo", 96)));
  const auto notes = Run(6, 100);
  std::map<int64_t, std::vector<NoteAt>> byChord;
  for (const NoteAt& n : notes) byChord[n.tick / 96].push_back(n);
  for (const auto& [chord, figure] : byChord) {
    const size_t count = figure.size();
    // 12-tick repeats (8), 24-tick octaves (4) or 48-tick low tones (2).
    ASSERT_TRUE(count == 8 || count == 4 || count == 2) << chord;
    if (count == 2) {
      for (const NoteAt& n : figure) EXPECT_EQ(n.note, 48);
    } else if (count == 4) {
      EXPECT_EQ(figure[0].velocity, 69);
      EXPECT_EQ(figure[1].velocity, 49);
      EXPECT_EQ(figure[1].note - figure[0].note, 12);
    } else {
      EXPECT_EQ(figure[7].tick - figure[0].tick, 84);
    }
  }
}

TEST_F(Patterns, LowHitsHoldTwoLowTonesAndEndTheBarWithQuietPickups) {
  SetChords({MakeChord("GMPo", 384)});
  const auto notes = Run(15, 100);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_TRUE(notes[0].note == 62 || notes[0].note == 50);  // the fifth, one or two down
  EXPECT_EQ(notes[0].duration, 136);
  EXPECT_EQ(notes[1], (NoteAt{0, 55, 64, 136}));
  EXPECT_EQ(notes[2].velocity, 49);
  EXPECT_EQ(notes[3].velocity, 49);
  engine.Style().subdivision = kTripletSubdivision;
  EXPECT_EQ(Run(15, 100)[1], (NoteAt{0, 55, 64, 152}));
}

TEST_F(Patterns, RandomFigureStartsAndEndsOnChordTones) {
  std::vector<CChordRecord> chords;
  for (const char* code : {"CMPo", "AmPs", "FMPS", "GMPs"}) chords.push_back(MakeChord(code, 384));
  SetChords(chords);
  for (const NoteAt& n : Run(7, 120)) {
    const CChordRecord& ch = chords[static_cast<size_t>(n.tick / 384)];
    const int64_t in = n.tick % 384;
    if (in == 0 || in == 360) {
      EXPECT_TRUE(ch.IsTriadClass(n.note)) << n.tick;
    }
    EXPECT_EQ(n.duration, 15);
  }
}

TEST_F(Patterns, ARiffTypeStoresItsRiffAndTheReplayingTypeReusesIt) {
  SetChords({MakeChord("CMPo", 384), MakeChord("FMPo", 384), MakeChord("GMPo", 384)});
  const auto drawn = Run(40, 100);
  const CRiff stored = CRiff::LoadFrom(engine.Style().riff);
  EXPECT_GT(stored.count, 0);
  EXPECT_EQ(stored.TotalSteps(), RiffBarSteps(0, 0));
  // The last chord holds two chord tones to its end (less 2 ticks), from wherever the
  // riff's last entry ran into it.
  ASSERT_GE(drawn.size(), 2u);
  const auto g = MakeChord("GMPo", 384);
  for (size_t k = drawn.size() - 2; k < drawn.size(); ++k) {
    EXPECT_GE(drawn[k].tick, 768);
    EXPECT_TRUE(g.IsChordToneClass(drawn[k].note));
    EXPECT_EQ(drawn[k].tick + drawn[k].duration, 1152 - 2);
  }
  uint8_t before[kRiffBytes];
  std::memcpy(before, engine.Style().riff, kRiffBytes);
  Run(41, 100);
  EXPECT_EQ(std::memcmp(before, engine.Style().riff, kRiffBytes), 0);
}

TEST_F(Patterns, AnUnknownTypeIsReportedAndWritesNothing) {
  SetChords({MakeChord("CMPo", 384)});
  for (int type : {0, 48, 63}) {
    sink->Clear();
    EXPECT_EQ(RunAll(type, 100).size(), 1u);  // only the null note at tick 0
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010027 伴奏パターンのエラーです！"});
  }
}

TEST_F(Patterns, ThePipelineWritesBothPatternPartsOnTheirChannels) {
  PlainStyle(engine.Style());
  engine.Style().partProgram[3] = 0;
  engine.Style().partProgram[7] = 48;
  engine.Style().patternTypeCh3 = 1;
  engine.Style().patternTypeCh7 = 14;
  auto song = RestSong(4);
  TempFolder folder;
  engine.LoadSongIntoEngine(*song, song->bars, song->beatsPerBar, kLongestSongNote);
  engine.ArrangeSong(folder.File("out.mid"), nullptr);
  int channel3 = 0;
  int channel7 = 0;
  for (const auto& t : EngineFixture::Tracks(engine.LastImage())) {
    for (int i = 0; i < t->EventCount(); ++i) {
      const CMidiEvent& e = t->Event(i);
      if (e.kind != EventKind::NoteWithDuration) continue;
      channel3 += e.channel == 3;
      channel7 += e.channel == 7;
    }
  }
  EXPECT_EQ(channel3, 4 * 4 * 3);  // three-note hits on every beat
  EXPECT_EQ(channel7, 2 * 7);      // two chords of two bars: 3 + 1 + 3 notes each
}

}  // namespace
}  // namespace vmp::test
