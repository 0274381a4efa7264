#include "library/song_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "song/song_data.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

// A file with a song header holding `title` and `composer` (no terminator when 64 bytes).
std::vector<uint8_t> SongBytes(const std::string& title, const std::string& composer) {
  std::vector<uint8_t> bytes(song_file::kHeaderOffset + song_file::kHeaderSize, 0);
  std::memcpy(bytes.data() + song_file::kHeaderOffset, composer.data(), composer.size());
  std::memcpy(bytes.data() + song_file::kHeaderOffset + 256, title.data(), title.size());
  return bytes;
}

TEST(SongHeaderPeek, ReadsTitleAndComposerOrLeavesThem) {
  test::TempFolder program;
  fs::create_directories(program.File("Library"));
  program.Write("Library/song.mwd", SongBytes("Title", "Composer"));
  program.Write("Library/long.mwd", SongBytes(std::string(64, 'T'), std::string(64, 'C')));
  std::vector<uint8_t> shortFile = SongBytes("Cut", "Off");
  shortFile.resize(shortFile.size() - 1);
  program.Write("Library/short.mwd", shortFile);
  struct Case {
    const char* name;
    bool read;
    std::string title, composer;
  } cases[] = {
      {"song.mwd", true, "Title", "Composer"},
      {"long.mwd", true, std::string(63, 'T'), std::string(63, 'C')},
      {"short.mwd", false, "old", "old"},
      {"missing.mwd", false, "old", "old"},
  };
  for (const Case& c : cases) {
    std::string title = "old", composer = "old";
    EXPECT_EQ(PeekSongHeader(program.Path(), "Library", c.name, title, composer), c.read) << c.name;
    EXPECT_EQ(title, c.title) << c.name;
    EXPECT_EQ(composer, c.composer) << c.name;
  }
  // No sub-folder: the file is named in the folder itself.
  std::string title, composer;
  EXPECT_TRUE(PeekSongHeader(program.File("Library"), "", "song.mwd", title, composer));
  EXPECT_EQ(title, "Title");
}

TEST(PersonalLibrary, ProgramFolderFirstThenUserFolderBySongFileName) {
  test::TempFolder program, user;
  fs::create_directories(program.File("Library"));
  fs::create_directories(user.File("Library"));
  fs::copy_file(test::SourcePath("data/Library/sakura.mwd"), program.File("Library/b.mwd"));
  program.Write("Library/a.MWD", SongBytes(Utf8ToSjis("ふるさと"), ""));
  program.Write("Library/broken.mwd", {1, 2, 3});
  program.Write("Library/notes.txt", {1});
  user.Write("Library/lead.musicxml", {1});
  user.Write("Library/0.mwd", SongBytes("Mine", ""));
  const std::vector<LibraryEntry> entries = ListPersonalLibrary(program.Path(), user.Path());
  std::vector<std::string> titles, paths;
  for (const LibraryEntry& e : entries) titles.push_back(e.title), paths.push_back(e.path);
  EXPECT_EQ(titles, (std::vector<std::string>{"ふるさと", "さくらさくら", "broken.mwd", "Mine",
                                               "lead.musicxml"}));
  EXPECT_EQ(paths.front(), program.File("Library/a.MWD"));
  EXPECT_EQ(paths.back(), user.File("Library/lead.musicxml"));
  EXPECT_EQ(entries[3].fileName, "0.mwd");

  // Missing folders list nothing; one folder reached as both lists once.
  EXPECT_TRUE(ListPersonalLibrary(user.File("none"), user.File("none")).empty());
  EXPECT_EQ(ListPersonalLibrary(user.Path(), user.Path()).size(), 2u);
}

TEST(PersonalLibrary, ListsTheFirst2000SongsOfEachFolder) {
  test::TempFolder program, user;
  fs::create_directories(program.File("Library"));
  for (int i = 0; i < 2500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.mwd", i);
    program.Write(std::string("Library/") + name, {});
  }
  fs::create_directories(user.File("Library"));
  user.Write("Library/mine.mwd", {});
  const std::vector<LibraryEntry> entries = ListPersonalLibrary(program.Path(), user.Path());
  ASSERT_EQ(entries.size(), 2001u);
  EXPECT_EQ(entries[1999].fileName, "1999.mwd");
  EXPECT_EQ(entries[2000].fileName, "mine.mwd");
}

}  // namespace
}  // namespace vmp
