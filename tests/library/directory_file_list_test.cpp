#include "library/directory_file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vmp {
namespace {

TEST(DirectoryFileList, ListsMatchingNamesInNameOrder) {
  test::TempFolder folder;
  for (const char* name : {"b.mwd", "a.mwd", "C.MWD", "notes.txt", "song.mwd.bak"}) {
    folder.Write(name, {1});
  }
  std::filesystem::create_directory(folder.File("dir.mwd"));
  CDirectoryFileList list(folder.Path(), "*.mwd");
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Name(i));
  EXPECT_EQ(names, (std::vector<std::string>{"C.MWD", "a.mwd", "b.mwd", "dir.mwd"}));
  EXPECT_EQ(list.Name(-1), "");
  EXPECT_EQ(list.Name(4), "");
  EXPECT_EQ(CDirectoryFileList(folder.File("missing"), "*").Count(), 0);
}

TEST(DirectoryFileList, KeepsTheFirst29000Names) {
  test::TempFolder folder;
  for (int i = 0; i < kDirectoryMaxEntries + 5; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.mwd", i);
    std::FILE* f = std::fopen(folder.File(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  CDirectoryFileList list(folder.Path(), "*.mwd");
  EXPECT_EQ(list.Count(), kDirectoryMaxEntries);
  EXPECT_EQ(list.Name(kDirectoryMaxEntries - 1), "28999.mwd");
}

}  // namespace
}  // namespace vmp
