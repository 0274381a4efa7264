// The sample songs: each .mwd in data/Library is what its description in data/Library/src
// gives, reads back without a message, and `velmorant info` shows it.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/services.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "song/song_data.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

TEST(SampleSongs, FilesMatchTheirDescriptionsAndReadCleanly) {
  const fs::path library = test::SourcePath("data/Library");
  int songs = 0, longest = 0;
  bool threeFour = false, minor = false, twoChords = false;
  for (const fs::directory_entry& src : fs::directory_iterator(library / "src")) {
    if (src.path().extension() != ".txt") continue;
    SCOPED_TRACE(src.path().string());
    ++songs;
    std::vector<uint8_t> text = test::ReadBytes(src.path().string());
    auto song = test::SongFromText(std::string(text.begin(), text.end()));
    const fs::path file = library / (src.path().stem().string() + ".mwd");
    EXPECT_EQ(test::ReadBytes(file.string()), WriteSongImage(*song, SongLayout::Full))
        << "stale: run data/Library/make_library.sh";
    ScopedRecordingSink sink;
    auto r = test::ReadSongFile(file.string());
    EXPECT_TRUE(sink->Texts().empty());
    ASSERT_EQ(r.song->ReadResult(), SongReadResult::Read);
    EXPECT_NE(FieldText(r.song->header.title), "");
    longest = std::max(longest, r.bars);
    threeFour |= r.beatsPerBar == 3;
    minor |= KeyTable()[size_t(r.keyIndex)].mode == SongKeyMode::Minor;
    for (int i = 0; i < r.song->BeatCount(); ++i)
      twoChords |= r.song->chordTable[size_t(i)].chord2[0] != 0;
    // Every syllable sits on a note, never on a rest or a tie.
    for (int c = 0; c < r.song->BeatCount() * 2; ++c) {
      const MelodyCell& cell = r.song->melodyCells[size_t(c)];
      for (int s = 0; s < 3; ++s) {
        if (cell.syllables[s][0] != 0) {
          EXPECT_GE(cell.notes[s], 0) << c;
        }
      }
    }
  }
  EXPECT_GE(songs, 4);
  EXPECT_GT(longest, 60);
  EXPECT_TRUE(threeFour);
  EXPECT_TRUE(minor);
  EXPECT_TRUE(twoChords);
}

TEST(InfoCommand, ShowsASongAndRefusesABadFile) {
  const std::string velmorant = test::BinaryPath("cli/velmorant");
  if (!fs::exists(velmorant)) GTEST_SKIP() << "velmorant is not built";
  const std::string song = test::SourcePath("data/Library/furusato.mwd");
  std::string out;
  ASSERT_EQ(test::RunCommand(velmorant + " info " + song, &out), 0);
  EXPECT_NE(out.find("Title:       ふるさと"), std::string::npos);
  EXPECT_NE(out.find("Time:        3/4"), std::string::npos);
  EXPECT_NE(out.find("   4 [C C C,C7] C5/2. ま"), std::string::npos) << out;
  EXPECT_NE(out.find("Lyrics:      うさぎおいしかのやま"), std::string::npos);

  out.clear();
  const std::string check = std::string(test::kSystemPython) +
                            " -c 'import json,sys; d=json.load(sys.stdin); "
                            "print(d[\"bars\"], d[\"key\"], len(d[\"beats\"]), "
                            "d[\"beats\"][11][\"chord2\"], d[\"notes\"][0][\"syllable\"])'";
  ASSERT_EQ(test::RunCommand(velmorant + " info --json " + song + " | " + check, &out), 0);
  EXPECT_EQ(out, "48 F 144 C7 う\n");

  test::TempFolder folder;
  test::WriteBytes(folder.File("bad.mwd"), std::vector<uint8_t>(500, 0));
  out.clear();
  EXPECT_EQ(test::RunCommand(velmorant + " info " + folder.File("bad.mwd") + " 2>&1", &out), 1);
  EXPECT_EQ(out,
            "GENE0100000D ファイルサイズにエラーがあります。 [" + folder.File("bad.mwd") + "]\n");
  out.clear();
  EXPECT_EQ(test::RunCommand(velmorant + " info " + folder.File("none.mwd") + " 2>&1", &out), 1);
  EXPECT_EQ(out,
            "GENE01000005 ファイルが見つかりませんでした。 [" + folder.File("none.mwd") + "]\n");
}

}  // namespace
}  // namespace vmp
