/*
 * Checks the lyric-reading steps on karaoke files built in memory: blank and bracket removal,
 * spelled-out digits, long-vowel expansion, finding the lyric at a tick, kanji and English
 * dictionary readings with their faults and candidate limit, and readings from the IME language
 * engine. Most tests build a file with OnNotes (one note per syllable), run one step and compare
 * the lyric texts, in UTF-8, with the expected ones. A ScopedRecordingSink in each test catches
 * the messages and beeps the step reports.
 */
#include "voice/lyric_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"
#include "tests/voice/voice_fixture.h"
#include "voice/ime_language.h"

namespace vmp {
namespace {

using test::LyricTexts;
using test::MakeKaraoke;
using test::S;
using Texts = std::vector<std::string>;

// One note per syllable, a quarter note apart.
std::unique_ptr<CXfKaraokeFile> OnNotes(const Texts& syllables) {
  // Each note is 400 ticks long and starts 480 ticks after the last, which leaves an 80-tick gap;
  // the third syllable, for example, sits at tick 960 and ends at 1360.
  std::vector<test::TestNote> notes;
  std::vector<test::TestLyric> lyrics;
  for (size_t i = 0; i < syllables.size(); ++i) {
    notes.push_back({static_cast<int>(i) * 480, 400});
    lyrics.push_back({static_cast<int>(i) * 480, syllables[i]});
  }
  return MakeKaraoke(notes, lyrics);
}

// The cases hold plain function pointers; the capture-free lambdas convert to them, and so do the
// step functions themselves.
TEST(LyricReading, CharacterStepsRewriteEachLyric) {
  const struct {
    const char* name;
    void (*step)(CXfKaraokeFile&);
    Texts before, after;
  } cases[] = {
      {"blanks", [](CXfKaraokeFile& f) { RemoveCharacters(f, ' ', S("　")); },
       {"あ い", "　 ", "か　", "ソ ソ"}, {"あい", "", "か", "ソソ"}},
      {"brackets", [](CXfKaraokeFile& f) { RemoveCharacters(f, '<', {}); }, {"<あ", "<<"}, {"あ", ""}},
      {"digits", SpellOutDigits, {"１２", "0", "10", "x9９"}, {"いちに", "ぜろ", "いちぜろ", "xくく"}},
      {"long vowels", ExpandLongVowels, {"かー", "きっ", "そ", "ー", "カー", "んー", "ゃー"},
       {"かあ", "きい", "そ", "お", "カあ", "んん", "ゃあ"}},
      {"long vowel first", ExpandLongVowels, {"ー", "ッ", "ー"}, {"う", "う", "う"}},
      {"katakana small tsu", ExpandLongVowels, {"キッー"}, {"キいう"}},
  };
  // Each case gets a fresh file, so one step's changes never reach the next case.
  for (const auto& c : cases) {
    auto file = OnNotes(c.before);
    c.step(*file);
    EXPECT_EQ(LyricTexts(*file), c.after) << c.name;
  }
}

// A lyric that is removed completely stays as one event with one zero byte, not as an event of
// length zero.
TEST(LyricReading, EmptiedLyricIsOneZeroByte) {
  auto file = OnNotes({"  "});
  RemoveCharacters(*file, ' ', S("　"));
  const CMidiEvent& e = file->LyricTrack()->Event(0);
  EXPECT_EQ(e.length, 1);
  EXPECT_EQ(e.Data()[0], 0);
}

TEST(LyricReading, LyricAtTickSkipsLayoutLyrics) {
  const struct {
    const char* name;
    std::vector<test::TestLyric> lyrics;
    int tick;
    std::string text;
    int index;
    bool phraseEnd;
  } cases[] = {
      {"plain", {{0, "あ"}, {480, "い"}}, 480, "い", 1, false},
      // The index is that of the first lyric with a text, a line end included.
      {"phrase end first", {{0, "/"}, {0, "か"}}, 0, "か", 0, true},
      {"intro passed over", {{0, "イントロ"}, {0, "<さ く"}}, 0, "さく", 0, false},
      {"empty lyric", {{0, ""}}, 0, "", -1, false},
      {"ending at the end", {{0, "さ"}, {480, "エンディング"}}, 480, "", 1, false},
      {"only a line end", {{0, "/"}}, 0, "", 0, true},
      {"nothing there", {{0, "あ"}}, 240, "", -1, false},
      {"leading >", {{0, ">ら"}}, 0, "ら", 0, false},
  };
  // Each case gives the text found at the tick, the index of the lyric event (-1 when none), and
  // whether a "/" line end was met.
  for (const auto& c : cases) {
    // A single note at tick 0; only the lyrics change from case to case.
    auto file = MakeKaraoke({{0, 100}}, c.lyrics);
    const LyricAt at = LyricAtTick(*file->LyricTrack(), c.tick);
    EXPECT_EQ(SjisToUtf8(at.text), c.text) << c.name;
    EXPECT_EQ(at.index, c.index) << c.name;
    EXPECT_EQ(at.phraseEnd, c.phraseEnd) << c.name;
  }
}

TEST(LyricReading, KanjiDictionaryDistributesReadingsByPriority) {
  test::TempFolder folder;
  // Each case overwrites the same dictionary file, converted to Shift-JIS by S.
  auto write = [&](const std::string& utf8) {
    const std::string text = S(utf8);
    folder.Write(kKanjiDictionaryName, std::vector<uint8_t>(text.begin(), text.end()));
  };
  const struct {
    const char* name;
    const char* dictionary;
    Texts before, after;
  } cases[] = {
      {"longer word later wins", "未,み\n未来,みらい\n", {"未", "来"}, {"みら", "い"}},
      // In the other order 未 alone applies; 来 is looked up at its own note.
      {"shorter word later wins", "未来,みらい\n未,み\n来,らい\n", {"未", "来"}, {"み", "らい"}},
      {"shared start stays", "お茶,おちゃ\n", {"お", "茶"}, {"お", "ちゃ"}},
      {"shared end stays", "見る,みる\n", {"見", "る"}, {"み", "る"}},
      {"several characters in one lyric", "今日,きょう\n", {"今日は"}, {"きょうは"}},
      {"a phrase end stops the gathering", "未来,みらい\n", {"未", "/", "来"}, {"未", "/", "来"}},
      {"no line for the word", "花,はな\n", {"月"}, {"月"}},
      {"group must be contiguous", "月,つき\n花,はな\n", {"月", "花"}, {"つき", "はな"}},
  };
  // A fresh sink for each case; a valid dictionary must produce no message.
  for (const auto& c : cases) {
    ScopedRecordingSink sink;
    write(c.dictionary);
    auto file = OnNotes(c.before);
    ApplyKanjiDictionary(*file, 0, folder.Path());
    EXPECT_EQ(LyricTexts(*file), c.after) << c.name;
    EXPECT_TRUE(sink->Texts().empty()) << c.name;
  }
}

// The rows are built straight into CKanjiToKana, so each fault comes from the rows and not from
// parsing a file.
TEST(LyricReading, KanjiDictionaryFaultsShowTheirTexts) {
  const struct {
    const char* name;
    std::vector<KanjiCandidate> rows;
    Texts before, after;
    Texts messages;
  } cases[] = {
      {"empty reading", {{S("月"), ""}}, {"月"}, {"月"}, {"KanjiToKanaFunc"}},
      {"fewer kana than characters", {{S("五月雨"), S("さみ")}}, {"五", "月", "雨"}, {"さ", "み", ""},
       {"word_first_assign_len"}},
      // The key's last byte is the lead byte of the next lyric's あ (82 A0).
      {"key ends inside a character", {{S("月") + "\x82", S("つき")}}, {"月", "あ"}, {"月", "あ"},
       {"KanjiToKanaFunc 3"}},
  };
  for (const auto& c : cases) {
    ScopedRecordingSink sink;
    auto file = OnNotes(c.before);
    ApplyKanjiDictionary(*file, 0, CKanjiToKana(c.rows));
    EXPECT_EQ(LyricTexts(*file), c.after) << c.name;
    // The messages are compared whole and in order, one per fault.
    EXPECT_EQ(sink->Texts(), c.messages) << c.name;
  }
}

TEST(LyricReading, CandidateLimitBeepsAndStopsCollecting) {
  for (const int lines : {511, 512, 600}) {
    std::vector<KanjiCandidate> rows;
    // Every key starts with 山 and adds from zero to six x's (i % 7), so every row matches the
    // lookup for 山.
    for (int i = 0; i < lines; ++i) rows.push_back({S("山") + std::string(static_cast<size_t>(i % 7), 'x'), S("やま")});
    ScopedRecordingSink sink;
    int longest = 0;
    const auto found = CKanjiToKana(rows).FindCandidates(S("山"), longest);
    // At most kMaxCandidates rows are collected; reaching the limit beeps once.
    EXPECT_EQ(found.size(), static_cast<size_t>(std::min(lines, kMaxCandidates))) << lines;
    EXPECT_EQ(sink->BeepCount(), lines >= kMaxCandidates ? 1 : 0) << lines;
    // The longest key is 山 (two Shift-JIS bytes) plus six x's. It has been collected by the time
    // the limit stops the search.
    EXPECT_EQ(longest, 2 + 6) << lines;
  }
}

// Matching ignores case, keeps surrounding text such as ! and あ…い, and when "you" has two lines
// the last one (ゆー) wins; "Me" has no line and stays.
TEST(LyricReading, EnglishWordsUseTheLastEqualLine) {
  test::TempFolder folder;
  const std::string dictionary = S("love,らぶ\nyou,ゆう\nyou,ゆー\n");
  folder.Write(kEnglishDictionaryName, std::vector<uint8_t>(dictionary.begin(), dictionary.end()));
  auto file = OnNotes({"Love", "YOU!", "Me", "あLOVEい"});
  ApplyEnglishWords(*file, folder.Path());
  EXPECT_EQ(LyricTexts(*file), (Texts{"らぶ", "ゆー!", "Me", "あらぶい"}));
}

// The empty folder holds neither dictionary. Each step reports one message and changes no lyric;
// only the first message's leading code is checked.
TEST(LyricReading, MissingDictionariesAreReportedAndChangeNothing) {
  test::TempFolder folder;
  ScopedRecordingSink sink;
  auto file = OnNotes({"未", "Love"});
  ApplyKanjiDictionary(*file, 0, folder.Path());
  ApplyEnglishWords(*file, folder.Path());
  EXPECT_EQ(LyricTexts(*file), (Texts{"未", "Love"}));
  ASSERT_EQ(sink->Texts().size(), 2u);
  EXPECT_EQ(sink->Texts()[0].substr(0, 12), "GNLL1E000001");
}

// Readings of lines of the bundled songs as MeCab gives them, in hiragana.
TEST(ImeLanguage, ReadsLyricLinesAsTheyAreSung) {
  // Asserted, since every reading below needs an open engine.
  CImeLanguage engine;
  ASSERT_TRUE(engine.Open());
  const struct {
    const char* text;
    const char* reading;
  } cases[] = {
      {"春高楼の", "はるこうろうの"},
      {"巡る盃", "めぐるさかずき"},
      {"千代の松が枝", "ちよのまつがえ"},
      {"昔の光今いずこ", "むかしのひかりいまいずこ"},
      {"鳴きゆく雁の数見せて", "なきゆくかりのかずみせて"},
      {"春", "はる"},
      {"光", "ひかり"},
      {"ケーキ", "けーき"},  // katakana become hiragana; the long-vowel mark stays
      {"Love", "Love"},      // unknown words come back as written
      {"/", "/"},
      {"ヴ", "ヴ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SjisToUtf8(engine.GetReading(S(c.text))), c.reading) << c.text;
  }
  // The reading is cut to its capacity on a character boundary.
  EXPECT_EQ(SjisToUtf8(engine.GetReading(S("春"), 3)), "は");
  engine.Close();
  // Once closed, the engine returns an empty reading.
  EXPECT_EQ(engine.GetReading(S("春")), "");
}

TEST(ImeLanguage, WithoutTheEngineLyricsStayAndTheUserIsToldOnce) {
  // Pointing the engine at a dictionary that does not exist makes the readings fail. The option is
  // reset right after the call so it does not reach other tests.
  SetImeOptions("-d /nonexistent-dictionary");
  ScopedRecordingSink sink;
  auto file = OnNotes({"春", "か"});
  EXPECT_FALSE(ApplyImeReadings(*file));
  SetImeOptions("");
  EXPECT_EQ(LyricTexts(*file), (Texts{"春", "か"}));
  // Two lyrics, yet exactly one message.
  EXPECT_EQ(sink->Texts(), (Texts{kNoReadingEngineMessage}));
}

}  // namespace
}  // namespace vmp
