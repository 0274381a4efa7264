// Every malformed song file of tests/song/corpus/<fault>/ is refused, reset or limited with
// the fault's message, and the document built from it stays inside its tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/message_sink.h"
#include "song/song_data.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

TEST(SongCorpus, EveryMalformedFileIsHandledWithItsMessage) {
  const fs::path root = test::SourcePath("tests/song/corpus");
  int files = 0;
  for (const fs::directory_entry& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    std::ifstream expected(folder.path() / "expected.txt");
    std::string message, outcome;
    std::getline(expected, message);
    std::getline(expected, outcome);
    const SongReadResult result = outcome == "reset"     ? SongReadResult::TimeSignatureReset
                                  : outcome == "limited" ? SongReadResult::Read
                                                         : SongReadResult::Refused;
    for (const fs::directory_entry& file : fs::directory_iterator(folder.path())) {
      if (file.path().extension() != ".mwd") continue;
      SCOPED_TRACE(file.path().string());
      ++files;
      ScopedRecordingSink sink;
      auto r = test::ReadSongFile(file.path().string());
      const auto texts = sink->Texts();
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const std::string& t) { return t.rfind(message, 0) == 0; }));
      EXPECT_EQ(r.song->ReadResult(), result);
      EXPECT_GE(r.bars, 1);
      EXPECT_LE(int64_t(r.bars) * r.beatsPerBar, CSongData::kMaxBeats);
      CSongData& song = *r.song;
      EXPECT_LE(song.BeatCount(), CSongData::kMaxBeats);
      // The operations stay inside the tables whatever the file held.
      song.RemoveSkipBeats();
      song.RemoveSungNotes();
      song.DeleteBeat(song.bars - 1, song.beatsPerBar - 1);
      CSongData copy(song, 0, song.bars);
      EXPECT_LE(copy.BeatCount(), CSongData::kMaxBeats);
      // The memory-image reader is as careful with the same bytes.
      const std::vector<uint8_t> bytes = test::ReadBytes(file.path().string());
      CSongData image(bytes);
      EXPECT_LE(image.BeatCount(), CSongData::kMaxBeats);
    }
  }
  EXPECT_GE(files, 13);
}

}  // namespace
}  // namespace vmp
