/*
 * Keeps the kana-to-phoneme table and the two-character syllable list in UTF-8, and on first use
 * builds their Shift-JIS forms in one static SjisTables object. SplitSyllables converts katakana
 * to hiragana, then walks the lyric in pieces: single bytes, double-byte characters, or four bytes
 * when they equal a listed syllable start. Each piece is looked up in the Shift-JIS map. A found
 * unit carries its table entry's phoneme and consonant value; an unknown piece keeps the
 * SyllableUnit defaults.
 */
#include "voice/kana_phoneme.h"

#include <array>
#include <cstdint>
#include <unordered_map>

#include "platform/sjis.h"

namespace vmp {
namespace {

// Searched from the top; the first equal kana wins (the ぴゃ row appears twice).
constexpr KanaPhoneme kKanaPhonemes[kKanaPhonemeCount] = {
    {"あ", "a"},        {"い", "i"},        {"う", "M"},        {"え", "e"},
    {"お", "o"},        {"か", "k a"},      {"き", "k' i"},     {"く", "k M"},
    {"け", "k e"},      {"こ", "k o"},      {"さ", "s a"},      {"し", "S i"},
    {"す", "s M"},      {"せ", "s e"},      {"そ", "s o"},      {"た", "t a"},
    {"ち", "tS i"},     {"つ", "ts M"},     {"て", "t e"},      {"と", "t o"},
    {"な", "n a"},      {"に", "J i"},      {"ぬ", "n M"},      {"ね", "n e"},
    {"の", "n o"},      {"は", "h a"},      {"ひ", "C i"},      {"ふ", "p\\ M"},
    {"へ", "h e"},      {"ほ", "h o"},      {"ま", "m a"},      {"み", "m' i"},
    {"む", "m M"},      {"め", "m e"},      {"も", "m o"},      {"や", "j a"},
    {"ゆ", "j M"},      {"よ", "j o"},      {"ら", "4 a"},      {"り", "4' i"},
    {"る", "4 M"},      {"れ", "4 e"},      {"ろ", "4 o"},      {"わ", "w a"},
    {"を", "o"},        {"ん", "N"},        {"が", "g a"},      {"ぎ", "g' i"},
    {"ぐ", "g M"},      {"げ", "g e"},      {"ご", "g o"},      {"ざ", "dz a"},
    {"じ", "dZ i"},     {"ず", "dz M"},     {"ぜ", "dz e"},     {"ぞ", "dz o"},
    {"だ", "d a"},      {"ぢ", "dZ i"},     {"づ", "dz M"},     {"で", "d e"},
    {"ど", "d o"},      {"ば", "b a"},      {"び", "b' i"},     {"ぶ", "b M"},
    {"べ", "b e"},      {"ぼ", "b o"},      {"ぱ", "p a"},      {"ぴ", "p' i"},
    {"ぷ", "p M"},      {"ぺ", "p e"},      {"ぽ", "p o"},      {"きゃ", "k' a"},
    {"きゅ", "k' M"},   {"きょ", "k' o"},   {"ぎゃ", "g' a"},   {"ぎゅ", "g' M"},
    {"ぎょ", "g' o"},   {"しゃ", "S a"},    {"しゅ", "S M"},    {"しょ", "S o"},
    {"りゃ", "4' a"},   {"りゅ", "4' M"},   {"りょ", "4' o"},   {"ちゃ", "tS a"},
    {"ちゅ", "tS M"},   {"ちょ", "tS o"},   {"じゃ", "dZ a"},   {"じゅ", "dZ M"},
    {"じょ", "dZ o"},   {"みゃ", "m' a"},   {"みゅ", "m' M"},   {"みょ", "m' o"},
    {"ひゃ", "C a"},    {"ひゅ", "C M"},    {"ひょ", "C o"},    {"びゃ", "b' a"},
    {"びゅ", "b' M"},   {"びょ", "b' o"},   {"ぴゃ", "p' a"},   {"ぴゅ", "p' M"},
    {"ぴょ", "p' o"},   {"にゃ", "J a"},    {"にゅ", "J M"},    {"にょ", "J o"},
    {"てゅ", "t' M"},   {"てぃ", "t' i"},   {"とぅ", "t M"},    {"でゅ", "d' M"},
    {"どぅ", "d M"},    {"うぃ", "w i"},    {"うぇ", "w e"},    {"うぉ", "w o"},
    {"ふぁ", "p\\ a"},  {"ずぃ", "dz i"},   {"でぃ", "d' i"},   {"みぇ", "m' e"},
    {"ふぃ", "p\\' i"}, {"ふゅ", "p\\' M"}, {"ふぇ", "p\\ e"},  {"ふぉ", "p\\ o"},
    {"ひぇ", "C e"},    {"にぇ", "J e"},    {"ちぇ", "tS e"},   {"つぃ", "ts i"},
    {"しぇ", "S e"},    {"すぃ", "s i"},    {"ぴゃ", "p' a"},   {"ぴゅ", "p' M"},
    {"ぴょ", "p' o"},   {"ぴぇ", "p' e"},   {"びぇ", "b' e"},   {"じぇ", "dZ e"},
    {"き゜ゃ", "N' a"}, {"き゜ゅ", "N' M"}, {"き゜ょ", "N' o"}, {"き゜ぇ", "N' e"},
    {"ぁ", "a"},        {"ぃ", "i"},        {"ぅ", "M"},        {"ぇ", "e"},
    {"ぉ", "o"},        {"ゃ", "j a"},      {"ゅ", "j M"},      {"ょ", "j o"},
    {"っ", "ts M"},
};

// Kana of the entries whose consonant value is 0.
constexpr const char* kVowelOnlyKana[] = {"あ", "い", "う", "え", "お", "を",
                                          "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};

// A kana followed by a small kana that is sung as one unit. Only the first two
// characters (four bytes) are compared, so the four "き゜" entries match "き゜" followed
// by any character.
constexpr const char* kTwoCharacterSyllables[kTwoCharacterSyllableCount] = {
    "きゃ", "きゅ", "きょ", "しゃ", "しゅ", "しょ", "ちゃ", "ちゅ", "ちょ", "にゃ",
    "にゅ", "にょ", "ひゃ", "ひゅ", "ひょ", "みゃ", "みゅ", "みょ", "りゃ", "りゅ",
    "りょ", "ぎゃ", "ぎゅ", "ぎょ", "じゃ", "じゅ", "じょ", "ぢゃ", "ぢゅ", "ぢょ",
    "びゃ", "びゅ", "びょ", "とぅ", "てゅ", "てぃ", "どぅ", "でゅ", "うぃ", "うぇ",
    "うぉ", "ふぁ", "ずぃ", "でぃ", "みぇ", "ふぃ", "ふゅ", "ふぇ", "ふぉ", "ひぇ",
    "にぇ", "ちぇ", "つぃ", "しぇ", "すぃ", "ぴゃ", "ぴゅ", "ぴょ", "ぴぇ", "びぇ",
    "じぇ", "き゜ゃ", "き゜ゅ", "き゜ょ", "き゜ぇ",
};

// The tables in Shift-JIS, built once.
struct SjisTables {
  // Keyed by the Shift-JIS kana, so SplitSyllables can look up a piece of a converted lyric
  // directly.
  std::unordered_map<std::string, SyllableUnit> units;  // kana -> first entry
  // Searched linearly for every double-byte position in SplitSyllables.
  std::vector<std::string> twoCharacter;                // first four bytes of each
  std::string longVowel = Utf8ToSjis("ー");

  // Runs once, inside Tables(), and converts every row and syllable to Shift-JIS.
  SjisTables() {
    for (const KanaPhoneme& row : kKanaPhonemes) {
      SyllableUnit unit;
      unit.kana = Utf8ToSjis(row.kana);
      unit.phoneme = row.phoneme;
      unit.consonant = kWithConsonant;
      // The consonant value is 0 only when the row's kana equals one of the vowel-only kana. Every
      // other row, including the small ゃ ゅ ょ, gets 64.
      for (const char* vowel : kVowelOnlyKana) {
        if (std::string_view(row.kana) == vowel) unit.consonant = kVowelOnly;
      }
      units.emplace(unit.kana, unit);  // keeps the first of equal kana
    }
    for (const char* syllable : kTwoCharacterSyllables) {
      // Each syllable is cut to its first two double-byte characters, so that SplitSyllables can
      // compare it with exactly four bytes of text.
      twoCharacter.push_back(Utf8ToSjis(syllable).substr(0, 4));
    }
  }
};

const SjisTables& Tables() {
  // A function-local static: the tables are built on the first call only, and C++ makes that first
  // construction happen once even with several threads.
  static const SjisTables tables;
  return tables;
}

}  // namespace

std::span<const KanaPhoneme> KanaPhonemeTable() { return kKanaPhonemes; }
std::span<const char* const> TwoCharacterSyllables() { return kTwoCharacterSyllables; }

std::string KatakanaToHiragana(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size();) {
    const auto lead = static_cast<uint8_t>(out[i]);
    // A single-byte character, or a lead byte in the last position, is passed over unchanged.
    if (!IsSjisLeadByte(lead) || i + 1 >= out.size()) {
      ++i;
      continue;
    }
    const auto trail = static_cast<uint8_t>(out[i + 1]);
    // ァ (83 40) .. ン (83 93); 83 7F is unused. ヮ 83 8E, ヰ 83 90, ヱ 83 91 stay.
    if (lead == 0x83 && trail >= 0x40 && trail <= 0x93 && trail != 0x7F && trail != 0x8E &&
        trail != 0x90 && trail != 0x91) {
      // The 0x7F gap is closed before adding to ぁ. Example: trail 0x80 gives place 0x80 − 0x40 − 1
      // = 0x3F, and 0x829F + 0x3F = 0x82DE, which is written back as bytes 82 DE.
      const int place = trail - 0x40 - (trail > 0x7F ? 1 : 0);
      const int hiragana = 0x829F + place;  // ぁ is 82 9F
      out[i] = static_cast<char>(hiragana >> 8);
      out[i + 1] = static_cast<char>(hiragana & 0xFF);
    }
    i += 2;
  }
  return out;
}

std::vector<SyllableUnit> SplitSyllables(std::string_view input, bool wholeText) {
  const SjisTables& tables = Tables();
  // Conversion comes first so katakana lyrics find the hiragana table entries. The long-vowel mark
  // is outside the converted range and arrives unchanged.
  const std::string text = KatakanaToHiragana(input);
  std::vector<SyllableUnit> units;
  for (size_t i = 0; i < text.size();) {
    size_t size = 1;
    if (IsSjisLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size()) {
      size = 2;
      // Four bytes are tried only when a full second character could follow. A match makes the
      // kana and its small kana one unit, for example a kana followed by ゃ.
      if (i + 4 <= text.size()) {
        const std::string_view four(text.data() + i, 4);
        for (const std::string& syllable : tables.twoCharacter) {
          if (four == syllable) {
            size = 4;
            break;
          }
        }
      }
    } else if (wholeText) {
      // With wholeText, the first single byte takes the rest of the text as one unit. For example
      // "aいう" is one unit that is not in the table, so it gets phoneme "a" and consonant 64.
      size = text.size() - i;
    }
    std::string kana = text.substr(i, size);
    i += size;
    // Long-vowel marks and "^" produce no unit, so they never take a syllable of their own.
    if (kana == tables.longVowel || kana == "^") continue;
    auto found = tables.units.find(kana);
    if (found != tables.units.end()) {
      units.push_back(found->second);
    } else {
      // Unknown pieces keep their text but take phoneme "a" and consonant value 64 from
      // SyllableUnit's defaults.
      SyllableUnit unit;
      unit.kana = std::move(kana);
      units.push_back(std::move(unit));
    }
  }
  return units;
}

}  // namespace vmp
