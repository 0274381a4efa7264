// The reading steps that rewrite the lyric syllables of a karaoke file in place, so that
// every syllable reaches the phoneme table in kana: blanks and layout characters removed,
// digits spelled out, kanji words from the user's dictionary ("kanji.csv"), long vowels
// and the small tsu turned into vowels, readings from the input-method stand-in, Latin
// words from the second dictionary ("english.csv"). Texts are Shift-JIS.
//
// The karaoke file's main track is in the note form, its lyric track in the raw form.
// Not thread-safe: the singing thread runs the steps while nothing else uses the file.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vmp {

class CXfKaraokeFile;
class CMidiTrack;
class CMidiEvent;

inline constexpr const char* kKanjiDictionaryName = "kanji.csv";
inline constexpr const char* kEnglishDictionaryName = "english.csv";
// Candidates of one group at most; collecting the last one sounds the beep.
inline constexpr int kMaxCandidates = 512;
// Bytes of a candidate's key or reading, terminator included.
inline constexpr int kCandidateBytes = 64;
// Bytes of a rebuilt lyric text.
inline constexpr int kLyricTextBytes = 2048;
// The candidate-limit beep.
inline constexpr int kBeepHz = 1000;
inline constexpr int kBeepMs = 1000;

// Shown once per conversion when the reading engine cannot be opened; the lyrics are then
// sung as they stand.
inline constexpr const char* kNoReadingEngineMessage =
    "読みの辞書が開けないため、歌詞の読みを変換せずに歌います。";

// The lyric text of an event (its payload up to the first zero byte).
std::string LyricText(const CMidiEvent& event);
// Sets the text and its length; an empty text is stored as one zero byte of length 1.
void SetLyricText(CMidiEvent& event, std::string_view text);

struct KanjiCandidate {
  std::string key;
  std::string reading;
};

// The loaded "kanji.csv": word as written, reading.
class CKanjiToKana {
 public:
  explicit CKanjiToKana(const std::string& path);
  // Rows given directly (tests).
  explicit CKanjiToKana(std::vector<KanjiCandidate> rows);
  // The candidates whose key starts with the text's first character (a double-byte one),
  // in priority order (the later a line, the higher), at most 512; `longestKey` receives
  // the longest key of the group in bytes.
  std::vector<KanjiCandidate> FindCandidates(std::string_view text, int& longestKey) const;

 private:
  void IndexGroups();

  std::vector<KanjiCandidate> rows_;
  // First character (two bytes) -> the last line whose key starts with it: the line a
  // backward search from the table's end finds first.
  std::unordered_map<std::string, int> lastOfGroup_;
};

// The loaded "english.csv": Latin word in lower case, reading.
class CEnglishToKana {
 public:
  explicit CEnglishToKana(const std::string& path);
  explicit CEnglishToKana(std::vector<KanjiCandidate> rows) : rows_(std::move(rows)) {}
  // Every run of ASCII letters replaced by the reading of its lower-cased form (the last
  // equal line wins); a word without a line stays as written.
  std::string WordsToKana(std::string_view text) const;

 private:
  std::vector<KanjiCandidate> rows_;
};

// The lyric that starts exactly at `tick`: text, event index (-1: none) and phrase end.
struct LyricAt {
  std::string text;
  int index = -1;
  bool phraseEnd = false;
};
LyricAt LyricAtTick(const CMidiTrack& lyricTrack, long long tick);

// The absolute tick of every event of a track, for walks that look up many ticks: with
// them LyricAtTick starts at the first event of the tick instead of the track's start.
// Valid while no event is inserted, removed or moved.
class CTrackTimes {
 public:
  explicit CTrackTimes(const CMidiTrack& track);
  // The index of the first event at `tick` or later (the event count when none).
  int FirstAtOrAfter(long long tick) const;
  long long TimeOf(int index) const { return times_[static_cast<size_t>(index)]; }

 private:
  std::vector<long long> times_;
  bool ordered_ = true;
};
LyricAt LyricAtTick(const CMidiTrack& lyricTrack, long long tick, const CTrackTimes& times);

// Deletes the single byte (0: none) and the double-byte character (empty: none) from
// every lyric text.
void RemoveCharacters(CXfKaraokeFile& file, char byte, std::string_view doubleByte);
void SpellOutDigits(CXfKaraokeFile& file);
// Applies "kanji.csv" of the program folder; leaves the singing channel monophonic.
void ApplyKanjiDictionary(CXfKaraokeFile& file, int singingChannel, const std::string& programFolder);
// The same with a dictionary already loaded.
void ApplyKanjiDictionary(CXfKaraokeFile& file, int singingChannel, const CKanjiToKana& dictionary);
void ExpandLongVowels(CXfKaraokeFile& file);
// Replaces every non-empty lyric by its reading. When the engine cannot be opened the
// texts stay as they are and kNoReadingEngineMessage is shown; false then.
bool ApplyImeReadings(CXfKaraokeFile& file);
void ApplyEnglishWords(CXfKaraokeFile& file, const std::string& programFolder);

// The vowel kana ("あ" .. "お", or "ん") of a Shift-JIS character.
std::string VowelOf(std::string_view character);

}  // namespace vmp
