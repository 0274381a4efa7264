#include "tools/mwdmake/song_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/sjis.h"

namespace vmp {
namespace {

constexpr int kTicksPerQuarter = 480;
constexpr int kCellTicks = kTicksPerQuarter / 2;
constexpr size_t kMaxSyllableBytes = 6;  // the authoring rule: six bytes, three kana

// Chord suffixes the arrangement understands, plus "9" and "m9", which the song reader
// respells as "add9" and "madd9".
constexpr const char* kChordSuffixes[] = {
    "",     "m",    "7", "M7",   "m7", "mM7", "dim",   "sus4", "7sus4", "aug", "augM7", "aug7",
    "dim7", "m7b5", "6", "add9", "m6", "7b5", "madd9", "<b5>", "7<b5>", "9",   "m9",
};

struct Failure {
  int line;
  std::string message;
};

[[noreturn]] void Fail(int line, std::string message) { throw Failure{line, std::move(message)}; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

int ParseInt(std::string_view s, int line, const char* what, int low, int high) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) {
    Fail(line, std::string(what) + " must be a whole number, not \"" + std::string(s) + "\"");
  }
  if (value < low || value > high) {
    Fail(line, std::string(what) + " must be " + std::to_string(low) + ".." + std::to_string(high));
  }
  return value;
}

// UTF-8 to Shift-JIS, refusing characters without a Shift-JIS form and texts too long for
// a field of `maxBytes` bytes.
std::string ToSjis(std::string_view utf8, size_t maxBytes, int line, const char* what) {
  std::string sjis = Utf8ToSjis(utf8);
  if (std::count(sjis.begin(), sjis.end(), '?') != std::count(utf8.begin(), utf8.end(), '?')) {
    Fail(line, std::string(what) + " \"" + std::string(utf8) +
                   "\" has characters without a Shift-JIS form");
  }
  if (sjis.size() > maxBytes) {
    Fail(line, std::string(what) + " \"" + std::string(utf8) + "\" takes " +
                   std::to_string(sjis.size()) + " bytes in Shift-JIS; at most " +
                   std::to_string(maxBytes) + " fit");
  }
  return sjis;
}

void CheckChordName(std::string_view name, int line) {
  if (name == "----" || name == "Skip") return;
  if (name.size() > 7)
    Fail(line, "chord \"" + std::string(name) + "\" is longer than 7 characters");
  if (name.empty() || name[0] < 'A' || name[0] > 'G') {
    Fail(line,
         "chord \"" + std::string(name) + "\" must start with a root A..G (or be ---- or Skip)");
  }
  std::string_view suffix = name.substr(1);
  if (!suffix.empty() && (suffix[0] == '#' || suffix[0] == 'b')) suffix.remove_prefix(1);
  for (const char* known : kChordSuffixes) {
    if (suffix == known) return;
  }
  Fail(line,
       "chord \"" + std::string(name) + "\" has an unknown suffix \"" + std::string(suffix) + "\"");
}

// "C4" is MIDI note 60; an accidental # or b may follow the letter.
std::optional<int> ParsePitch(std::string_view s) {
  static constexpr int kPitchClass[] = {9, 11, 0, 2, 4, 5, 7};  // A..G
  if (s.size() < 2 || s[0] < 'A' || s[0] > 'G') return std::nullopt;
  int pitch = kPitchClass[s[0] - 'A'];
  size_t i = 1;
  if (s[i] == '#')
    ++pitch, ++i;
  else if (s[i] == 'b')
    --pitch, ++i;
  std::string_view octaveText = s.substr(i);
  int octave = 0;
  auto [end, ec] =
      std::from_chars(octaveText.data(), octaveText.data() + octaveText.size(), octave);
  if (octaveText.empty() || ec != std::errc() || end != octaveText.data() + octaveText.size()) {
    return std::nullopt;
  }
  if (octave < -1 || octave > 9) return std::nullopt;
  return (octave + 1) * 12 + pitch;
}

// "4" quarter, "8." dotted eighth, "8t" triplet eighth ... in ticks of 480 a quarter.
int ParseLength(std::string_view s, int line) {
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
  const std::string_view base = s.substr(0, digits);
  int ticks = 0;
  if (base == "1")
    ticks = 1920;
  else if (base == "2")
    ticks = 960;
  else if (base == "4")
    ticks = 480;
  else if (base == "8")
    ticks = 240;
  else if (base == "16")
    ticks = 120;
  else
    Fail(line, "length \"" + std::string(s) + "\" must be 1, 2, 4, 8 or 16 with optional . or t");
  std::string_view rest = s.substr(digits);
  if (rest == ".")
    ticks += ticks / 2;
  else if (rest == "..")
    ticks += ticks / 2 + ticks / 4;
  else if (rest == "t")
    ticks = ticks * 2 / 3;
  else if (!rest.empty())
    Fail(line,
         "length \"" + std::string(s) + "\" has an unknown mark \"" + std::string(rest) + "\"");
  if (ticks % 80 != 0 && ticks % 120 != 0) {
    Fail(line, "length \"" + std::string(s) + "\" does not fit the sixteenth or triplet grid");
  }
  return ticks;
}

struct Event {
  int64_t tick;
  int32_t code;  // MIDI note, or a note code (rest, continuation)
  std::string syllable;
  int line;
};

struct Bar {
  std::vector<std::pair<std::string, std::string>> chords;  // chord 1, chord 2 per beat
  int line = 0;
  int64_t startTick = 0;
  int64_t endTick = 0;
};

class Parser {
 public:
  Parser(CSongData& song, std::optional<SongLayout>& layout) : song_(song), layout_(layout) {}

  void Run(std::string_view text) {
    int lineNo = 0;
    while (!text.empty()) {
      size_t eol = text.find('\n');
      std::string_view line = text.substr(0, eol);
      text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
      ++lineNo;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string_view trimmed = Trim(line);
      if (trimmed.empty() || trimmed[0] == '#') continue;
      if (bars_.empty() && trimmed[0] != '[')
        HeaderLine(trimmed, lineNo);
      else
        BodyLine(trimmed, lineNo);
    }
    FinishBar();
    Build();
  }

 private:
  void HeaderLine(std::string_view line, int n) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      Fail(n, "expected \"name: value\" or a bar starting with [chords]");
    }
    std::string key(Trim(line.substr(0, colon)));
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = Trim(line.substr(colon + 1));
    if (key == "title")
      title_ = ToSjis(value, 63, n, "title");
    else if (key == "composer")
      composer_ = ToSjis(value, 63, n, "composer");
    else if (key == "lyricist")
      lyricist_ = ToSjis(value, 63, n, "lyricist");
    else if (key == "genre")
      genre_ = ParseInt(value, n, "genre", 0, 8);
    else if (key == "style")
      style_ = ParseInt(value, n, "style", 1, 23);
    else if (key == "tempo")
      tempo_ = ParseInt(value, n, "tempo", 40, 240);
    else if (key == "program")
      guide_ = ParseInt(value, n, "program", 0, 127);
    else if (key == "interlude")
      interlude_ = ParseInt(value, n, "interlude", 0, 127);
    else if (key == "main")
      main_ = ParseInt(value, n, "main", 0, 127);
    else if (key == "sub")
      sub_ = ParseInt(value, n, "sub", 0, 127);
    else if (key == "format")
      format_ = ParseInt(value, n, "format", 0, 0x7FFFFFFF);
    else if (key == "key")
      Key(value, n);
    else if (key == "time")
      Time(value, n);
    else if (key == "text") {
      if (!freeText_.empty()) freeText_ += '\n';
      freeText_ += ToSjis(value, 2047, n, "text");
      if (freeText_.size() > 2047) Fail(n, "the free text is longer than 2047 bytes");
    } else if (key == "layout") {
      const int size = ParseInt(value, n, "layout", 0, 0x7FFFFFFF);
      static constexpr SongLayout kAll[] = {SongLayout::Oldest,           SongLayout::ShortChords,
                                            SongLayout::WithHeader,       SongLayout::WithFreeText,
                                            SongLayout::WithChordNumbers, SongLayout::Full};
      auto it = std::find_if(std::begin(kAll), std::end(kAll),
                             [&](SongLayout l) { return int(l) == size; });
      if (it == std::end(kAll)) {
        Fail(n, "layout must be one of 32780, 81932, 90444, 92492, 94540, 121880");
      }
      layout_ = *it;
    } else {
      Fail(n, "unknown header line \"" + key + "\"");
    }
  }

  void Key(std::string_view value, int n) {
    for (int i = 0; i < kKeyCount; ++i) {
      if (value == KeyTable()[size_t(i)].name) {
        key_ = i;
        return;
      }
    }
    Fail(n, "unknown key \"" + std::string(value) + "\" (use C, G, ..., Cb, Am, Em, ..., Abm)");
  }

  void Time(std::string_view value, int n) {
    size_t slash = value.find('/');
    if (slash == std::string_view::npos) Fail(n, "time must look like 3/4");
    beatsPerBar_ = ParseInt(Trim(value.substr(0, slash)), n, "beats per bar", 1, 8);
    denominator_ = ParseInt(Trim(value.substr(slash + 1)), n, "time denominator", 1, 32);
  }

  void BodyLine(std::string_view line, int n) {
    size_t i = 0;
    while (i < line.size()) {
      const char c = line[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '[') {
        size_t close = line.find(']', i);
        if (close == std::string_view::npos) Fail(n, "a [ without ] on the same line");
        StartBar(line.substr(i + 1, close - i - 1), n);
        i = close + 1;
      } else if (c == '"') {
        size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) Fail(n, "a \" without its closing \"");
        Syllable(line.substr(i + 1, close - i - 1), n);
        i = close + 1;
      } else {
        size_t end = i;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) &&
               line[end] != '[') {
          ++end;
        }
        Token(line.substr(i, end - i), n);
        i = end;
      }
    }
  }

  void StartBar(std::string_view chordText, int n) {
    FinishBar();
    Bar bar;
    bar.line = n;
    bar.startTick = tick_;
    std::vector<std::string_view> tokens;
    for (size_t i = 0; i < chordText.size();) {
      while (i < chordText.size() && std::isspace(static_cast<unsigned char>(chordText[i]))) ++i;
      size_t end = i;
      while (end < chordText.size() && !std::isspace(static_cast<unsigned char>(chordText[end])))
        ++end;
      if (end > i) tokens.push_back(chordText.substr(i, end - i));
      i = end;
    }
    if (tokens.size() != 1 && tokens.size() != size_t(beatsPerBar_)) {
      Fail(n, "a bar needs 1 or " + std::to_string(beatsPerBar_) + " chords, not " +
                  std::to_string(tokens.size()));
    }
    for (int beat = 0; beat < beatsPerBar_; ++beat) {
      std::string_view token = tokens.size() == 1 ? tokens[0] : tokens[size_t(beat)];
      if (tokens.size() == 1 && beat > 0) token = ".";
      std::string chord1, chord2;
      if (token == ".") {
        if (lastChord_.empty()) Fail(n, "\".\" repeats the chord before it, and there is none");
        chord1 = lastChord_;
      } else {
        size_t comma = token.find(',');
        chord1 = std::string(token.substr(0, comma));
        if (comma != std::string_view::npos) chord2 = std::string(token.substr(comma + 1));
        CheckChordName(chord1, n);
        if (comma != std::string_view::npos) CheckChordName(chord2, n);
      }
      lastChord_ = chord2.empty() ? chord1 : chord2;
      bar.chords.emplace_back(chord1, chord2);
    }
    bars_.push_back(std::move(bar));
  }

  void FinishBar() {
    if (bars_.empty()) return;
    Bar& bar = bars_.back();
    const int64_t expected = int64_t(beatsPerBar_) * kTicksPerQuarter;
    if (tick_ - bar.startTick != expected) {
      Fail(bar.line, "bar " + std::to_string(bars_.size()) + " holds " +
                         std::to_string(tick_ - bar.startTick) + " ticks of notes; " +
                         std::to_string(beatsPerBar_) + " beats need " + std::to_string(expected) +
                         " (a quarter is 480)");
    }
    bar.endTick = tick_;
  }

  void Token(std::string_view token, int n) {
    if (bars_.empty()) Fail(n, "notes before the first bar's [chords]");
    size_t slash = token.find('/');
    std::string_view head = token.substr(0, slash);
    std::optional<int> pitch = ParsePitch(head);
    const bool isNote = pitch || head == "r" || head == "-";
    if (!isNote) {
      if (slash != std::string_view::npos)
        Fail(n, "\"" + std::string(head) + "\" is not a note (C4, F#5, Bb3), r or -");
      Syllable(token, n);
      return;
    }
    if (slash != std::string_view::npos) length_ = ParseLength(token.substr(slash + 1), n);
    if (length_ == 0) Fail(n, "the first note needs a length, such as C4/4");
    int32_t code = note_code::kContinue;
    if (head == "r")
      code = note_code::kRest;
    else if (pitch) {
      if (*pitch < 0 || *pitch > 127)
        Fail(n, "note " + std::string(head) + " is outside MIDI notes 0..127");
      code = *pitch;
    }
    if (tick_ == 0 && code == note_code::kContinue)
      Fail(n, "the song cannot start with a continuation");
    events_.push_back(Event{tick_, code, {}, n});
    syllableOpen_ = code >= 0;
    tick_ += length_;
  }

  void Syllable(std::string_view text, int n) {
    if (!syllableOpen_)
      Fail(n, "\"" + std::string(text) + "\" is neither a note nor a syllable that follows a note");
    syllableOpen_ = false;
    events_.back().syllable = ToSjis(text, kMaxSyllableBytes, n, "syllable");
    if (events_.back().syllable.empty()) Fail(n, "an empty syllable");
  }

  void Build() {
    if (bars_.empty()) Fail(0, "the song has no bars");
    const int64_t beats = int64_t(bars_.size()) * beatsPerBar_;
    if (beats > CSongData::kMaxBeats) {
      Fail(0, "the song has " + std::to_string(beats) + " beats; a song file holds at most 1024");
    }
    const int barCount = static_cast<int>(bars_.size());
    song_.MakeEmpty(barCount, beatsPerBar_, key_, denominator_);
    SongHeader& h = song_.header;
    SetFieldText(h.title, title_);
    SetFieldText(h.composer, composer_);
    SetFieldText(h.lyricist, lyricist_);
    h.genre = genre_;
    h.styleSlot = style_;
    h.tempo = tempo_;
    h.guideProgram = guide_;
    h.formatCode = format_;
    h.interludeProgram = interlude_;
    h.mainProgram = main_;
    h.subProgram = sub_;
    SetFieldText(song_.freeText.data(), song_.freeText.size(), freeText_);

    for (size_t b = 0; b < bars_.size(); ++b) {
      for (int beat = 0; beat < beatsPerBar_; ++beat) {
        BeatRecord& record = song_.chordTable[b * size_t(beatsPerBar_) + size_t(beat)];
        SetFieldText(record.chord1, bars_[b].chords[size_t(beat)].first);
        SetFieldText(record.chord2, bars_[b].chords[size_t(beat)].second);
      }
    }
    size_t next = 0;
    const int cells = static_cast<int>(beats * 2);
    for (int c = 0; c < cells; ++c) {
      const int64_t start = int64_t(c) * kCellTicks;
      size_t first = next;
      while (next < events_.size() && events_[next].tick < start + kCellTicks) ++next;
      bool sixteenths = true, triplets = true;
      for (size_t e = first; e < next; ++e) {
        const int64_t offset = events_[e].tick - start;
        sixteenths &= offset % 120 == 0;
        triplets &= offset % 80 == 0;
      }
      if (!sixteenths && !triplets) {
        Fail(events_[first].line,
             "notes in one eighth-note cell must start on sixteenths or on "
             "triplet sixteenths, not on both");
      }
      const int slots = sixteenths ? 2 : 3;
      const int slotTicks = kCellTicks / slots;
      MelodyCell& cell = song_.melodyCells[size_t(c)];
      cell = MelodyCell{};
      for (int s = 0; s < 3; ++s) cell.notes[s] = note_code::kContinue;
      if (slots == 2) cell.notes[2] = note_code::kAbsent;
      for (size_t e = first; e < next; ++e) {
        const int s = static_cast<int>((events_[e].tick - start) / slotTicks);
        cell.notes[s] = events_[e].code;
        SetFieldText(cell.syllables[s], events_[e].syllable);
      }
    }
  }

  CSongData& song_;
  std::optional<SongLayout>& layout_;
  std::string title_, composer_, lyricist_, freeText_;
  int genre_ = 0, style_ = 1, tempo_ = 120, guide_ = 0, interlude_ = 0, main_ = 0, sub_ = 0;
  int format_ = 0, key_ = 0, beatsPerBar_ = 4, denominator_ = 4;
  std::vector<Bar> bars_;
  std::vector<Event> events_;
  std::string lastChord_;
  int64_t tick_ = 0;
  int length_ = 0;
  bool syllableOpen_ = false;
};

}  // namespace

std::string SongTextError::ToString() const {
  return line > 0 ? "line " + std::to_string(line) + ": " + message : message;
}

bool ParseSongText(std::string_view text, CSongData& song, std::optional<SongLayout>& layout,
                   SongTextError& error) {
  try {
    Parser(song, layout).Run(text);
    return true;
  } catch (const Failure& f) {
    error.line = f.line;
    error.message = f.message;
    return false;
  }
}

}  // namespace vmp
