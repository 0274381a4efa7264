#include "song/lyric_lines.h"

#include <algorithm>
#include <cstring>

#include "platform/sjis.h"
#include "song/melody_roles.h"
#include "song/song_data.h"

namespace vmp {
namespace {

// Positions are counted in twelfths of a beat while walking: a sixteenth is 3, a triplet
// eighth 2.
constexpr int64_t kUnitsPerBeat = 12;
// A phrase ends on a long note: one held a bar (at least three beats) before the next
// syllable, rests included.
int64_t PhraseEndUnits(int64_t beatsPerBar) {
  return std::max<int64_t>(beatsPerBar <= 4 ? beatsPerBar : 3, 3) * kUnitsPerBeat;
}
// A punctuation mark ends a line once the line holds this many bytes.
constexpr size_t kPunctuationLineBytes = 16;

bool IsLatinLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the last character of a Shift-JIS text starts (0 when it is empty).
size_t LastCharacter(std::string_view sjis) {
  size_t last = 0;
  for (size_t i = 0; i < sjis.size();) {
    last = i;
    i += IsSjisLeadByte(static_cast<unsigned char>(sjis[i])) && i + 1 < sjis.size() ? 2 : 1;
  }
  return last;
}

// The last character of a text is part of a Latin word that may go on (a letter, an
// apostrophe or a hyphen, not a blank).
bool EndsInWord(const std::string& shown) {
  // The last character: a trail byte of a double-byte character can look like a letter.
  const size_t last = LastCharacter(shown);
  if (shown.empty() || last + 1 != shown.size()) return false;
  const unsigned char c = static_cast<unsigned char>(shown[last]);
  return IsLatinLetter(c) || c == '\'' || c == '-';
}

bool StartsInWord(const std::string& shown) {
  return !shown.empty() && IsLatinLetter(static_cast<unsigned char>(shown.front()));
}

// The text ends a phrase with a punctuation mark (Latin or Japanese).
bool EndsWithPunctuation(const std::string& shown) {
  const size_t end = shown.find_last_not_of(' ');
  if (end == std::string::npos) return false;
  if (std::strchr(",.;:!?", shown[end]) != nullptr) return true;
  static const std::string kMarks[] = {Utf8ToSjis("、"), Utf8ToSjis("。"), Utf8ToSjis("！"),
                                       Utf8ToSjis("？"), Utf8ToSjis("，"), Utf8ToSjis("．")};
  const std::string trimmed = shown.substr(0, end + 1);
  for (const std::string& mark : kMarks) {
    if (trimmed.size() >= mark.size() && trimmed.ends_with(mark)) return true;
  }
  return false;
}

struct Timed {
  int64_t start = 0;     // units
  int64_t end = 0;       // where the voice stops holding it
  int64_t lastNote = 0;  // where its last note (its own, or a melisma's) starts
};

// Cuts the syllables [first, last) into lines of at most kLyricLineBytes where it can,
// marking the chosen starts.
void CutLongLine(std::vector<LyricSyllable>& out, const std::vector<Timed>& timed,
                 const std::vector<size_t>& width, const std::vector<bool>& insideWord, size_t first,
                 size_t last) {
  size_t total = 0;
  for (size_t i = first; i < last; ++i) total += width[i];
  if (total <= kLyricLineBytes || last - first < 2) return;
  // The best place: where the melody lingers longest (the time to the next syllable, a rest
  // counting double), not too near either end, then nearest the middle.
  size_t best = 0;
  int64_t bestScore = -1;
  size_t bestBalance = 0;
  for (int pass = 0; pass < 2 && best == 0; ++pass) {
    const size_t margin = pass == 0 ? total / 4 : 0;
    size_t left = 0;
    for (size_t j = first + 1; j < last; ++j) {
      left += width[j - 1];
      if (insideWord[j] || left < margin || total - left < margin) continue;
      const int64_t gap = timed[j].start - timed[j - 1].end;
      const int64_t score = (timed[j].start - timed[j - 1].start) + 2 * std::max<int64_t>(gap, 0);
      const size_t balance = left > total - left ? left - (total - left) : (total - left) - left;
      if (score > bestScore || (score == bestScore && balance < bestBalance)) {
        best = j;
        bestScore = score;
        bestBalance = balance;
      }
    }
  }
  if (best == 0) return;  // one Latin word: it stays whole
  out[best].start = LyricBreak::Line;
  CutLongLine(out, timed, width, insideWord, first, best);
  CutLongLine(out, timed, width, insideWord, best, last);
}

}  // namespace

std::vector<RubyPart> SplitReadings(std::string_view sjis) {
  std::vector<RubyPart> parts;
  std::string plain;  // characters without a reading so far
  for (size_t i = 0; i < sjis.size();) {
    const unsigned char c = static_cast<unsigned char>(sjis[i]);
    const size_t width = IsSjisLeadByte(c) && i + 1 < sjis.size() ? 2 : 1;
    if (width == 1 && c == '[') {
      const size_t close = sjis.find(']', i + 1);
      std::string reading(sjis.substr(i + 1, (close == std::string_view::npos ? sjis.size() : close) - i - 1));
      // The character before the bracket takes the reading.
      std::string base;
      if (!plain.empty()) {
        const size_t lastStart = LastCharacter(plain);
        base = plain.substr(lastStart);
        plain.resize(lastStart);
      }
      if (!plain.empty()) parts.push_back({std::move(plain), {}});
      plain.clear();
      if (!base.empty()) parts.push_back({std::move(base), std::move(reading)});
      i = close == std::string_view::npos ? sjis.size() : close + 1;
      continue;
    }
    if (!(width == 1 && c == ']')) plain.append(sjis.substr(i, width));
    i += width;
  }
  if (!plain.empty()) parts.push_back({std::move(plain), {}});
  return parts;
}

std::string WithoutReadings(std::string_view sjis) {
  std::string out;
  for (const RubyPart& part : SplitReadings(sjis)) out += part.base;
  return out;
}

std::vector<LyricSyllable> LyricLines(const CSongData& song, int ticksPerBeat) {
  std::vector<LyricSyllable> out;
  std::vector<Timed> timed;
  bool voiceOn = false;  // the current syllable is still held
  bool noteOn = false;   // a note sounds (sung or not): a held note continues it
  int64_t pos = 0;
  auto release = [&] {
    if (voiceOn && !timed.empty()) timed.back().end = pos;
    voiceOn = false;
  };
  // Which notes without a syllable carry the one before on (a melisma) and which are the
  // instruments' (the voice rests through them), as the arrangement and the singer decide.
  const CMelodyRoles roles(song);
  const int cells = std::min(song.BeatCount() * 2, CSongData::kMaxCells);
  for (int c = 0; c < cells; ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    const int slots = cell.notes[2] == note_code::kAbsent ? 2 : 3;
    const int64_t length = slots == 2 ? kUnitsPerBeat / 4 : kUnitsPerBeat / 6;
    for (int s = 0; s < slots; ++s, pos += length) {
      const int32_t note = cell.notes[s];
      std::string text = cell.syllables[s][0] != '\0' ? song.PeekSyllable(c, s) : std::string();
      if (note >= 0) {
        noteOn = true;
        if (voiceOn && text.empty()) {
          if (roles.At(c, s) == NoteRole::Melisma) {
            timed.back().lastNote = pos;
          } else {
            release();  // an instrumental fill after the phrase: the voice rests
          }
        }
      } else if (note != note_code::kContinue) {
        release();  // a rest (or an unknown code) silences the voice
        noteOn = false;
      }
      if (!text.empty()) {
        release();
        LyricSyllable syllable;
        syllable.cell = c;
        syllable.slot = s;
        syllable.text = std::move(text);
        out.push_back(std::move(syllable));
        timed.push_back({pos, pos + length, pos});
        voiceOn = noteOn;
      }
    }
  }
  release();

  const int64_t beatsPerBar = std::max<int64_t>(song.beatsPerBar, 1);
  std::vector<size_t> width(out.size());
  std::vector<bool> insideWord(out.size(), false);
  std::vector<std::string> shown(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    shown[i] = WithoutReadings(out[i].text);
    width[i] = shown[i].size();
    if (i > 0) insideWord[i] = EndsInWord(shown[i - 1]) && StartsInWord(shown[i]);
  }
  size_t lineBytes = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    LyricBreak start = LyricBreak::None;
    if (i == 0) {
      start = LyricBreak::Paragraph;
    } else if (!insideWord[i]) {
      const int64_t gap = timed[i].start - timed[i - 1].end;
      const int64_t held = timed[i].start - timed[i - 1].lastNote;
      if (gap >= 2 * beatsPerBar * kUnitsPerBeat) {
        start = LyricBreak::Paragraph;
      } else if (gap >= kUnitsPerBeat || held >= PhraseEndUnits(beatsPerBar) ||
                 (lineBytes >= kPunctuationLineBytes && EndsWithPunctuation(shown[i - 1]))) {
        start = LyricBreak::Line;
      }
    }
    out[i].start = start;
    if (start != LyricBreak::None) lineBytes = 0;
    lineBytes += width[i];
  }
  // Lines too long for a display line are cut where the melody lingers.
  for (size_t first = 0; first < out.size();) {
    size_t last = first + 1;
    while (last < out.size() && out[last].start == LyricBreak::None) ++last;
    CutLongLine(out, timed, width, insideWord, first, last);
    first = last;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].tick = timed[i].start * ticksPerBeat / kUnitsPerBeat;
    out[i].sungTicks = std::max<int64_t>(timed[i].end - timed[i].start, 1) * ticksPerBeat / kUnitsPerBeat;
  }
  return out;
}

}  // namespace vmp
