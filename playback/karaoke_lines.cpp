#include "playback/karaoke_lines.h"

#include <algorithm>
#include <cmath>

#include "midi/midi_track.h"
#include "platform/sjis.h"
#include "playback/sequencer.h"
#include "song/song_data.h"

namespace vmp {
namespace {

// Code points of a UTF-8 text (the texts here are valid: they come from Shift-JIS).
std::u32string Decode(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    const size_t n = DecodeUtf8(utf8.substr(i), c);
    out.push_back(n > 0 ? c : U'\uFFFD');
    i += std::max<size_t>(n, 1);
  }
  return out;
}

std::string Encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsKanji(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || c == 0x3005; }

// Katakana compare as hiragana.
char32_t Folded(char32_t c) { return c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c; }

}  // namespace

int CKaraokeLyrics::TicksPerBeat() const { return kPlaybackDivision; }

void CKaraokeLyrics::Build(const CSongData& song, const CMidiTrack* lyricTrack, int division) {
  syllables_.clear();
  lines_.clear();
  beatsPerBar_ = std::max<int>(song.beatsPerBar, 1);
  const std::vector<LyricSyllable> words = LyricLines(song, kPlaybackDivision);
  // The karaoke timing's ticks (a swung beat places its second half later than the grid).
  std::vector<int64_t> metaTicks;
  if (lyricTrack && division > 0) metaTicks = lyricTrack->MetaTicks(meta::kLyric);
  const bool timedByFile = metaTicks.size() == words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    KaraokeSyllable s;
    s.parts = SplitReadings(words[i].text);
    s.startTick = timedByFile ? metaTicks[i] * kPlaybackDivision / division : words[i].tick;
    s.endTick = s.startTick + words[i].sungTicks;
    syllables_.push_back(std::move(s));
  }
  for (size_t i = 0; i + 1 < syllables_.size(); ++i) {
    syllables_[i].endTick = std::max(std::min(syllables_[i].endTick, syllables_[i + 1].startTick),
                                     syllables_[i].startTick);
  }

  const int64_t beat = kPlaybackDivision, bar = beat * beatsPerBar_;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && words[i].start == LyricBreak::None) {
      ++lines_.back().count;
      lines_.back().endTick = syllables_[i].endTick;
      continue;
    }
    KaraokeLine line;
    line.first = int(i);
    line.count = 1;
    line.startTick = syllables_[i].startTick;
    line.endTick = syllables_[i].endTick;
    line.opensPage = words[i].start == LyricBreak::Paragraph;
    lines_.push_back(line);
  }
  for (size_t k = 0; k < lines_.size(); ++k) {
    KaraokeLine& line = lines_[k];
    const int64_t gap = k == 0 ? line.startTick : line.startTick - lines_[k - 1].endTick;
    line.countdown = k == 0 || gap >= CountdownBeats() * beat;
    if (k == 0) {
      // The title keeps at least the first half of the introduction.
      line.showTick = line.startTick - std::min(2 * bar, line.startTick / 2);
    } else {
      line.showTick = std::max(lines_[k - 1].endTick + bar, line.startTick - 2 * bar);
    }
  }
}

void CKaraokeLyrics::SetReading(int syllable, const std::string& kana) {
  if (syllable < 0 || syllable >= int(syllables_.size()) || kana.empty()) return;
  KaraokeSyllable& s = syllables_[size_t(syllable)];
  // A reading the song gives in brackets stands.
  std::string shown;
  for (const RubyPart& part : s.parts) {
    if (!part.reading.empty()) return;
    shown += part.base;
  }
  const std::u32string text = Decode(SjisToUtf8(shown));
  const std::u32string reading = Decode(SjisToUtf8(kana));
  if (std::none_of(text.begin(), text.end(), IsKanji)) return;
  // The kana the text and the reading share at their ends are not read again.
  size_t head = 0;
  while (head < text.size() && head < reading.size() && !IsKanji(text[head]) &&
         Folded(text[head]) == Folded(reading[head])) {
    ++head;
  }
  size_t tail = 0;
  while (tail < text.size() - head && tail < reading.size() - head &&
         !IsKanji(text[text.size() - 1 - tail]) &&
         Folded(text[text.size() - 1 - tail]) == Folded(reading[reading.size() - 1 - tail])) {
    ++tail;
  }
  const std::u32string middle = text.substr(head, text.size() - head - tail);
  const std::u32string read = reading.substr(head, reading.size() - head - tail);
  if (middle.empty() || read.empty()) return;
  std::vector<RubyPart> parts;
  if (head > 0) parts.push_back({Utf8ToSjis(Encode(text.substr(0, head))), {}});
  parts.push_back({Utf8ToSjis(Encode(middle)), Utf8ToSjis(Encode(read))});
  if (tail > 0) parts.push_back({Utf8ToSjis(Encode(text.substr(text.size() - tail))), {}});
  s.parts = std::move(parts);
}

double CKaraokeLyrics::Sung(int syllable, double tick) const {
  if (syllable < 0 || syllable >= int(syllables_.size())) return 0;
  const KaraokeSyllable& s = syllables_[size_t(syllable)];
  if (tick <= double(s.startTick)) return 0;
  if (tick >= double(s.endTick)) return 1;
  return (tick - double(s.startTick)) / double(s.endTick - s.startTick);
}

CKaraokeLyrics::Screen CKaraokeLyrics::At(double tick) const {
  Screen screen;
  if (lines_.empty()) return screen;
  const double beat = kPlaybackDivision, bar = beat * beatsPerBar_;
  // The line being sung, or the last one begun.
  int current = -1;
  while (current + 1 < int(lines_.size()) && double(lines_[size_t(current + 1)].startTick) <= tick) ++current;
  const int next = current + 1;
  const bool hasNext = next < int(lines_.size());
  // A line's place: the upper one when it is an even number of lines into its page.
  auto show = [&](int line) {
    if (line < 0 || line >= int(lines_.size())) return;
    int opener = line;
    while (opener > 0 && !lines_[size_t(opener)].opensPage) --opener;
    screen.lines[(line - opener) % 2] = line;
  };
  auto showPage = [&](int opener) {
    screen.title = false;
    show(opener);
    if (opener + 1 < int(lines_.size()) && !lines_[size_t(opener + 1)].opensPage) show(opener + 1);
  };

  if (current < 0) {
    if (tick < double(lines_[0].showTick)) return screen;  // the title
    showPage(0);
  } else if (!hasNext) {
    if (tick >= double(lines_[size_t(current)].endTick) + 2 * bar) return screen;  // the title again
    screen.title = false;
    show(current);
  } else if (lines_[size_t(next)].opensPage) {
    screen.title = false;
    if (tick >= double(lines_[size_t(next)].showTick)) {
      showPage(next);
    } else if (tick < double(lines_[size_t(current)].endTick) + bar) {
      show(current);
    }
  } else {
    screen.title = false;
    show(current);
    show(next);
  }
  // The countdown into the next line, while it is on screen.
  if (hasNext && lines_[size_t(next)].countdown &&
      (screen.lines[0] == next || screen.lines[1] == next)) {
    const double left = double(lines_[size_t(next)].startTick) - tick;
    if (left > 0 && left <= CountdownBeats() * beat) {
      screen.countdownLine = next;
      screen.countdownBeats = int(std::ceil(left / beat));
    }
  }
  return screen;
}

}  // namespace vmp
