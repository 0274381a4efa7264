#include "styles/knowledge_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/message_sink.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

class KnowledgeBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineReportPause(std::chrono::milliseconds(0)); }
  void TearDown() override { SetEngineReportPause(std::chrono::milliseconds(500)); }
};

CStyleParams Style(int32_t meter, int32_t kbVariant, const char* patternFile,
                   const char* cadenceFile = "RESOLUT.DB") {
  CStyleParams s{};
  s.meter = meter;
  s.kbVariant = kbVariant;
  std::snprintf(s.patternFile, sizeof s.patternFile, "%s", patternFile);
  std::snprintf(s.cadenceFile, sizeof s.cadenceFile, "%s", cadenceFile);
  return s;
}

TEST_F(KnowledgeBaseTest, SetUpChoosesFilesHomeChordAndModeByKeyMeterAndVariant) {
  struct Case {
    bool minor;
    int32_t meter, kbVariant;
    const char* pattern;
    const char* home;
    const char* timeChart;
    const char* cadenceTime;
    int32_t mode;
  };
  const Case cases[] = {
      {true, 0, 7, "PATTERN.DB2", "AmPs", "TIMECHT.DB2", "RESTIME.DB2", 2},
      {true, 1, 7, "PATTERN.DB", "AmPs", "TIMECHT3.DB", "RESTIME3.DB", 2},
      {true, 2, 3, "PATTERN.DB2", "AmPs", "TIMECHT7.DB", "RESTIME7.DB", 2},
      {true, 0, 6, "PATTERN.DB", "CMPs", "TIMECHT.DB", "RESTIME.DB", 1},
      {true, 1, 6, "PATTERN.DB", "CMPs", "TIMECHT3.DB", "RESTIME3.DB", 1},
      {true, 0, 7, "PATTERN.DBB", "CMPs", "TIMECHT.DB2", "RESTIME.DB2", 2},
      {false, 0, 7, "PATTERN.DB", "CMPS", "TIMECHT.DB", "RESTIME.DB", 1},
      {false, 0, 6, "PATTERN.DB", "CMPs", "TIMECHT.DB", "RESTIME.DB", 1},
      {false, 0, 2, "PATTERN.DBB", "CMPs", "TIMECHT.DB", "RESTIME.DB", 1},
      {false, 0, 2, "pattern.dbb", "CMPS", "TIMECHT.DB", "RESTIME.DB", 1},  // case matters
      {false, 1, 7, "PATTERN.DB", "CMPS", "TIMECHT3.DB", "RESTIME3.DB", 1},
      {false, 2, 7, "PATTERN.DB", "CMPS", "TIMECHT7.DB", "RESTIME7.DB", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.minor ? "minor " : "major ") + std::to_string(c.meter) + " " +
                 std::to_string(c.kbVariant) + " " + c.pattern);
    CStyleParams style = Style(c.meter, c.kbVariant, c.pattern);
    style.mode = c.minor ? 1 : 2;  // the set-up decides
    CKnowledgeBase base;
    if (c.minor) SetUpMinorKnowledgeBase(style, base);
    else SetUpMajorKnowledgeBase(style, base);
    EXPECT_STREQ(base.homeChordCode, c.home);
    EXPECT_STREQ(base.timeChartFile, c.timeChart);
    EXPECT_STREQ(base.cadenceTimeChartFile, c.cadenceTime);
    EXPECT_EQ(style.mode, c.mode);
  }
}

TEST_F(KnowledgeBaseTest, PatternAndCadenceNamesThatAreAbsolutePathsOpenAsTheyAre) {
  EXPECT_EQ(KnowledgeFilePath("/prog", "PATTERN.DB", true), "/prog/PATTERN.DB");
  EXPECT_EQ(KnowledgeFilePath("/prog/", "PATTERN.DB", true), "/prog/PATTERN.DB");
  EXPECT_EQ(KnowledgeFilePath("/prog", "/styles/MY.DB", true), "/styles/MY.DB");
  EXPECT_EQ(KnowledgeFilePath("/prog", "/styles/TIMECHT.DB", false), "/prog//styles/TIMECHT.DB");
}

void Write(const test::TempFolder& folder, const std::string& name, const std::string& text) {
  test::WriteBytes(folder.File(name), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST_F(KnowledgeBaseTest, LoadsAllFourFilesAndAtMost16384BytesOfEach) {
  test::TempFolder folder;
  Write(folder, "PATTERN.DB2", std::string(20000, 'p'));
  Write(folder, "RESOLUT.DB2", "cadence");
  Write(folder, "TIMECHT3.DB", "time 3/4");
  Write(folder, "RESTIME3.DB", "");
  CStyleParams style = Style(1, 7, "PATTERN.DB2", "RESOLUT.DB2");
  CKnowledgeBase base;
  SetUpMinorKnowledgeBase(style, base);
  ScopedRecordingSink sink;
  EXPECT_EQ(LoadKnowledgeBases(style, base, folder.Path()), KnowledgeLoad::Loaded);
  EXPECT_TRUE(sink->Texts().empty());
  EXPECT_EQ(std::strlen(base.patternText), kKnowledgeTextBytes);
  EXPECT_STREQ(base.cadenceText, "cadence");
  EXPECT_STREQ(base.timeChartText, "time 3/4");
  EXPECT_STREQ(base.cadenceTimeChartText, "");
}

TEST_F(KnowledgeBaseTest, MissingPatternFileIsReportedWithItsPathAndNothingIsLoaded) {
  test::TempFolder folder;
  Write(folder, "RESOLUT.DB", "new cadence");
  Write(folder, "TIMECHT.DB", "new chart");
  Write(folder, "RESTIME.DB", "new cadence chart");
  CStyleParams style = Style(0, 7, "PATTERN.DB");
  CKnowledgeBase base;
  std::strcpy(base.patternText, "old pattern");
  std::strcpy(base.cadenceText, "old cadence");
  ScopedRecordingSink sink;
  EXPECT_EQ(LoadKnowledgeBases(style, base, folder.Path()), KnowledgeLoad::PatternMissing);
  ASSERT_EQ(sink->Texts().size(), 2u);
  EXPECT_EQ(sink->Texts()[0], "ZOACFF010035 パターンファイルにエラーがあります！");
  EXPECT_EQ(sink->Texts()[1], folder.File("PATTERN.DB") +
                                  "がプログラムフォルダ内に見つかりませんでした。\n"
                                  "強制終了したあと、音楽スタイルを変更することで問題が修正されることがあります。");
  EXPECT_TRUE(sink->EndCodes().empty());
  EXPECT_STREQ(base.patternText, "old pattern");
  EXPECT_STREQ(base.cadenceText, "old cadence");
}

TEST_F(KnowledgeBaseTest, MissingLaterFilesAreReportedInOrderAndLeftEmpty) {
  test::TempFolder folder;
  Write(folder, "PATTERN.DB", "pattern");
  Write(folder, "TIMECHT.DB", "chart");
  CStyleParams style = Style(0, 7, "PATTERN.DB", "RESOLUT.DB");
  CKnowledgeBase base;
  SetUpMajorKnowledgeBase(style, base);
  std::strcpy(base.cadenceText, "stale");
  ScopedRecordingSink sink;
  EXPECT_EQ(LoadKnowledgeBases(style, base, folder.Path()), KnowledgeLoad::Loaded);
  EXPECT_EQ(sink->Texts(),
            (std::vector<std::string>{
                "ZOACFF010036 ケイデンスファイルにエラーがあります！",
                "ZOACFF010037 ケイデンスのタイムチャートファイルにエラーがあります！"}));
  EXPECT_STREQ(base.patternText, "pattern");
  EXPECT_STREQ(base.cadenceText, "");
  EXPECT_STREQ(base.timeChartText, "chart");
}

TEST_F(KnowledgeBaseTest, AbsolutePatternPathIsUsedAndTimeChartsStayInTheProgramFolder) {
  test::TempFolder program, elsewhere;
  Write(elsewhere, "MINE.DB", "mine");
  Write(elsewhere, "TIMECHT.DB", "wrong chart");
  Write(program, "RESOLUT.DB", "cadence");
  Write(program, "TIMECHT.DB", "chart");
  Write(program, "RESTIME.DB", "cadence chart");
  CStyleParams style = Style(0, 7, elsewhere.File("MINE.DB").c_str());
  CKnowledgeBase base;
  SetUpMajorKnowledgeBase(style, base);
  ScopedRecordingSink sink;
  EXPECT_EQ(LoadKnowledgeBases(style, base, program.Path()), KnowledgeLoad::Loaded);
  EXPECT_STREQ(base.patternText, "mine");
  EXPECT_STREQ(base.timeChartText, "chart");
}

TEST_F(KnowledgeBaseTest, AnUnterminatedFileNameIsReadWithinItsField) {
  test::TempFolder folder;
  CStyleParams style{};
  std::memset(style.patternFile, 'A', sizeof style.patternFile);
  CKnowledgeBase base;
  ScopedRecordingSink sink;
  EXPECT_EQ(LoadKnowledgeBases(style, base, folder.Path()), KnowledgeLoad::PatternMissing);
  ASSERT_EQ(sink->Texts().size(), 2u);
  EXPECT_EQ(sink->Texts()[1].substr(0, folder.Path().size() + 129),
            folder.Path() + "/" + std::string(128, 'A'));
}

TEST_F(KnowledgeBaseTest, EveryFileASetUpCanChooseShipsInTheDataFolder) {
  for (const char* name : kKnowledgeFileNames) {
    std::vector<uint8_t> bytes = test::ReadBytes(test::SourcePath(std::string("data/") + name));
    EXPECT_FALSE(bytes.empty()) << name;
    EXPECT_LE(bytes.size(), kKnowledgeTextBytes) << name;
  }
}

TEST(EngineReporter, ShowsTheCodeAndMessageOrTheUndefinedText) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  ScopedRecordingSink sink;
  EXPECT_EQ(ReportEngineError(zoac::kBassRiff), 0);
  EXPECT_EQ(ReportEngineError(0xff010999), 0);
  EXPECT_EQ(ReportEngineError(zoac::kDrumPattern), 0);
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{
                               "ZOACFF0101CF ベースのリフの処理で異常が発生しました。",
                               "ZOACFF010999 未定義のエラーが発生しました！",
                               "ZOACFF010001 ドラムパターンのエラーです！"}));
  EXPECT_TRUE(sink->EndCodes().empty());
  SetEngineReportPause(std::chrono::milliseconds(500));
}

TEST(EngineReporter, PausesAfterEachReport) {
  SetEngineReportPause(std::chrono::milliseconds(30));
  ScopedRecordingSink sink;
  auto start = std::chrono::steady_clock::now();
  ReportEngineError(zoac::kMeter);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  SetEngineReportPause(std::chrono::milliseconds(500));
  EXPECT_EQ(EngineReportPause(), std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace vmp
