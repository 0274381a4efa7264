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

TEST(Folders, AnInstalledDataFolderComesAfterTheCurrentOneAndBeforeTheBuiltOne) {
  const std::string built = test::SourcePath("data");
  char buffer[4096];
  const std::string saved = getcwd(buffer, sizeof buffer);
  test::TempFolder installed, elsewhere;
  test::WriteBytes(installed.File("PATTERN.DB"), {0});
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  EXPECT_EQ(DefaultProgramFolder(built, installed.Path()), installed.Path());
  EXPECT_EQ(DefaultProgramFolder(built, elsewhere.File("missing")), built);
  ASSERT_EQ(chdir(built.c_str()), 0);
  EXPECT_TRUE(std::filesystem::equivalent(DefaultProgramFolder(built, installed.Path()), built));
  ASSERT_EQ(chdir(saved.c_str()), 0);
  // The tests run from the build tree, not from an installation.
  EXPECT_EQ(InstalledDataFolder(), "");
  EXPECT_EQ(InstalledModuleFolder(), "");
  EXPECT_FALSE(ExecutableFolder().empty());
}

TEST(Folders, FilesBesideTheInstalledDataGoToTheUserFolder) {
  test::TempFolder installed, other, user;
  struct Case {
    std::string program, installedFolder, expected;
  };
  const Case cases[] = {
      {installed.Path(), installed.Path(), user.Path()},
      {installed.Path() + "/", installed.Path(), user.Path()},  // the same folder spelt otherwise
      {other.Path(), installed.Path(), other.Path()},
      {other.Path(), "", other.Path()},
      {installed.File("missing"), installed.File("missing"), installed.File("missing")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgramFilesFolder(c.program, user.Path(), c.installedFolder), c.expected) << c.program;
  }
}

TEST(Folders, ProgramFolderCanBeOverridden) {
  SetProgramFolder("/opt/vmp/data");
  EXPECT_EQ(ProgramFolder(), "/opt/vmp/data");
}

}  // namespace
}  // namespace vmp
