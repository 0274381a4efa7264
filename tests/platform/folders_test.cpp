#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/test_support.h"

namespace vmp {
namespace {

TEST(Folders, JoinPathUsesSlashesAndKeepsAbsoluteNames) {
  EXPECT_EQ(JoinPath("/a/b", "c.mid"), "/a/b/c.mid");
  EXPECT_EQ(JoinPath("/a/b/", "c.mid"), "/a/b/c.mid");
  EXPECT_EQ(JoinPath("", "c.mid"), "c.mid");
  EXPECT_EQ(JoinPath("/a", "/abs/PATTERN.DB"), "/abs/PATTERN.DB");
}

TEST(Folders, UserFolderIsCreatedWithEveryMissingLevel) {
  test::TempFolder temp;
  std::string xdg = temp.File("deep/er/share");
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  std::string folder = UserFolder();
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(folder, xdg + "/VMP");
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Folders, DefaultProgramFolderIsTheCurrentOneUnlessOnlyTheBuiltDataFolderHoldsTheData) {
  const std::string data = test::SourcePath("data");
  char buffer[4096];
  const std::string saved = getcwd(buffer, sizeof buffer);
  test::TempFolder elsewhere;
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  const std::string current = getcwd(buffer, sizeof buffer);
  EXPECT_EQ(DefaultProgramFolder(data), data);
  EXPECT_EQ(DefaultProgramFolder(""), current);
  EXPECT_EQ(DefaultProgramFolder(elsewhere.File("missing")), current);
  ASSERT_EQ(chdir(data.c_str()), 0);
  EXPECT_TRUE(std::filesystem::equivalent(DefaultProgramFolder(elsewhere.Path()), data));
  ASSERT_EQ(chdir(saved.c_str()), 0);
}

TEST(Folders, ProgramFolderCanBeOverridden) {
  SetProgramFolder("/opt/vmp/data");
  EXPECT_EQ(ProgramFolder(), "/opt/vmp/data");
}

}  // namespace
}  // namespace vmp
