// The driver: parameters, chord rows, the length window, drum sections, knowledge bases.
#include <gtest/gtest.h>

#include "common/gene.h"
#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

TEST(SetArrangeParameters, WritesTheCallersChoicesIntoTheStyle) {
  test::EngineFixture f;
  CStyleParams& s = f.engine.Style();
  s.partMix[1][kMixDoublingDelay] = 4;
  s.partMix[9][kMixDoublingDelay] = 4;
  s.partMix[15][kMixDoublingDelay] = 4;
  s.partProgram[8] = 5;
  s.scaleType = 7;
  s.partProgram[3] = 24;
  s.partProgram[7] = 48;
  f.engine.SetArrangeParameters(73, 7, -1, 30, 1, 0);
  EXPECT_EQ(s.tempoMicros, 8571000);  // 60000 / 7 truncates first
  EXPECT_EQ(s.partProgram[1], 73);
  EXPECT_EQ(s.partProgram[3], 24);
  EXPECT_EQ(s.partProgram[7], 30);
  EXPECT_EQ(s.partProgram[8], kPartOff);
  EXPECT_EQ(s.scaleType, 1);
  EXPECT_EQ(s.partMix[1][kMixDoublingDelay], 0);
  EXPECT_EQ(s.partMix[9][kMixDoublingDelay], 0);
  EXPECT_EQ(s.partMix[15][kMixDoublingDelay], 4);
  f.engine.SetArrangeParameters(0, 120, -1, -1, 1, 0);
  EXPECT_EQ(s.tempoMicros, 500000);

  ScopedRecordingSink sink;
  f.engine.SetArrangeParameters(0, 0, -1, -1, 1, 0);
  EXPECT_EQ(s.tempoMicros, 500000);
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_EQ(sink->Texts()[0].substr(0, 12), "GENE01000013");
}

TEST(BuildChordRows, FourSegmentsARowAndDrumLabelsMarkTheRowEnd) {
  test::EngineFixture f;
  auto song = test::RestSong(2);
  const char* chords[] = {"C", "F", "G", "Am", "Dm", "C", "C", "C"};
  for (int b = 0; b < 8; ++b) test::SetChord(*song, b, chords[b]);
  f.engine.LoadSongIntoEngine(*song, 2, 4, kLongestSongNote);  // 5 segments + the last
  f.engine.BuildChordRows();
  ComposeInformation& info = f.engine.Info();
  ASSERT_EQ(info.rowCount, 2);
  EXPECT_EQ(info.rowChords[0].Count(), 4);
  EXPECT_EQ(info.rowChords[1].Count(), 2);
  EXPECT_EQ(std::string(info.rowChords[1][1].chordCode, 4), "CMPo");
  EXPECT_EQ(info.rowChords[1][1].length, 288);
  EXPECT_EQ(f.engine.CountBars(), 8);
  EXPECT_EQ(info.chordCount, 6);
  f.engine.BuildDrumSections();
  std::vector<std::string> labels;
  for (const PartItem& item : info.drumSections) labels.emplace_back(item.label, 4);
  EXPECT_EQ(labels, (std::vector<std::string>{"AXXX", "AXXX", "AXXX", "AEXX", "BXXX", "BEXX"}));
}

TEST(ArrangeSong, LengthWindowDecidesThePassCount) {
  struct Case {
    int targetBars;
    int lengthLock;
    int songBars;
    int passes;
  } cases[] = {
      {8, 0, 8, 1},   // 8 + 2 inside [6, 10]
      {8, 0, 4, 1},   // 6 is inside
      {8, 0, 3, 5},   // 5 is outside [6, 10]
      {20, 0, 4, 5},
      {20, 1, 4, 1},  // locked: one pass whatever the length
      {3, 0, 3, 1},   // window [5, 5]
      {3, 0, 4, 5},
  };
  for (const Case& c : cases) {
    test::EngineFixture f;
    f.engine.Style().targetBars = c.targetBars;
    f.engine.Style().lengthLockA = c.lengthLock;
    auto song = test::RestSong(c.songBars);
    f.Arrange(*song);
    EXPECT_EQ(f.engine.PassCount(), c.passes) << c.targetBars << " " << c.songBars;
    EXPECT_EQ(f.engine.Info().computedBars, c.songBars);
  }
}

TEST(ArrangeSong, MissingPatternFileIsReportedAndTheRunGoesOn) {
  test::EngineFixture f;
  std::strcpy(f.engine.Style().patternFile, "NOPE.DB");
  std::strcpy(f.engine.KnowledgeBase().patternText, "kept");
  ScopedRecordingSink sink;
  auto song = test::RestSong(2);
  const auto tracks = f.Arrange(*song);
  const std::string path = test::SourcePath("data") + "/NOPE.DB";
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{
                               "ZOACFF010035 パターンファイルにエラーがあります！",
                               path + "がプログラムフォルダ内に見つかりませんでした。\n"
                                      "強制終了したあと、音楽スタイルを変更することで問題が修正されることがあります。"}));
  EXPECT_STREQ(f.engine.KnowledgeBase().patternText, "kept");
  EXPECT_FALSE(tracks.empty());
}

TEST(ArrangeSong, LoadsKnowledgeBasesAndCallsProgressEveryStep) {
  test::EngineFixture f;
  static int calls;
  calls = 0;
  auto song = test::RestSong(2);
  f.engine.LoadSongIntoEngine(*song, 2, 4, kLongestSongNote);
  EXPECT_EQ(f.engine.ArrangeSong(f.folder.File("x.mid"), [] { ++calls; }), 1);
  EXPECT_GT(calls, 6);
  EXPECT_NE(f.engine.KnowledgeBase().patternText[0], 0);
  EXPECT_NE(f.engine.KnowledgeBase().cadenceTimeChartText[0], 0);
  EXPECT_EQ(test::ReadBytes(f.folder.File("x.mid")), f.engine.LastImage());
}

TEST(PartList, HoldsAtMost16383Items) {
  ScopedRecordingSink sink;
  CPartList list;
  for (int i = 0; i < CPartList::kCapacity - 1; ++i) ASSERT_TRUE(list.Append(NoteItem(1, 60)));
  EXPECT_FALSE(list.Append(NoteItem(1, 60)));
  EXPECT_FALSE(list.Insert(0, NoteItem(1, 60)));
  EXPECT_EQ(list.Count(), CPartList::kCapacity - 1);
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>(2, "ZOACFF010134 音符のために使用できるメモリがなくなりました！")));
}

}  // namespace
}  // namespace vmp
