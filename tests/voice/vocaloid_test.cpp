#include "voice/vocaloid.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"
#include "tests/voice/voice_fixture.h"
#include "voice/offline_singing.h"

namespace vmp {
namespace {

using test::Lyrics;
using test::MakeKaraoke;
using test::S;
using Timed = std::vector<std::pair<int, std::string>>;
// (tick, note, length, kana, phoneme, consonant)
using Sung = std::vector<std::tuple<int, int, int, std::string, std::string, int>>;

Sung Flatten(const std::vector<SungNote>& notes) {
  Sung out;
  for (const SungNote& n : notes) {
    out.emplace_back(n.tick, n.note, n.length, SjisToUtf8(n.lyric), n.phoneme, n.consonant);
  }
  return out;
}

// The sung notes of a karaoke file made of these notes and lyrics (no reading steps).
std::vector<SungNote> Sing(const std::vector<test::TestNote>& notes, const std::vector<test::TestLyric>& lyrics) {
  auto file = MakeKaraoke(notes, lyrics);
  std::vector<NoteEntry> entries = BuildNoteList(*file, 0, false);
  SpreadOverMelismas(entries);
  std::vector<SungNote> sung;
  DivideEntries(entries, sung);
  return sung;
}

TEST(AlignLyrics, NotesWithoutLyricTakeTheRestOfTheLyricBefore) {
  const struct {
    const char* name;
    std::vector<test::TestNote> notes;
    std::vector<test::TestLyric> lyrics;
    Timed after;
  } cases[] = {
      // The notes are a quarter apart and 300 ticks long: a rest of 180 ticks between them.
      {"one character per note", {{0, 300}, {480, 300}, {960, 300}}, {{0, "さくら"}},
       {{0, "さ"}, {480, "く"}, {960, "ら"}}},
      {"fewer notes than characters", {{0, 300}, {480, 300}}, {{0, "さくら"}}, {{0, "さ"}, {480, "くら"}}},
      {"a line end is looked past", {{0, 300}, {480, 300}, {960, 300}},
       {{0, "あい"}, {240, "/"}, {960, "う"}}, {{0, "あ"}, {240, "/"}, {480, "い"}, {960, "う"}}},
      {"short lyric is not split", {{0, 300}, {480, 300}}, {{0, "あ"}}, {{0, "あ"}}},
      {"three bytes stay", {{0, 300}, {480, 300}}, {{0, "abc"}}, {{0, "abc"}}},
      {"Latin text is cut after two bytes", {{0, 300}, {480, 300}}, {{0, "Love"}}, {{0, "Lo"}, {480, "ve"}}},
      {"a double-byte character is never split", {{0, 300}, {480, 300}}, {{0, "aあい"}}, {{0, "a"}, {480, "あい"}}},
      {"notes before the first lyric", {{0, 100}, {240, 100}}, {{240, "かな"}}, {{240, "かな"}}},
      // Less than a sixteenth (120 ticks) between the notes: a melisma, left whole here.
      {"a legato note is left to the melisma step", {{0, 400}, {480, 400}}, {{0, "千代"}}, {{0, "千代"}}},
  };
  for (const auto& c : cases) {
    auto file = MakeKaraoke(c.notes, c.lyrics);
    AlignLyrics(*file, 0);
    EXPECT_EQ(Lyrics(*file), c.after) << c.name;
  }
}

// BuildNoteList, SpreadOverMelismas and DivideEntries: each note is divided among its
// syllables. A lyric-less note that the sung line leads into legato (less than a sixteenth
// between them) is sung on: the lyric's units one to a note (the last note keeping what is
// left), then the last unit's vowel with no consonant.
TEST(SungNotes, EachNoteIsDividedAmongItsSyllablesAndMelismasCarryThemOn) {
  const struct {
    const char* name;
    std::vector<test::TestNote> notes;
    std::vector<test::TestLyric> lyrics;
    Sung sung;
  } cases[] = {
      {"two syllables in a quarter note", {{0, 480, 67}}, {{0, "はな"}},
       {{0, 67, 239, "は", "h a", 64}, {240, 67, 239, "な", "n a", 64}, {480, -1, 10, "あ", "a", 64}}},
      {"a one-tick note", {{0, 1, 60}}, {{0, "かき"}},
       {{0, 60, 10, "か", "k a", 64}, {0, 60, 10, "き", "k' i", 64}, {1, -1, 10, "あ", "a", 64}}},
      {"other channels are not sung", {{0, 240, 60, 1}}, {{0, "あ"}}, {{240, -1, 10, "あ", "a", 64}}},
      {"a syllable over three notes", {{0, 225, 67}, {240, 225, 65}, {480, 465, 67}}, {{0, "ゆ"}},
       {{0, 67, 224, "ゆ", "j M", 64},
        {240, 65, 224, "う", "M", 0},
        {480, 67, 464, "う", "M", 0},
        {945, -1, 10, "あ", "a", 64}}},
      {"a reading over its notes", {{0, 465, 64}, {480, 465, 64}, {960, 465, 69}}, {{0, "はるか"}},
       {{0, 64, 464, "は", "h a", 64},
        {480, 64, 464, "る", "4 M", 64},
        {960, 69, 464, "か", "k a", 64},
        {1425, -1, 10, "あ", "a", 64}}},
      {"more units than notes: the last note keeps the rest", {{0, 465, 64}, {480, 465, 65}},
       {{0, "さかずき"}},
       {{0, 64, 464, "さ", "s a", 64},
        {480, 65, 154, "か", "k a", 64},
        {635, 65, 154, "ず", "dz M", 64},
        {790, 65, 154, "き", "k' i", 64},
        {945, -1, 10, "あ", "a", 64}}},
      {"a two-character syllable carries its vowel", {{0, 225, 60}, {240, 225, 62}}, {{0, "きゃ"}},
       {{0, 60, 224, "きゃ", "k' a", 64}, {240, 62, 224, "あ", "a", 0}, {465, -1, 10, "あ", "a", 64}}},
      {"n hums on", {{0, 225, 60}, {240, 225, 62}}, {{0, "ん"}},
       {{0, 60, 224, "ん", "N", 64}, {240, 62, 224, "ん", "N", 64}, {465, -1, 10, "あ", "a", 64}}},
      {"after a rest of a sixteenth a note without lyric is not sung", {{0, 225, 60}, {345, 135, 62}},
       {{0, "あ"}}, {{0, 60, 224, "あ", "a", 0}, {480, -1, 10, "あ", "a", 64}}},
      {"the next syllable starts its own", {{0, 225, 60}, {240, 225, 62}, {480, 225, 64}, {720, 225, 65}},
       {{0, "か"}, {480, "き"}},
       {{0, 60, 224, "か", "k a", 64},
        {240, 62, 224, "あ", "a", 0},
        {480, 64, 224, "き", "k' i", 64},
        {720, 65, 224, "い", "i", 0},
        {945, -1, 10, "あ", "a", 64}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Flatten(Sing(c.notes, c.lyrics)), c.sung) << c.name;
  }
  // The voice is released after a melisma's last note before a rest, not inside it.
  const auto sung = Sing({{0, 225, 67}, {240, 225, 65}, {480, 225, 67}, {960, 225, 69}}, {{0, "ゆ"}, {960, "め"}});
  EXPECT_EQ(RestReleaseTicks(sung), (std::vector<int64_t>{704, 1184}));
}

// 2048 sung syllables are all sung, the end of the song after them; one more is cut with
// the designed message.
TEST(SungNotes, ListHolds2048SyllablesAndTheEnd) {
  for (const int syllables : {2048, 2049}) {
    std::vector<test::TestNote> notes;
    std::vector<test::TestLyric> lyrics;
    for (int i = 0; i * 2 < syllables; ++i) {
      notes.push_back({i * 480, 480});
      lyrics.push_back({i * 480, i * 2 + 1 < syllables ? "かな" : "か"});
    }
    auto file = MakeKaraoke(notes, lyrics);
    ScopedRecordingSink sink;
    std::vector<SungNote> sung;
    DivideEntries(BuildNoteList(*file, 0, false), sung);
    ASSERT_EQ(sung.size(), static_cast<size_t>(kMaxSungNotes + 1)) << syllables;
    EXPECT_EQ(sung.back().note, -1);
    EXPECT_EQ(sung.back().tick, int(notes.size()) * 480);
    EXPECT_EQ(sung[kMaxSungNotes - 1].tick, 1023 * 480 + 240);
    EXPECT_EQ(sink->Texts(), syllables > kMaxSungNotes ? std::vector<std::string>{kTooManySungNotesMessage}
                                                       : std::vector<std::string>{})
        << syllables;
  }
}

TEST(SungNotes, WholeTextFlagFollowsDoubleByteCharacters) {
  EXPECT_TRUE(LyricsAreWholeText(*MakeKaraoke({{0, 10}}, {{0, "Hello"}, {240, "a−b"}})));
  EXPECT_FALSE(LyricsAreWholeText(*MakeKaraoke({{0, 10}}, {{0, "Hello"}, {240, "あ"}})));
}

TEST(ConvertLyrics, TypedLyricsBecomeSungKana) {
  test::TempFolder folder;  // no dictionaries: each is reported missing
  auto file = MakeKaraoke({{0, 480, 64}, {480, 480, 64}, {960, 480, 69}, {1440, 480, 71}, {1920, 240, 72}},
                          {{0, "春"}, {480, "カ ー"}, {960, "<宴[えん]"}, {1440, "2"}, {1920, "っ"}});
  ScopedRecordingSink sink;
  CVocaloid vocaloid;
  vocaloid.ConvertLyrics(*file, 0, folder.Path());
  EXPECT_EQ(Flatten(vocaloid.Notes()),
            (Sung{{0, 64, 239, "は", "h a", 64},
                  {240, 64, 239, "る", "4 M", 64},
                  {480, 64, 239, "か", "k a", 64},
                  {720, 64, 239, "あ", "a", 0},
                  {960, 69, 239, "え", "e", 0},
                  {1200, 69, 239, "ん", "N", 64},
                  {1440, 71, 479, "に", "J i", 64},
                  {1920, 72, 239, "い", "i", 0},
                  {2160, -1, 10, "あ", "a", 64}}));
  // Both dictionaries are missing: one report each.
  EXPECT_EQ(sink->Texts().size(), 2u);
}

TEST(ConvertLyrics, AllLatinLyricsAreSungWhole) {
  test::TempFolder folder;
  folder.Write("kanji.csv", {});
  auto file = MakeKaraoke({{0, 480, 60}}, {{0, "Hello"}}, 960);
  ScopedRecordingSink sink;
  CVocaloid vocaloid;
  vocaloid.ConvertLyrics(*file, 0, folder.Path());
  EXPECT_EQ(Flatten(vocaloid.Notes()), (Sung{{0, 60, 479, "Hello", "a", 64}, {480, -1, 10, "あ", "a", 64}}));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{kResolutionWarning});
}

}  // namespace
}  // namespace vmp
