/*
 * Turns the lyric events of an XF karaoke file into kana readings through separate steps: removing
 * characters, spelling out digits, writing kanji readings from a dictionary aligned to the notes
 * of the singing channel, expanding small tsu and long-vowel marks into vowels, MeCab readings and
 * English words from a word list. Each step walks the lyric events with ForEachLyric, reads them
 * with LyricText and writes them back with SetLyricText. LyricAtTick finds the lyric under a note,
 * optionally through a CTrackTimes index of absolute times. All texts are Shift-JIS, and the Texts
 * singleton holds the forms they are compared with.
 */
#include "voice/lyric_reading.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "common/services.h"
#include "library/list_file.h"
#include "midi/karaoke_file.h"
#include "midi/midi_track.h"
#include "midi/track_transforms.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "voice/ime_language.h"
#include "voice/kana_phoneme.h"

namespace vmp {
namespace {

bool IsLyric(const CMidiEvent& e) { return e.IsMeta(meta::kLyric); }

// Length of the character at pos: 2 for a complete double-byte character, else 1.
size_t CharSize(std::string_view text, size_t pos) {
  // A lead byte in the last position counts as one byte, so a cut text never yields a two-byte
  // read past its end.
  return IsSjisLeadByte(static_cast<uint8_t>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

std::vector<std::string> SplitChars(std::string_view text) {
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size();) {
    const size_t size = CharSize(text, i);
    chars.emplace_back(text.substr(i, size));
    i += size;
  }
  return chars;
}

// True when any character is single-byte, including a dangling lead byte. An empty text gives
// false.
bool HoldsSingleByte(std::string_view text) {
  for (size_t i = 0; i < text.size(); i += CharSize(text, i)) {
    if (CharSize(text, i) == 1) return true;
  }
  return false;
}

// Shift-JIS texts the steps compare with, converted once.
struct Texts {
  std::string fullBlank = Utf8ToSjis("　");
  std::string intro = Utf8ToSjis("イントロ");
  std::string ending = Utf8ToSjis("エンディング");
  std::string smallTsu = Utf8ToSjis("っ");
  std::string smallTsuKatakana = Utf8ToSjis("ッ");
  std::string longVowel = Utf8ToSjis("ー");
  std::string tsu = Utf8ToSjis("つ");
  // One reading per digit, used character by character: "12" becomes "いちに", with no place values.
  std::string digits[10];
  std::unordered_map<std::string, std::string> vowels;

  Texts() {
    const char* readings[10] = {"ぜろ", "いち", "に", "さん", "し", "ご", "ろく", "なな", "はち", "く"};
    for (int d = 0; d < 10; ++d) digits[d] = Utf8ToSjis(readings[d]);
    // Each row gives the vowel of its characters.
    const struct {
      const char* characters;
      const char* vowel;
    } rows[] = {
        {"あかがさざただなはばぱまらぁ", "あ"}, {"いきぎしじちぢにひびぴみりぃ", "い"},
        {"うくぐすずつづぬふぶぷむるぅっ", "う"}, {"えけげせぜてでねへべぺめれぇ", "え"},
        {"おこごそぞとどのほぼぽもろぉ", "お"}, {"やゃわ", "あ"}, {"ゆゅ", "う"},
        {"よょを", "お"},                       {"ん", "ん"},
    };
    for (const auto& row : rows) {
      const std::string vowel = Utf8ToSjis(row.vowel);
      // emplace keeps the first vowel given to a character. The rows map each kana, small kana and
      // っ to the vowel that a following long mark repeats.
      for (const std::string& c : SplitChars(Utf8ToSjis(row.characters))) vowels.emplace(c, vowel);
    }
  }
};

const Texts& T() {
  static const Texts texts;
  return texts;
}

// Rewrites every lyric event of the file with `rewrite` (empty texts included).
template <typename Rewrite>
void ForEachLyric(CXfKaraokeFile& file, Rewrite rewrite) {
  CMidiTrack* lyrics = file.LyricTrack();
  if (!lyrics) return;
  for (int i = 0; i < lyrics->EventCount(); ++i) {
    CMidiEvent& e = lyrics->Event(i);
    if (IsLyric(e)) rewrite(e);
  }
}

// Reads two comma-separated columns per row (key, reading). Both are cut to kCandidateBytes − 1
// bytes without splitting a character.
std::vector<KanjiCandidate> LoadPairs(const std::string& path) {
  CListFile list(path, 2, ',');
  std::vector<KanjiCandidate> rows;
  rows.reserve(static_cast<size_t>(list.RowCount()));
  for (int r = 0; r < list.RowCount(); ++r) {
    rows.push_back({CutSjis(list.Cell(r, 0), kCandidateBytes - 1),
                    CutSjis(list.Cell(r, 1), kCandidateBytes - 1)});
  }
  return rows;
}

// Writes the reading over the key's characters in the events that hold them. Characters
// that key and reading share at their start and end stay; the first remaining character
// receives the surplus kana.
void DistributeReading(CMidiTrack& lyrics, const KanjiCandidate& candidate,
                       const std::vector<int>& events) {
  if (candidate.reading.empty()) {
    ShowMessage("KanjiToKanaFunc");
    return;
  }
  const std::string& key = candidate.key;
  // A key ending in a dangling lead byte is reported and left alone.
  if (!key.empty() && IsSjisLeadByte(static_cast<uint8_t>(key.back())) &&
      SplitChars(key).back().size() == 1) {
    ShowMessage("KanjiToKanaFunc 3");
    return;
  }
  // Keys holding any single-byte character are refused, because places are matched character by
  // character against double-byte lyric text.
  if (HoldsSingleByte(key)) {
    ShowMessage("KanjiToKanaFunc 2");
    return;
  }
  // Where each character of the key lies: event and byte offset.
  struct Place {
    int event;
    size_t offset;
  };
  // Each character of the key is mapped to the event and byte offset where it lies, following the
  // given events in order until the key's length is covered.
  std::vector<Place> places;
  size_t covered = 0;
  for (int index : events) {
    const std::string text = LyricText(lyrics.Event(index));
    for (size_t pos = 0; pos < text.size() && covered < key.size();) {
      const size_t size = CharSize(text, pos);
      // A lyric character that straddles the end of the key means the key does not align with the
      // events, so nothing is written.
      if (covered + size > key.size()) {
        ShowMessage("GetLyricWord");
        return;
      }
      places.push_back({index, pos});
      covered += size;
      pos += size;
    }
    if (covered >= key.size()) break;
  }
  const std::vector<std::string> keyChars = SplitChars(key);
  const std::vector<std::string> kana = SplitChars(candidate.reading);
  // If the events end before the whole key is covered, the counts differ and nothing is changed.
  if (places.size() != keyChars.size()) return;
  const size_t m = keyChars.size();
  const size_t k = kana.size();
  size_t head = 0;
  while (head < m && head < k && keyChars[head] == kana[head]) ++head;
  size_t tail = 0;
  while (tail < m - head && tail < k - head && keyChars[m - 1 - tail] == kana[k - 1 - tail]) ++tail;
  const size_t keyLeft = m - head - tail;
  const size_t kanaLeft = k - head - tail;
  // When key and reading match entirely, there is nothing to rewrite.
  if (keyLeft == 0) return;
  std::vector<std::string> replacement(m);
  size_t next = head;
  // Example: three remaining key characters and one remaining kana. The first character gets the
  // kana and the other two become empty.
  if (kanaLeft < keyLeft) {
    // Fewer kana than characters: one kana each while they last, the rest become empty.
    ShowMessage("word_first_assign_len");
    for (size_t c = head; c < head + keyLeft; ++c) {
      if (next < head + kanaLeft) replacement[c] = kana[next++];
    }
  } else {
    for (size_t c = head; c < head + keyLeft; ++c) {
      // The first remaining character absorbs the surplus. Example: key "帰る" and reading "かえる"
      // give head 0 and tail 1 (る), so keyLeft 1 and kanaLeft 2, and the first character becomes
      // "かえ".
      const size_t count = c == head ? kanaLeft - keyLeft + 1 : 1;
      for (size_t n = 0; n < count; ++n) replacement[c] += kana[next++];
    }
  }
  // Rebuild each event that holds a replaced character.
  for (size_t c = head; c < head + keyLeft;) {
    const int index = places[c].event;
    CMidiEvent& event = lyrics.Event(index);
    const std::string text = LyricText(event);
    std::string rebuilt;
    size_t pos = 0;
    // Consecutive places in the same event are rebuilt together. Offsets rise within an event, so
    // the text between replaced characters, and the shared head and tail, are copied unchanged.
    for (; c < head + keyLeft && places[c].event == index; ++c) {
      rebuilt.append(text, pos, places[c].offset - pos);
      rebuilt += replacement[c];
      pos = places[c].offset + keyChars[c].size();
    }
    rebuilt.append(text, pos, std::string::npos);
    SetLyricText(event, CutSjis(rebuilt, kLyricTextBytes));
  }
}

}  // namespace

std::string LyricText(const CMidiEvent& event) { return std::string(event.PayloadText()); }

// An empty text is stored as one zero byte rather than as no data.
void SetLyricText(CMidiEvent& event, std::string_view text) {
  if (text.empty()) {
    const uint8_t zero = 0;
    event.SetData(&zero, 1);
    return;
  }
  event.SetData(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
}

// ---- Dictionaries ----

CKanjiToKana::CKanjiToKana(const std::string& path) : rows_(LoadPairs(path)) { IndexGroups(); }

CKanjiToKana::CKanjiToKana(std::vector<KanjiCandidate> rows) : rows_(std::move(rows)) { IndexGroups(); }

// Maps the first two bytes of each key to the last row with that prefix. Keys shorter than two
// bytes are not indexed.
void CKanjiToKana::IndexGroups() {
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].key.size() >= 2) lastOfGroup_[rows_[r].key.substr(0, 2)] = static_cast<int>(r);
  }
}

// Walks backward from the last row of the group for as long as rows share the first character. A
// group is found only as far as its rows lie together in the file. Candidates come out in reverse
// file order, at most kMaxCandidates of them, with one beep when the limit is reached. longestKey
// still spans the whole group. A text starting with a single-byte character gets none.
std::vector<KanjiCandidate> CKanjiToKana::FindCandidates(std::string_view text, int& longestKey) const {
  longestKey = 0;
  std::vector<KanjiCandidate> out;
  if (text.empty() || CharSize(text, 0) != 2) return out;
  const std::string_view first = text.substr(0, 2);
  auto inGroup = [&first](const KanjiCandidate& row) { return row.key.starts_with(first); };
  const auto last = lastOfGroup_.find(std::string(first));
  if (last == lastOfGroup_.end()) return out;
  int r = last->second;
  bool full = false;
  for (; r >= 0 && inGroup(rows_[static_cast<size_t>(r)]); --r) {
    const KanjiCandidate& row = rows_[static_cast<size_t>(r)];
    longestKey = std::max(longestKey, static_cast<int>(row.key.size()));
    if (full) continue;
    out.push_back(row);
    if (static_cast<int>(out.size()) == kMaxCandidates) {
      Sink().Beep(kBeepHz, kBeepMs);
      full = true;
    }
  }
  return out;
}

CEnglishToKana::CEnglishToKana(const std::string& path) : rows_(LoadPairs(path)) {}

// Each run of ASCII letters is lowered and compared with the keys exactly, so only lowercase keys
// can match. The last matching row wins. An unmatched word stays as written, in its original case,
// and all other characters pass through unchanged.
std::string CEnglishToKana::WordsToKana(std::string_view text) const {
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t size = CharSize(text, i);
    if (size == 2 || !isLetter(text[i])) {
      out.append(text.substr(i, size));
      i += size;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isLetter(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    std::string lowered(word);
    LettersToLower(lowered);
    const KanjiCandidate* match = nullptr;
    for (const KanjiCandidate& row : rows_) {
      if (row.key == lowered) match = &row;
    }
    out += match ? std::string_view(match->reading) : word;
    i = end;
  }
  return CutSjis(out, kLyricTextBytes);
}

// ---- Lyric at a tick ----

CTrackTimes::CTrackTimes(const CMidiTrack& track) {
  // Absolute times are the running sum of deltas. Any decrease marks the track as unordered.
  times_.reserve(static_cast<size_t>(track.EventCount()));
  long long time = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    time += track.Event(i).delta;
    if (!times_.empty() && time < times_.back()) ordered_ = false;
    times_.push_back(time);
  }
}

int CTrackTimes::FirstAtOrAfter(long long tick) const {
  // Deltas may be negative in a damaged file: then the walk from the start decides.
  if (!ordered_) return 0;
  // An ordered track allows a binary search for the first event whose time is at least tick.
  return static_cast<int>(std::lower_bound(times_.begin(), times_.end(), tick) - times_.begin());
}

namespace {

// Walks from event `first` with `timeBefore` as the time just before it, and looks only at lyrics
// at exactly `tick`. A leading '<' or '>' is removed. index is the first non-empty lyric. Intro
// and ending markers are passed over. "/" sets phraseEnd and is passed over. The first other lyric
// ends the search.
LyricAt LyricAtTickFrom(const CMidiTrack& lyricTrack, long long tick, int first, long long timeBefore) {
  const Texts& t = T();
  LyricAt result;
  bool found = false;
  std::string last;
  long long time = timeBefore;
  for (int i = first; i < lyricTrack.EventCount(); ++i) {
    const CMidiEvent& e = lyricTrack.Event(i);
    time += e.delta;
    if (time > tick) break;
    if (time < tick || !IsLyric(e)) continue;
    found = true;
    std::string candidate = LyricText(e);
    if (!candidate.empty()) {
      if (candidate[0] == '<' || candidate[0] == '>') candidate.erase(0, 1);
      if (result.index < 0) result.index = i;
    }
    last = candidate;
    if (candidate == t.intro || candidate == t.ending) continue;
    if (candidate == "/") {
      result.phraseEnd = true;
      continue;
    }
    break;
  }
  // When only markers or "/" stand at the tick, no text is returned. Otherwise half-width and
  // full-width blanks are removed from the chosen lyric.
  if (!found || last == "/" || last == t.intro || last == t.ending) return result;
  std::string text;
  for (size_t i = 0; i < last.size();) {
    const size_t size = CharSize(last, i);
    const std::string_view c(last.data() + i, size);
    if (c != " " && c != t.fullBlank) text.append(c);
    i += size;
  }
  result.text = std::move(text);
  return result;
}

}  // namespace

LyricAt LyricAtTick(const CMidiTrack& lyricTrack, long long tick) {
  return LyricAtTickFrom(lyricTrack, tick, 0, 0);
}

LyricAt LyricAtTick(const CMidiTrack& lyricTrack, long long tick, const CTrackTimes& times) {
  const int first = times.FirstAtOrAfter(tick);
  // The search starts at the indexed event, with the absolute time of the event before it. For an
  // unordered track, first is 0 and the walk starts from time 0.
  return LyricAtTickFrom(lyricTrack, tick, first, first > 0 ? times.TimeOf(first - 1) : 0);
}

// ---- Steps ----

void RemoveCharacters(CXfKaraokeFile& file, char byte, std::string_view doubleByte) {
  ForEachLyric(file, [&](CMidiEvent& e) {
    const std::string text = LyricText(e);
    std::string kept;
    for (size_t i = 0; i < text.size();) {
      const size_t size = CharSize(text, i);
      const std::string_view c(text.data() + i, size);
      // A zero byte or an empty double-byte string turns off that half of the removal.
      const bool drop = size == 1 ? (byte != 0 && c[0] == byte) : (!doubleByte.empty() && c == doubleByte);
      if (!drop) kept.append(c);
      i += size;
    }
    // An empty text is written back too, so it is stored as SetLyricText's one zero byte.
    if (kept != text || text.empty()) SetLyricText(e, kept);
  });
}

void SpellOutDigits(CXfKaraokeFile& file) {
  const Texts& t = T();
  ForEachLyric(file, [&](CMidiEvent& e) {
    const std::string text = LyricText(e);
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < text.size();) {
      const size_t size = CharSize(text, i);
      const auto b0 = static_cast<uint8_t>(text[i]);
      int digit = -1;
      if (size == 1 && b0 >= '0' && b0 <= '9') digit = b0 - '0';
      const auto b1 = size == 2 ? static_cast<uint8_t>(text[i + 1]) : 0;
      if (size == 2 && b0 == 0x82 && b1 >= 0x4F && b1 <= 0x58) digit = b1 - 0x4F;  // ０..９
      if (digit >= 0) {
        out += t.digits[digit];
        changed = true;
      } else {
        out.append(text, i, size);
      }
      i += size;
    }
    if (changed) SetLyricText(e, CutSjis(out, kLyricTextBytes));
  });
}

void ApplyKanjiDictionary(CXfKaraokeFile& file, int singingChannel, const std::string& programFolder) {
  const CKanjiToKana dictionary(JoinPath(programFolder, kKanjiDictionaryName));
  ApplyKanjiDictionary(file, singingChannel, dictionary);
}

void ApplyKanjiDictionary(CXfKaraokeFile& file, int singingChannel, const CKanjiToKana& dictionary) {
  CMidiTrack* main = file.Track();
  CMidiTrack* lyrics = file.LyricTrack();
  if (!main) return;
  // The singing channel is made monophonic before any lyric is read, even when the file has no
  // lyric track.
  MakeMonophonic(*main, singingChannel);
  if (!lyrics) return;
  // Readings are written in place: the lyric events keep their times.
  const CTrackTimes times(*lyrics);
  // Readings change only texts, so the time index built once stays valid while later notes see the
  // rewritten lyrics.
  long long tick = 0;
  for (int i = 0; i < main->EventCount(); ++i) {
    const CMidiEvent& note = main->Event(i);
    tick += note.delta;
    if (note.kind != EventKind::NoteWithDuration || note.channel != singingChannel) continue;
    const LyricAt lyric = LyricAtTick(*lyrics, tick, times);
    if (lyric.index < 0 || lyric.text.empty()) continue;
    int longest = 0;
    const std::vector<KanjiCandidate> candidates = dictionary.FindCandidates(lyric.text, longest);
    if (candidates.empty()) continue;
    // The text under the note's lyric and the lyrics after it, up to the longest key.
    std::string gathered;
    std::vector<int> used;
    // Lyric texts are gathered from the note's lyric onward until they reach the longest key of
    // the group. An event holding a single-byte character ends the gathering unless it starts with
    // '<'.
    for (int j = lyric.index; j < lyrics->EventCount() && static_cast<int>(gathered.size()) < longest; ++j) {
      const CMidiEvent& e = lyrics->Event(j);
      if (!IsLyric(e)) continue;
      const std::string text = LyricText(e);
      if (HoldsSingleByte(text) && text[0] != '<') break;
      gathered += text;
      used.push_back(j);
    }
    for (const KanjiCandidate& candidate : candidates) {
      // Candidates are tried in FindCandidates' order, and only the first whose key starts the
      // gathered text is applied.
      if (!candidate.key.empty() && gathered.starts_with(candidate.key)) {
        DistributeReading(*lyrics, candidate, used);
        break;
      }
    }
  }
}

std::string VowelOf(std::string_view character) {
  const Texts& t = T();
  auto found = t.vowels.find(std::string(character));
  // Characters not in the table fall back to the vowel stored for あ. For example VowelOf("か")
  // gives "あ".
  return found != t.vowels.end() ? found->second : t.vowels.at(Utf8ToSjis("あ"));
}

void ExpandLongVowels(CXfKaraokeFile& file) {
  const Texts& t = T();
  // The remembered character carries over from one event to the next. Starting with つ makes a mark
  // at the very beginning become "う".
  std::string remembered = t.tsu;
  ForEachLyric(file, [&](CMidiEvent& e) {
    const std::string text = LyricText(e);
    if (text.empty()) return;
    std::string out;
    for (size_t i = 0; i < text.size();) {
      const size_t size = CharSize(text, i);
      const std::string c = text.substr(i, size);
      i += size;
      std::string piece = c;
      if (size == 2) {
        if (c == t.smallTsu || c == t.smallTsuKatakana || c == t.longVowel) {
          piece = VowelOf(remembered);
          // Example: "かー" becomes "かあ", and the vowel is remembered, so a second mark also gives
          // "あ". After a katakana small tsu, hiragana っ is remembered instead, so a following mark
          // gives "う".
          remembered = c == t.smallTsuKatakana ? t.smallTsu : piece;
        } else {
          // Katakana is remembered as hiragana so that VowelOf finds it. Single-byte characters
          // leave the remembered character unchanged.
          remembered = KatakanaToHiragana(c);
        }
      }
      // The text stops before the first character that would pass kLyricTextBytes, so an expansion
      // can drop the end of a lyric.
      if (out.size() + piece.size() > static_cast<size_t>(kLyricTextBytes)) break;
      out += piece;
    }
    if (out != text) SetLyricText(e, out);
  });
}

bool ApplyImeReadings(CXfKaraokeFile& file) {
  CImeLanguage engine;
  // Without an engine, the message is shown and no lyric is changed.
  if (!engine.Open()) {
    ShowMessage(kNoReadingEngineMessage);
    return false;
  }
  ForEachLyric(file, [&](CMidiEvent& e) {
    const std::string text = LyricText(e);
    // Each non-empty lyric is replaced by its whole reading, cut to kLyricTextBytes. Empty lyrics
    // are left as they are.
    if (!text.empty()) SetLyricText(e, engine.GetReading(text, kLyricTextBytes));
  });
  engine.Close();
  return true;
}

void ApplyEnglishWords(CXfKaraokeFile& file, const std::string& programFolder) {
  const CEnglishToKana dictionary(JoinPath(programFolder, kEnglishDictionaryName));
  ForEachLyric(file, [&](CMidiEvent& e) {
    const std::string text = LyricText(e);
    // Empty lyrics are left as they are. Others go through WordsToKana, which keeps non-letters
    // and cuts the result to kLyricTextBytes.
    if (!text.empty()) SetLyricText(e, dictionary.WordsToKana(text));
  });
}

}  // namespace vmp
