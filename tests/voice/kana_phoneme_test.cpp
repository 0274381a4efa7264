#include "voice/kana_phoneme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sjis.h"

namespace vmp {
namespace {

// (kana, phoneme, consonant) per unit, the kana in UTF-8.
using Units = std::vector<std::tuple<std::string, std::string, int>>;

Units Split(const std::string& utf8, bool wholeText = false) {
  Units out;
  for (const SyllableUnit& u : SplitSyllables(Utf8ToSjis(utf8), wholeText)) {
    out.emplace_back(SjisToUtf8(u.kana), u.phoneme, u.consonant);
  }
  return out;
}

TEST(KanaPhoneme, TablesHoldTheirEntries) {
  EXPECT_EQ(KanaPhonemeTable().size(), 145u);
  EXPECT_EQ(TwoCharacterSyllables().size(), 65u);
  // Every kana of the table has a Shift-JIS form and the vowel-only ones sing without a
  // consonant.
  int vowelOnly = 0;
  for (const KanaPhoneme& row : KanaPhonemeTable()) {
    const auto units = SplitSyllables(Utf8ToSjis(row.kana), false);
    ASSERT_FALSE(units.empty()) << row.kana;
    if (units.size() == 1 && units[0].consonant == kVowelOnly) ++vowelOnly;
  }
  EXPECT_EQ(vowelOnly, 11);
}

TEST(KanaPhoneme, SplitsLyricsIntoUnits) {
  const struct {
    const char* text;
    bool whole;
    Units units;
  } cases[] = {
      {"カカ", false, {{"か", "k a", 64}, {"か", "k a", 64}}},
      {"キャ", false, {{"きゃ", "k' a", 64}}},
      {"つぁ", false, {{"つ", "ts M", 64}, {"ぁ", "a", 0}}},
      {"がっこう", false, {{"が", "g a", 64}, {"っ", "ts M", 64}, {"こ", "k o", 64}, {"う", "M", 0}}},
      {"ヴ", false, {{"ヴ", "a", 64}}},
      {"ヮヰヱヵヶ", false, {{"ヮ", "a", 64}, {"ヰ", "a", 64}, {"ヱ", "a", 64}, {"ヵ", "a", 64}, {"ヶ", "a", 64}}},
      {"Hello", true, {{"Hello", "a", 64}}},
      {"He", false, {{"H", "a", 64}, {"e", "a", 64}}},
      {"あHiい", true, {{"あ", "a", 0}, {"Hiい", "a", 64}}},
      {"ふぁー^を", false, {{"ふぁ", "p\\ a", 64}, {"を", "o", 0}}},
      {"ぢゃ", false, {{"ぢゃ", "a", 64}}},  // a syllable the phoneme table does not know
      {"しゅっ", false, {{"しゅ", "S M", 64}, {"っ", "ts M", 64}}},
      // "き゜" followed by any character is one unit of four bytes.
      {"き゜ゃ", false, {{"き゜", "a", 64}, {"ゃ", "j a", 64}}},
      {"ン", false, {{"ん", "N", 64}}},
      {"", false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.whole), c.units) << c.text;
}

TEST(KanaPhoneme, KatakanaBecomeHiraganaAtTheSamePlace) {
  EXPECT_EQ(SjisToUtf8(KatakanaToHiragana(Utf8ToSjis("ァアミムヲンヮヴ漢x"))), "ぁあみむをんヮヴ漢x");
  // A lone lead byte at the end is left alone.
  EXPECT_EQ(KatakanaToHiragana("\x83"), "\x83");
}

}  // namespace
}  // namespace vmp
