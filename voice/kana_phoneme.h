// Kana to phonemes: the table of 145 kana with their phoneme strings in the singing
// engine's notation, the 65 two-character syllables, and the splitting of a lyric into
// syllable units. Texts are Shift-JIS.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

// One row of the kana table (UTF-8 in the source, so that it reads against the design).
struct KanaPhoneme {
  const char* kana;
  const char* phoneme;
};
inline constexpr int kKanaPhonemeCount = 145;
inline constexpr int kTwoCharacterSyllableCount = 65;
std::span<const KanaPhoneme> KanaPhonemeTable();
std::span<const char* const> TwoCharacterSyllables();

// Consonant value of a vowel-only syllable and of every other one.
inline constexpr int kVowelOnly = 0;
inline constexpr int kWithConsonant = 64;

// One unit of a split lyric: its kana (Shift-JIS), phoneme string and consonant value.
struct SyllableUnit {
  std::string kana;
  std::string phoneme = "a";
  int consonant = kWithConsonant;
};

// Splits a lyric into units: katakana become hiragana (except ヮ ヰ ヱ ヴ ヵ ヶ), a kana
// with a following small kana that the syllable list names is one unit, "ー" and "^"
// are dropped, and each unit gets the phoneme of the first equal table entry ("a" and 64
// when none). With `wholeText` a single byte and everything after it form one unit.
std::vector<SyllableUnit> SplitSyllables(std::string_view text, bool wholeText);

// Every katakana ァ..ン except ヮ ヰ ヱ becomes the hiragana at the same place.
std::string KatakanaToHiragana(std::string_view text);

}  // namespace vmp
