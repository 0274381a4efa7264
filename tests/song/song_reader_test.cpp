#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/message_sink.h"
#include "song/song_data.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

using test::FixtureSong;
using test::Put16;
using test::Put32;
using test::ReadSongFile;
using test::TempFolder;
using test::WriteSongFile;
using Texts = std::vector<std::string>;

constexpr SongLayout kAllLayouts[] = {SongLayout::Oldest,           SongLayout::ShortChords,
                                      SongLayout::WithHeader,       SongLayout::WithFreeText,
                                      SongLayout::WithChordNumbers, SongLayout::Full};

bool SameHeader(const SongHeader& a, const SongHeader& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// What each layout keeps of the fixture song.
TEST(SongFileReader, EveryLayoutKeepsWhatItHasRoomFor) {
  auto original = FixtureSong();
  original->chord1Numbers[0] = 5;
  original->chord2Numbers[6] = 7;
  SongHeader defaults{};
  defaults.styleSlot = 1;
  defaults.tempo = 120;
  TempFolder folder;
  for (SongLayout layout : kAllLayouts) {
    const size_t size = size_t(layout);
    SCOPED_TRACE(size);
    ScopedRecordingSink sink;
    const std::string path =
        WriteSongFile(folder, std::to_string(size) + ".mwd", *original, layout);
    auto r = ReadSongFile(path);
    const CSongData& song = *r.song;
    EXPECT_TRUE(sink->Texts().empty());
    ASSERT_EQ(song.ReadResult(), SongReadResult::Read);
    EXPECT_EQ(std::make_tuple(r.bars, r.beatsPerBar, r.keyIndex, r.denominator),
              std::make_tuple(2, 4, 1, 4));
    EXPECT_EQ(std::make_tuple(song.bars, int(song.beatsPerBar), song.keyIndex),
              std::make_tuple(2, 4, 1));
    EXPECT_EQ(FieldText(song.keyName), "G ");
    EXPECT_EQ(FieldText(song.sourcePath), path);

    const bool header = size >= size_t(SongLayout::WithHeader);
    EXPECT_TRUE(SameHeader(song.header, header ? original->header : defaults));
    EXPECT_EQ(FieldText(song.freeText), size >= 92492 ? FieldText(original->freeText) : "");
    EXPECT_EQ(song.chord1Numbers[0], size >= 94540 ? 5 : 0);
    EXPECT_EQ(song.chord2Numbers[6], size >= 94540 ? 7 : 0);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(FieldText(song.chordTable[size_t(i)].chord1),
                FieldText(original->chordTable[size_t(i)].chord1));
    }
    EXPECT_EQ(FieldText(song.chordTable[3].chord2), header ? "G" : "");
    for (int c = 0; c < 16; ++c) {
      const MelodyCell& got = song.melodyCells[size_t(c)];
      const MelodyCell& want = original->melodyCells[size_t(c)];
      EXPECT_EQ(got.notes[0], want.notes[0]) << c;
      EXPECT_EQ(FieldText(got.syllables[0]), FieldText(want.syllables[0])) << c;
      if (layout == SongLayout::Oldest) {
        EXPECT_EQ(got.notes[1], note_code::kContinue);
        EXPECT_EQ(got.notes[2], note_code::kAbsent);
      } else {
        EXPECT_EQ(0, std::memcmp(&got, &want, sizeof got)) << c;
      }
    }
  }
}

TEST(SongFileReader, OldestLayoutHasTheDefaultHeader) {
  TempFolder folder;
  auto song = FixtureSong();
  auto r = ReadSongFile(WriteSongFile(folder, "old.mwd", *song, SongLayout::Oldest));
  const SongHeader& h = r.song->header;
  EXPECT_EQ(std::make_tuple(h.genre, h.styleSlot, h.tempo, h.formatCode),
            std::make_tuple(0, 1, 120, 0));
  EXPECT_EQ(FieldText(h.composer), "");
  EXPECT_EQ(FieldText(h.title), "");
}

TEST(SongFileReader, HeaderFieldsNeverWrittenAreRepaired) {
  struct Case {
    size_t offset;
    uint32_t value;
    int32_t SongHeader::*field;
    int32_t expected;
  };
  const Case cases[] = {
      {200, 300, &SongHeader::tempo, 80},
      {200, 39, &SongHeader::tempo, 80},
      {200, 240, &SongHeader::tempo, 240},
      {204, 200, &SongHeader::guideProgram, 0},
      {204, uint32_t(-1), &SongHeader::guideProgram, 0},
      {192, 0xFEEEFEEE, &SongHeader::genre, 0},
      {196, 0xFEEEFEEE, &SongHeader::styleSlot, 1},
      {216, 0xFEEEFEEE, &SongHeader::mainProgram, int32_t(0xFEEEFEEE)},  // not repaired
  };
  TempFolder folder;
  auto song = FixtureSong();
  std::vector<uint8_t> image = WriteSongImage(*song, SongLayout::Full);
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = image;
    Put32(bytes, song_file::kHeaderOffset + c.offset, c.value);
    bytes[song_file::kHeaderOffset + 64] = 0xDD;  // lyricist never written
    const std::string path = folder.File("h.mwd");
    test::WriteBytes(path, bytes);
    auto r = ReadSongFile(path);
    EXPECT_EQ(r.song->header.*c.field, c.expected) << c.offset << " " << c.value;
    EXPECT_EQ(FieldText(r.song->header.lyricist), "");
    // The memory-image reader repairs the same way.
    CSongData fromImage(bytes);
    EXPECT_EQ(fromImage.header.*c.field, c.expected);
  }
}

TEST(SongFileReader, NinthChordsAreRespelledInFilesButNotInImages) {
  auto song = FixtureSong();
  const char* names[] = {"D9", "Cm9", "F#9", "Cadd9", "G7"};
  const char* respelled[] = {"Dadd9", "Cmadd9", "F#add9", "Cadd9", "G7"};
  for (int i = 0; i < 5; ++i) SetFieldText(song->chordTable[size_t(i)].chord1, names[i]);
  SetFieldText(song->chordTable[9].chord1, "D9");  // beyond the song's 8 beats
  TempFolder folder;
  auto r = ReadSongFile(WriteSongFile(folder, "n.mwd", *song, SongLayout::Full));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(FieldText(r.song->chordTable[size_t(i)].chord1), respelled[i]);
  EXPECT_EQ(FieldText(r.song->chordTable[9].chord1), "D9");
  CSongData image(WriteSongImage(*song, SongLayout::Full));
  EXPECT_EQ(FieldText(image.chordTable[0].chord1), "D9");
}

TEST(SongFileReader, BadTimeSignatureGivesTheEmptyFourBarSong) {
  TempFolder folder;
  for (int16_t beats : {int16_t(9), int16_t(0), int16_t(-3)}) {
    std::vector<uint8_t> bytes = WriteSongImage(*FixtureSong(), SongLayout::Full);
    Put16(bytes, 90436, uint16_t(beats));
    const std::string path = folder.File("t.mwd");
    test::WriteBytes(path, bytes);
    ScopedRecordingSink sink;
    auto r = ReadSongFile(path, 10, 3, 5);
    EXPECT_EQ(sink->Texts(), (Texts{"[" + std::to_string(beats) + "]", "time sign 0"}));
    EXPECT_EQ(r.song->ReadResult(), SongReadResult::TimeSignatureReset);
    EXPECT_EQ(std::make_tuple(r.bars, r.beatsPerBar, r.keyIndex), std::make_tuple(4, 4, 0));
    EXPECT_EQ(std::make_tuple(r.song->bars, int(r.song->beatsPerBar)), std::make_tuple(4, 4));
    EXPECT_EQ(FieldText(r.song->chordTable[15].chord1), "C ");
    EXPECT_EQ(FieldText(r.song->chordTable[16].chord1), "----");
    EXPECT_EQ(r.song->header.tempo, 120);
  }
}

TEST(SongFileReader, UnopenableFileGivesTheEmptySongOfTheCallersDimensions) {
  ScopedRecordingSink sink;
  auto given = ReadSongFile("/nonexistent/song.mwd", 3, 3, 18);
  EXPECT_EQ(given.song->ReadResult(), SongReadResult::NotOpened);
  EXPECT_EQ(std::make_tuple(given.song->bars, int(given.song->beatsPerBar), given.song->keyIndex),
            std::make_tuple(3, 3, 18));
  EXPECT_EQ(FieldText(given.song->chordTable[8].chord1), "F#m");
  EXPECT_EQ(FieldText(given.song->sourcePath), "/nonexistent/song.mwd");
  // Values that are no song (as the window passes) give 4 bars of 4/4 in C.
  auto undefined = ReadSongFile("/nonexistent/song.mwd", -7, 99, 1234);
  EXPECT_EQ(std::make_tuple(undefined.bars, undefined.beatsPerBar, undefined.keyIndex),
            std::make_tuple(4, 4, 0));
  EXPECT_EQ(undefined.song->BeatCount(), 16);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(SongFileReader, SongsTheTablesCannotHoldAreRefusedOrLimited) {
  TempFolder folder;
  const std::vector<uint8_t> image = WriteSongImage(*FixtureSong(), SongLayout::WithChordNumbers);
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    SongReadResult result;
    int bars;
  };
  const Case cases[] = {
      {"no bars", 90432, 0, SongReadResult::Refused, 4},
      {"negative bars", 90432, uint32_t(-2), SongReadResult::Refused, 4},
      {"key 30", 90440, 30, SongReadResult::Refused, 4},
      {"key -1", 90440, uint32_t(-1), SongReadResult::Refused, 4},
      {"300 bars of 4", 90432, 300, SongReadResult::Read, 256},
      {"huge bar count", 90432, 0x7FFFFFFF, SongReadResult::Read, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = image;
    Put32(bytes, c.at, c.value);
    const std::string path = folder.File("r.mwd");
    test::WriteBytes(path, bytes);
    ScopedRecordingSink sink;
    auto r = ReadSongFile(path);
    EXPECT_EQ(sink->Texts(), (Texts{"SGDT00000001 楽曲情報でエラーがおきました。 [" + path + "]"}));
    EXPECT_EQ(r.song->ReadResult(), c.result);
    EXPECT_EQ(r.song->bars, c.bars);
    EXPECT_EQ(r.bars, c.bars);
    EXPECT_LE(r.song->BeatCount(), CSongData::kMaxBeats);
    r.song->RemoveSkipBeats();
    r.song->RemoveSungNotes();
  }
}

TEST(SongFileReader, FilesOfOtherSizesAreRefusedWithTheFileSizeMessage) {
  TempFolder folder;
  for (size_t size :
       {size_t(0), size_t(12), size_t(32779), size_t(32781), size_t(81931), size_t(90443)}) {
    const std::string path = folder.File("s.mwd");
    test::WriteBytes(path, std::vector<uint8_t>(size, 0x41));
    ScopedRecordingSink sink;
    auto r = ReadSongFile(path);
    EXPECT_EQ(sink->Texts(),
              (Texts{"GENE0100000D ファイルサイズにエラーがあります。 [" + path + "]"}))
        << size;
    EXPECT_EQ(r.song->ReadResult(), SongReadResult::Refused);
    EXPECT_EQ(std::make_tuple(r.bars, r.beatsPerBar, r.keyIndex), std::make_tuple(4, 4, 0));
  }
  // A folder counts as size 0.
  ScopedRecordingSink sink;
  auto r = ReadSongFile(folder.Path());
  EXPECT_EQ(r.song->ReadResult(), SongReadResult::Refused);
  EXPECT_EQ(sink->Texts().size(), 1u);
}

TEST(SongFileReader, SizesBetweenAndAboveTheLayoutsReadTheBlocksThatFit) {
  TempFolder folder;
  auto song = FixtureSong();
  song->chord1Numbers[1] = 9;
  std::vector<uint8_t> bytes = WriteSongImage(*song, SongLayout::Full);
  bytes.resize(200000, 0xEE);
  test::WriteBytes(folder.File("big.mwd"), bytes);
  auto big = ReadSongFile(folder.File("big.mwd"));
  EXPECT_EQ(big.song->ReadResult(), SongReadResult::Read);
  EXPECT_EQ(big.song->chord1Numbers[1], 9);
  bytes.resize(91000);  // header and tail, no free text
  test::WriteBytes(folder.File("mid.mwd"), bytes);
  auto mid = ReadSongFile(folder.File("mid.mwd"));
  EXPECT_EQ(mid.song->ReadResult(), SongReadResult::Read);
  EXPECT_EQ(mid.song->header.tempo, 100);
  EXPECT_EQ(FieldText(mid.song->freeText), "");
  EXPECT_EQ(mid.song->chord1Numbers[1], 0);
}

TEST(SongFileReader, DenominatorIsPassedBackUnlessTheCallerHeldTwo) {
  TempFolder folder;
  auto song = FixtureSong();
  struct Case {
    int16_t stored;
    int given;
    int expected;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{8, 0, 8}, Case{4, 2, 2}, Case{0, 7, 1}}) {
    song->denominator = c.stored;
    auto r =
        ReadSongFile(WriteSongFile(folder, "d.mwd", *song, SongLayout::Full), 4, 4, 0, c.given);
    EXPECT_EQ(r.denominator, c.expected);
    EXPECT_EQ(r.song->denominator, c.stored);
  }
}

TEST(SongFileReader, TextsInNonNoteSubSlotsBecomeFreeLines) {
  auto song = FixtureSong();
  // Cell 0 is G4 with an empty continuation sub-slot 1 and the absent sub-slot 2: a text
  // there is not a lyric. "ABCDEFGHIJ" spans two fields; then three one-byte lines.
  MelodyCell& cell0 = song->melodyCells[0];
  std::memcpy(cell0.syllables[1], "ABCDEFGH", 8);
  std::memcpy(cell0.syllables[2], "IJ\0K\0\xCD\0L", 8);
  MelodyCell& rest = song->melodyCells[6];  // the rest in bar 1
  std::memcpy(rest.syllables[0], "late", 4);
  TempFolder folder;
  auto r = ReadSongFile(WriteSongFile(folder, "f.mwd", *song, SongLayout::Full));
  const CSongData& read = *r.song;
  EXPECT_EQ(FieldText(read.freeLines[0]), "ABCDEFGHIJ");
  EXPECT_EQ(FieldText(read.freeLines[1]), "K");
  EXPECT_EQ(FieldText(read.freeLines[2]), "");  // 0xCD line emptied
  EXPECT_EQ(FieldText(read.freeLines[3]), "L");
  EXPECT_EQ(FieldText(read.melodyCells[0].syllables[1]), "");
  EXPECT_EQ(FieldText(read.melodyCells[0].syllables[2]), "");
  EXPECT_EQ(FieldText(read.melodyCells[0].syllables[0]), "\x82\xA0");  // the lyric stays
  // Lines 4 onwards end in the next non-note fields; the 12th ends the scan, so the rest
  // keeps its text.
  EXPECT_EQ(FieldText(read.melodyCells[6].syllables[0]), "late");
}

TEST(SongFileReader, AFreeLineIsCutAtItsCapacity) {
  auto song = FixtureSong();
  // Every sub-slot of cells 100.. is a rest full of 'x': one endless line.
  for (size_t c = 100; c < 2048; ++c) {
    for (int s = 0; s < 3; ++s) {
      song->melodyCells[c].notes[s] = note_code::kRest;
      std::memset(song->melodyCells[c].syllables[s], 'x', 8);
    }
  }
  for (size_t c = 0; c < 100; ++c) song->melodyCells[c] = MelodyCell{{60, 61, 62}, {}};
  TempFolder folder;
  auto r = ReadSongFile(WriteSongFile(folder, "l.mwd", *song, SongLayout::Full));
  EXPECT_EQ(FieldText(r.song->freeLines[0]), std::string(CSongData::kFreeLineSize - 1, 'x'));
  EXPECT_EQ(FieldText(r.song->melodyCells[2047].syllables[2]), "");
}

TEST(SongImageReader, AcceptsOnlyTheLaterSizes) {
  auto song = FixtureSong();
  song->chord2Numbers[2] = 4;
  const std::vector<uint8_t> full = WriteSongImage(*song, SongLayout::Full);
  struct Case {
    size_t size;
    bool accepted;
    bool numbers;
  };
  for (const Case& c :
       {Case{90444, false, false}, Case{92491, false, false}, Case{92492, true, false},
        Case{94539, false, false}, Case{94540, true, true}, Case{94541, true, true},
        Case{121880, true, true}, Case{0, false, false}}) {
    SCOPED_TRACE(c.size);
    ScopedRecordingSink sink;
    CSongData image(std::span<const uint8_t>(full.data(), c.size));
    if (!c.accepted) {
      EXPECT_EQ(sink->Texts(),
                (Texts{"SGDT00000004 このデータは古いデータなのでこの機能では使用できません。"}));
      EXPECT_EQ(image.ReadResult(), SongReadResult::Refused);
      EXPECT_EQ(image.bars, 0);
      continue;
    }
    EXPECT_TRUE(sink->Texts().empty());
    EXPECT_EQ(image.ReadResult(), SongReadResult::Read);
    EXPECT_EQ(image.bars, 2);
    EXPECT_EQ(FieldText(image.keyName), "G ");
    EXPECT_EQ(FieldText(image.header.title), FieldText(song->header.title));
    EXPECT_EQ(FieldText(image.freeText), FieldText(song->freeText));
    EXPECT_EQ(image.chord2Numbers[2], c.numbers ? 4 : 0);
    EXPECT_EQ(FieldText(image.sourcePath), "");
  }
}

TEST(SongImageReader, RefusesDimensionsOutsideTheTables) {
  const std::vector<uint8_t> full = WriteSongImage(*FixtureSong(), SongLayout::Full);
  for (auto [at, value, is16] :
       {std::tuple{size_t(90436), 0u, true}, std::tuple{size_t(90436), 9u, true},
        std::tuple{size_t(90440), 45u, false}, std::tuple{size_t(90432), 0u, false}}) {
    std::vector<uint8_t> bytes = full;
    if (is16)
      Put16(bytes, at, uint16_t(value));
    else
      Put32(bytes, at, value);
    ScopedRecordingSink sink;
    CSongData image(bytes);
    EXPECT_EQ(sink->Texts(), (Texts{"SGDT00000001 楽曲情報でエラーがおきました。"}));
    EXPECT_EQ(image.ReadResult(), SongReadResult::Refused);
    EXPECT_EQ(image.BeatCount(), 0);
  }
}

TEST(SongImageReader, KeepsTextsInNonNoteSubSlots) {
  auto song = FixtureSong();
  std::memcpy(song->melodyCells[0].syllables[1], "memo", 4);
  CSongData image(WriteSongImage(*song, SongLayout::Full));
  EXPECT_EQ(FieldText(image.melodyCells[0].syllables[1]), "memo");
  EXPECT_EQ(FieldText(image.freeLines[0]), "");
}

}  // namespace
}  // namespace vmp
