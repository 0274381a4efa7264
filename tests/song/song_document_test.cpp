#include <gtest/gtest.h>

#include <cstring>

#include "platform/message_sink.h"
#include "song/song_data.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

using test::SongFromText;
using Texts = std::vector<std::string>;

// Eight 4/4 bars; bar n (1-based) has chords "Cn" .. and a melody of quarter notes with the
// syllable of the bar's number, so that moved beats can be recognised.
std::unique_ptr<CSongData> EightBars(const char* skipBeats[8] = nullptr) {
  std::string text = "key: C\ntime: 4/4\n";
  for (int bar = 0; bar < 8; ++bar) {
    text += "[";
    for (int beat = 0; beat < 4; ++beat) {
      const bool skip = skipBeats && skipBeats[bar] && skipBeats[bar][beat] == 'S';
      text += skip ? "Skip " : (bar % 2 ? "G7 " : "C ");
    }
    text += "] C4/4 あ D4/4 E4/8 F4/8 G4/4 い\n";
  }
  return SongFromText(text);
}

TEST(SongDocument, KeyTableHasThirtyKeysMajorThenMinor) {
  const auto& keys = KeyTable();
  EXPECT_STREQ(keys[0].name, "C");
  EXPECT_STREQ(keys[14].name, "Cb");
  EXPECT_EQ(keys[14].signature, -7);
  EXPECT_EQ(keys[14].tonic, 11);
  EXPECT_STREQ(keys[15].name, "Am");
  EXPECT_EQ(keys[15].mode, SongKeyMode::Minor);
  EXPECT_STREQ(keys[29].name, "Abm");
  EXPECT_EQ(keys[29].tonic, 8);
  for (int i = 0; i < kKeyCount; ++i)
    EXPECT_EQ(keys[size_t(i)].mode, i < 15 ? SongKeyMode::Major : SongKeyMode::Minor);
}

TEST(SongDocument, EmptySongHasTheTonicChordOnEveryBeatAndWholeBarRests) {
  struct Case {
    int key;
    const char* chord;
  };
  for (const Case& c : {Case{18, "F#m"}, Case{6, "F# "}, Case{0, "C "}, Case{29, "Abm"}}) {
    CSongData song;
    song.MakeEmpty(3, 3, c.key, 0);
    EXPECT_EQ(FieldText(song.keyName), c.chord);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(FieldText(song.chordTable[size_t(i)].chord1), c.chord);
    EXPECT_EQ(FieldText(song.chordTable[9].chord1), "----");
    EXPECT_EQ(FieldText(song.chordTable[1023].chord1), "----");
  }
  CSongData song;
  song.MakeEmpty(2, 3, 0, 4);
  const int32_t firstNotes[] = {-1, -2, -2, -2, -2, -2, -1, -2};  // cells 0..7
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(song.melodyCells[size_t(c)].notes[0], firstNotes[c]) << c;
    EXPECT_EQ(song.melodyCells[size_t(c)].notes[1], -2);
    EXPECT_EQ(song.melodyCells[size_t(c)].notes[2], -3);
  }
  EXPECT_EQ(song.denominator, 4);
  EXPECT_EQ(song.header.tempo, 120);
  EXPECT_EQ(song.header.styleSlot, 1);
}

TEST(SongDocument, EmptySongWithoutBeatsReportsAndStops) {
  ScopedRecordingSink sink;
  CSongData song;
  song.MakeEmpty(4, 0, 3, 0);
  EXPECT_EQ(sink->Texts(), (Texts{"SGDT00000000 楽曲情報でエラーがおきました。"}));
  EXPECT_EQ(FieldText(song.keyName), "A ");
  EXPECT_EQ(FieldText(song.chordTable[0].chord1), "");
  EXPECT_EQ(song.BeatCount(), 0);
}

TEST(SongDocument, KeyIndexOutsideTheTableIsReported) {
  ScopedRecordingSink sink;
  CSongData song;
  EXPECT_FALSE(song.SetKeyName(30));
  EXPECT_EQ(FieldText(song.keyName), "");
  song.MakeEmpty(1, 4, -1, 0);
  EXPECT_EQ(song.keyIndex, 0);
  EXPECT_EQ(FieldText(song.chordTable[0].chord1), "C ");
  EXPECT_EQ(sink->Texts(), (Texts(2, "SGDT00000001 楽曲情報でエラーがおきました。")));
}

TEST(SongDocument, ReporterUsesTheSgdtTable) {
  ScopedRecordingSink sink;
  for (uint32_t code : {1u, 2u, 3u, 4u, 5u, 6u}) CSongData::Report(code);
  EXPECT_EQ(sink->Texts(),
            (Texts{"SGDT00000001 楽曲情報でエラーがおきました。",
                   "SGDT00000002 この位置にその音価は設定できません。",
                   "SGDT00000003 歌詞は６文字までです。２つの音符に分割して入力してください",
                   "SGDT00000004 このデータは古いデータなのでこの機能では使用できません。",
                   "SGDT00000005 拍子の異なるデータは結合できません。",
                   "SGDT00000006 楽曲情報でエラーがおきました。"}));
}

TEST(SongDocument, BarRangeCopyTakesTheBeatsAndStartsWithARest) {
  auto song = EightBars();
  song->chord1Numbers[4] = 11;
  song->chord2Numbers[11] = 12;
  // Bar 2 starts inside a note: make its first cell a continuation.
  song->melodyCells[8].notes[0] = note_code::kContinue;
  SetFieldText(song->freeText.data(), song->freeText.size(), "memo");
  CSongData copy(*song, 1, 3);
  EXPECT_EQ(copy.bars, 2);
  EXPECT_EQ(copy.beatsPerBar, 4);
  EXPECT_EQ(FieldText(copy.chordTable[0].chord1), "G7");
  EXPECT_EQ(FieldText(copy.chordTable[4].chord1), "C");
  EXPECT_EQ(FieldText(copy.chordTable[8].chord1), "");  // nothing past the copied beats
  EXPECT_EQ(copy.chord1Numbers[0], 11);
  EXPECT_EQ(copy.chord2Numbers[7], 12);
  EXPECT_EQ(copy.melodyCells[0].notes[0], note_code::kRest);
  EXPECT_EQ(0, std::memcmp(&copy.melodyCells[1], &song->melodyCells[9], sizeof(MelodyCell)));
  EXPECT_EQ(0, std::memcmp(&copy.melodyCells[15], &song->melodyCells[23], sizeof(MelodyCell)));
  EXPECT_EQ(copy.melodyCells[16].notes[0], 0);  // the rest of the copy is empty
  EXPECT_EQ(copy.header.tempo, song->header.tempo);
  EXPECT_EQ(FieldText(copy.keyName), "");
  EXPECT_EQ(FieldText(copy.freeText), "");
}

TEST(SongDocument, BarRangeCopyOfAnEmptyOrOutsideRange) {
  auto song = EightBars();
  CSongData none(*song, 3, 3);
  EXPECT_EQ(none.bars, 0);
  EXPECT_EQ(FieldText(none.chordTable[0].chord1), "");
  CSongData backwards(*song, 5, 2);
  EXPECT_EQ(backwards.bars, -3);
  EXPECT_EQ(backwards.BeatCount(), 0);
  // Bars past the table's 256 bars of 4/4 cannot be copied.
  CSongData tail(*song, 250, 400);
  EXPECT_EQ(tail.bars, 6);
  CSongData negative(*song, -2, 1);
  EXPECT_EQ(negative.bars, 1);
  EXPECT_EQ(FieldText(negative.chordTable[0].chord1), "C");
}

TEST(SongDocument, RemovingSkipBeatsShiftsTheSongAndDropsWholeBarsOnly) {
  const char* three[8] = {nullptr, "S...", nullptr, nullptr, "..S.", nullptr, nullptr, "...S"};
  auto song = EightBars(three);
  song->RemoveSkipBeats();
  EXPECT_EQ(song->bars, 8);
  for (int c = 58; c < 64; ++c) {
    const MelodyCell& cell = song->melodyCells[size_t(c)];
    EXPECT_EQ(std::make_tuple(cell.notes[0], cell.notes[1], cell.notes[2]),
              std::make_tuple(-1, -2, -2))
        << c;
  }
  // The last bar's E4 F4 eighths moved up by the three deleted beats.
  EXPECT_EQ(song->melodyCells[56].notes[0], 64);
  EXPECT_EQ(song->melodyCells[57].notes[0], 65);
  // Beat 4 (bar 2's first beat) is gone: its second beat moved up.
  EXPECT_EQ(FieldText(song->chordTable[4].chord1), "G7");
  EXPECT_EQ(song->melodyCells[8].notes[0], 62);  // D4
  for (int i = 0; i < 29; ++i)
    EXPECT_NE(FieldText(song->chordTable[size_t(i)].chord1), "Skip") << i;

  const char* four[8] = {"S...", nullptr, "S..S", nullptr, nullptr, nullptr, "...S", nullptr};
  auto other = EightBars(four);
  other->RemoveSkipBeats();
  EXPECT_EQ(other->bars, 7);
}

TEST(SongDocument, DeleteBeatIgnoresPositionsOutsideTheSong) {
  auto song = EightBars();
  const CSongData before = *song;
  song->DeleteBeat(8, 0);
  song->DeleteBeat(-1, 0);
  song->DeleteBeat(0, 4);
  song->DeleteBeat(0, -1);
  EXPECT_EQ(0, std::memcmp(song->melodyCells.data(), before.melodyCells.data(),
                           sizeof before.melodyCells));
  EXPECT_EQ(
      0, std::memcmp(song->chordTable.data(), before.chordTable.data(), sizeof before.chordTable));
  // A beat that now starts on a continuation starts with a rest.
  auto tied = EightBars();
  tied->melodyCells[2].notes[0] = note_code::kContinue;
  tied->DeleteBeat(0, 0);
  EXPECT_EQ(tied->melodyCells[0].notes[0], note_code::kRest);
  // The last beat record keeps its contents.
  song->DeleteBeat(7, 2);  // E4 F4 eighths
  EXPECT_EQ(song->melodyCells[60].notes[0], 67);
  EXPECT_EQ(FieldText(song->chordTable[31].chord1), "G7");
  song->DeleteBeat(0, 1);  // D4: beat 1 becomes E4
  EXPECT_EQ(song->melodyCells[2].notes[0], 64);
  song->DeleteBeat(0, 2);                        // G4 of bar 1; its continuation cell follows
  EXPECT_EQ(song->melodyCells[4].notes[0], 60);  // bar 2's C4
}

TEST(SongDocument, SyllableTextClearsTheFillPatternAndJoinsSubSlots) {
  auto song = test::FixtureSong();
  MelodyCell& cell = song->melodyCells[4];  // C5 え and D5 (sixteenths)
  std::memcpy(cell.syllables[1], "\xCD\xCDzz", 4);
  SetFieldText(cell.syllables[2], "X");
  EXPECT_EQ(song->SyllableText(4, 1), "");
  EXPECT_EQ(cell.syllables[1][0], 0);
  std::memcpy(cell.syllables[1], "\xCD\xCD", 2);
  EXPECT_EQ(song->SyllableText(4, -1), "\x82\xA6X");
  EXPECT_EQ(cell.syllables[1][0], 0);
  EXPECT_EQ(song->SyllableText(0, 1, 0, 0), "\x82\xA2");  // bar 0, beat 1, half 0: い
  EXPECT_EQ(song->SyllableText(2048, 0), "");
  EXPECT_EQ(song->SyllableText(-1, 0), "");
  EXPECT_EQ(song->SyllableText(0, 3), "");
  EXPECT_EQ(song->SyllableText(300, 0, 0, 0), "");
  // Eight bytes without a terminator read as eight bytes, never more.
  std::memset(cell.syllables[0], 'a', 8);
  EXPECT_EQ(song->SyllableText(4, 0), "aaaaaaaa");
}

}  // namespace
}  // namespace vmp
