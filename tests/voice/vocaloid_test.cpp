#include "voice/vocaloid.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"
#include "tests/voice/voice_fixture.h"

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

TEST(AlignLyrics, NotesWithoutLyricTakeTheRestOfTheLyricBefore) {
  const struct {
    const char* name;
    std::vector<test::TestNote> notes;
    std::vector<test::TestLyric> lyrics;
    Timed after;
  } cases[] = {
      {"one character per note", {{0, 400}, {480, 400}, {960, 400}}, {{0, "さくら"}},
       {{0, "さ"}, {480, "く"}, {960, "ら"}}},
      {"fewer notes than characters", {{0, 400}, {480, 400}}, {{0, "さくら"}}, {{0, "さ"}, {480, "くら"}}},
      {"a line end is looked past", {{0, 400}, {480, 400}, {960, 400}},
       {{0, "あい"}, {240, "/"}, {960, "う"}}, {{0, "あ"}, {240, "/"}, {480, "い"}, {960, "う"}}},
      {"short lyric is not split", {{0, 400}, {480, 400}}, {{0, "あ"}}, {{0, "あ"}}},
      {"three bytes stay", {{0, 400}, {480, 400}}, {{0, "abc"}}, {{0, "abc"}}},
      {"Latin text is cut after two bytes", {{0, 400}, {480, 400}}, {{0, "Love"}}, {{0, "Lo"}, {480, "ve"}}},
      {"a double-byte character is never split", {{0, 400}, {480, 400}}, {{0, "aあい"}}, {{0, "a"}, {480, "あい"}}},
      {"notes before the first lyric", {{0, 100}, {240, 100}}, {{240, "かな"}}, {{240, "かな"}}},
  };
  for (const auto& c : cases) {
    auto file = MakeKaraoke(c.notes, c.lyrics);
    AlignLyrics(*file, 0);
    EXPECT_EQ(Lyrics(*file), c.after) << c.name;
  }
}

TEST(SungNotes, EachNoteIsDividedAmongItsSyllables) {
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
      {"a note without lyric is not sung", {{0, 240, 60}, {240, 240, 62}}, {{0, "あ"}},
       {{0, 60, 239, "あ", "a", 0}, {480, -1, 10, "あ", "a", 64}}},
      {"other channels are not sung", {{0, 240, 60, 1}}, {{0, "あ"}}, {{240, -1, 10, "あ", "a", 64}}},
  };
  for (const auto& c : cases) {
    auto file = MakeKaraoke(c.notes, c.lyrics);
    std::vector<SungNote> sung;
    DivideEntries(BuildNoteList(*file, 0, false), sung);
    EXPECT_EQ(Flatten(sung), c.sung) << c.name;
  }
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
