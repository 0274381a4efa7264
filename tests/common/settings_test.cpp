#include "common/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

std::vector<uint8_t> RecordBytes(int32_t delay, int32_t lyrics, size_t size = 1068) {
  std::vector<uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), &delay, 4);
  std::memcpy(bytes.data() + 4, &lyrics, 4);
  return bytes;
}

TEST(Settings, LoadRules) {
  struct Case {
    const char* name;
    int fileSize;  // -1: no file
    int32_t expectDelay, expectLyrics;
    bool expectResetMessage;
  };
  const Case cases[] = {
      {"missing file gives defaults silently", -1, 1972, 1, false},
      {"100-byte file resets with a message", 100, 1972, 1, true},
      {"exact record is read", 1068, 2500, 0, false},
      {"longer file: first 1068 bytes", 2000, 2500, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder temp;
    std::string path = temp.File(kSetupFileName);
    if (c.fileSize >= 0) test::WriteBytes(path, RecordBytes(2500, 0, c.fileSize));
    ScopedRecordingSink sink;
    SetupRecord record{};
    record.singingDelayMs = -1;
    const SetupRecord defaults{};
    {
      CConfigControl config(path, &record, sizeof record, &defaults);
      EXPECT_EQ(record.singingDelayMs, c.expectDelay);
      EXPECT_EQ(record.showLyrics, c.expectLyrics);
    }
    std::vector<std::string> expected;
    if (c.expectResetMessage) expected.push_back("iniファイルにエラーがあるため初期化しました。");
    EXPECT_EQ(sink->Texts(), expected);
    // Destruction writes the whole record back.
    EXPECT_EQ(test::ReadBytes(path), RecordBytes(c.expectDelay, c.expectLyrics));
  }
}

TEST(Settings, SavingReplacesTheFileAtomicallyAndLeavesNoTemporaryFiles) {
  test::TempFolder temp;
  std::string path = temp.File(kSetupFileName);
  test::WriteBytes(path, RecordBytes(100, 1));
  SetupRecord record{};
  const SetupRecord defaults{};
  {
    CConfigControl config(path, &record, sizeof record, &defaults);
    record.singingDelayMs = 3000;
    EXPECT_TRUE(config.Save());
    EXPECT_EQ(test::ReadBytes(path), RecordBytes(3000, 1));
  }
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(temp.Path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(Settings, AnUnwritableFolderReportsAndKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempFolder temp;
  std::string path = temp.File(kSetupFileName);
  test::WriteBytes(path, RecordBytes(100, 1));
  chmod(temp.Path().c_str(), 0555);
  ScopedRecordingSink sink;
  SetupRecord record{};
  const SetupRecord defaults{};
  {
    CConfigControl config(path, &record, sizeof record, &defaults);
    record.singingDelayMs = 5;
  }
  chmod(temp.Path().c_str(), 0755);
  EXPECT_EQ(sink->EndCodes(), std::vector<uint32_t>{0x01000007});
  EXPECT_EQ(test::ReadBytes(path), RecordBytes(100, 1));
}

TEST(Settings, AFailedSaveIntoAMissingFolderReportsWithThePath) {
  test::TempFolder temp;
  std::string path = temp.File("gone/setup.ini");
  ScopedRecordingSink sink;
  SetupRecord record{};
  const SetupRecord defaults{};
  {
    CConfigControl config(path, &record, sizeof record, &defaults);
  }
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_NE(sink->Texts()[0].find("[" + path + "]"), std::string::npos);
  EXPECT_EQ(sink->EndCodes(), std::vector<uint32_t>{0x01000007});
}

}  // namespace
}  // namespace vmp
