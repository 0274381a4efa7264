#include "platform/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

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

TEST(Folders, ProgramFolderCanBeOverridden) {
  SetProgramFolder("/opt/vmp/data");
  EXPECT_EQ(ProgramFolder(), "/opt/vmp/data");
}

}  // namespace
}  // namespace vmp
