/*
 * Reads a MusicXML score, plain or packed in a compressed `.mxl` archive, into a CSongData.
 * ReadMusicXmlFile loads the bytes and ReadMusicXml checks their size, unpacks the archive's root
 * file when the bytes are a zip, and parses the XML. Build then picks the melody part and has
 * ReadPart collect its measures, chord symbols, meter, key and tempo. PlayingOrder unrolls the
 * repeats, and Build lays the note onsets onto the cells' sub-slots and the chords onto half
 * beats. Every simplification is noted in the returned MusicXmlReport, and the caller's song
 * changes only when the whole build succeeds.
 */
#include "song/musicxml_reader.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <pugixml.hpp>

#include "common/services.h"
#include "platform/sjis.h"
#include "song/detail/lyric_text.h"
#include "song/detail/zip_library.h"
#include "song/song_data.h"

namespace vmp {
namespace {

// Tolerance for comparing positions in quarters or beats, so that rounding from a score's
// divisions does not push an onset across a cell, bar or grid boundary.
constexpr double kEps = 1e-6;
// A score's measures played out (repeats unrolled) are capped well above what 1024 beats
// can hold, so a repeat structure that never ends cannot run away.
constexpr size_t kMaxPlayedMeasures = 4096;
// Caps a backward repeat's `times`, so that one repeat sign adds at most 15 jumps back to its
// section.
constexpr int kMaxRepeatTimes = 16;
// Lengths beyond any song the document can hold, kept finite and small enough to count.
constexpr double kMaxNoteQuarters = 1e4;
// The measure cap is larger than the note cap because a measure holds many notes; a <backup> is
// clamped by it so that it can rewind a whole measure.
constexpr double kMaxMeasureQuarters = 1e5;

// Trims ASCII white space; each byte is passed to isspace as unsigned char, so the high bytes of
// UTF-8 text are never negative arguments.
std::string Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return std::string(text.substr(a, b - a));
}

// Lowers the text byte by byte; multi-byte characters are not treated as characters.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Absent elements and texts that do not start with a number give `fallback`; strtod stops at the
// first byte it cannot read, so "12abc" gives 12. NaN and infinity also fall back, and "2e12" is
// clamped to 1e9.
double NumberOf(const pugi::xml_node& node, double fallback) {
  const std::string text = Trim(node.text().as_string());
  if (text.empty()) return fallback;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Every number a score gives is kept within a range where it converts to int safely.
  return end == text.c_str() || !std::isfinite(v) ? fallback : std::clamp(v, -1e9, 1e9);
}

// ---- Archives ----------------------------------------------------------------------------

bool IsZip(std::span<const uint8_t> bytes) {
  // A zip archive starts with the local file header signature "PK\3\4"; any other bytes go
  // straight to the XML parser.
  return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4;
}

using detail::ZipLibrary;

// Deleter for the archive's unique_ptr, so that every return path of ExtractRootFile discards the
// archive without writing to it.
struct ZipCloser {
  const ZipLibrary* zip;
  void operator()(zip_t* z) const { zip->discard(z); }
};

// One file of the archive, at most kMaxMusicXmlBytes; false when absent or too large.
bool ReadZipEntry(const ZipLibrary& zip, zip_t* archive, const char* name, std::vector<uint8_t>& out) {
  // The size comes from zip_stat first, so an entry whose size is unknown or above
  // kMaxMusicXmlBytes is refused before anything is allocated.
  zip_stat_t st;
  zip.statInit(&st);
  if (zip.stat(archive, name, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
  if (st.size > kMaxMusicXmlBytes) return false;
  zip_file_t* file = zip.fopen(archive, name, 0);
  if (!file) return false;
  out.assign(static_cast<size_t>(st.size), 0);
  size_t got = 0;
  // zip_fread may return fewer bytes than asked, so the read loops; it stops at end of data (0) or
  // on an error (negative).
  while (got < out.size()) {
    const zip_int64_t n = zip.fread(file, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  zip.fclose(file);
  out.resize(got);
  // A short read leaves the bytes it got in `out` but reports failure. For example, a 10-byte
  // entry that yields only 6 bytes gives false.
  return got == st.size;
}

// The root score of an `.mxl` archive: the first rootfile of META-INF/container.xml.
bool ExtractRootFile(std::span<const uint8_t> bytes, std::vector<uint8_t>& out, std::string& error) {
  // On failure Zip has already put the reason in `error`.
  const ZipLibrary* zipLibrary = detail::Zip(error);
  if (!zipLibrary) return false;
  const ZipLibrary& zip = *zipLibrary;
  zip_error_t zerr;
  zip.errorInit(&zerr);
  // The source reads the caller's bytes in place (a freep of 0 leaves the buffer with the caller).
  // The archive is discarded before this function returns, so the bytes outlive it.
  zip_source_t* source = zip.sourceBufferCreate(bytes.data(), bytes.size(), 0, &zerr);
  if (!source) {
    zip.errorFini(&zerr);
    error = "the archive cannot be read";
    return false;
  }
  // Once the open succeeds the archive takes the source. Only after a failed open does the code
  // free the source itself.
  std::unique_ptr<zip_t, ZipCloser> archive(zip.openFromSource(source, ZIP_RDONLY, &zerr),
                                           ZipCloser{&zip});
  // The libzip error detail is dropped here; the failures below report fixed messages instead.
  zip.errorFini(&zerr);
  if (!archive) {
    zip.sourceFree(source);
    error = "the file is not a readable zip archive";
    return false;
  }
  std::vector<uint8_t> container;
  if (!ReadZipEntry(zip, archive.get(), "META-INF/container.xml", container)) {
    error = "the archive is not a compressed MusicXML file (no META-INF/container.xml)";
    return false;
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(container.data(), container.size())) {
    error = "META-INF/container.xml of the archive is not well-formed XML";
    return false;
  }
  std::string root;
  // The first rootfile with no media type, or with the MusicXML one, is the score; rootfiles of
  // other media types are passed over.
  for (pugi::xml_node rf : doc.child("container").child("rootfiles").children("rootfile")) {
    const std::string type = rf.attribute("media-type").as_string();
    if (type.empty() || type == "application/vnd.recordare.musicxml+xml") {
      root = rf.attribute("full-path").as_string();
      break;
    }
  }
  if (root.empty()) {
    error = "META-INF/container.xml names no MusicXML root file";
    return false;
  }
  // The root path is used as the entry name exactly as container.xml writes it.
  if (!ReadZipEntry(zip, archive.get(), root.c_str(), out)) {
    error = "the archive's root file " + root + " is missing or too large";
    return false;
  }
  return true;
}

// ---- Timewise scores -----------------------------------------------------------------------

// Regroups a timewise score (measures holding parts) into a partwise one (parts holding
// measures), the standard conversion.
void TimewiseToPartwise(const pugi::xml_node& timewise, pugi::xml_document& out) {
  // The header children (everything but the measures) are copied first, so they come before the
  // parts, as a partwise score has them.
  pugi::xml_node score = out.append_child("score-partwise");
  for (pugi::xml_node child : timewise.children()) {
    if (std::strcmp(child.name(), "measure") != 0) score.append_copy(child);
  }
  // Parts are created in the order their ids first appear. Each measure's attributes, such as its
  // number, are copied onto that part's new measure.
  std::map<std::string, pugi::xml_node> parts;
  for (pugi::xml_node measure : timewise.children("measure")) {
    for (pugi::xml_node part : measure.children("part")) {
      const std::string id = part.attribute("id").as_string();
      auto it = parts.find(id);
      if (it == parts.end()) {
        pugi::xml_node p = score.append_child("part");
        p.append_attribute("id") = id.c_str();
        it = parts.emplace(id, p).first;
      }
      pugi::xml_node m = it->second.append_child("measure");
      for (pugi::xml_attribute a : measure.attributes()) m.append_copy(a);
      for (pugi::xml_node c : part.children()) m.append_copy(c);
    }
  }
}

// ---- Chord symbols -------------------------------------------------------------------------

const char* const kSharpNames[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// Only the seven uppercase note letters have a semitone; anything else gives -1, which every
// caller treats as "no step".
int StepSemitone(char step) {
  switch (step) {
    case 'C': return 0;
    case 'D': return 2;
    case 'E': return 4;
    case 'F': return 5;
    case 'G': return 7;
    case 'A': return 9;
    case 'B': return 11;
    default: return -1;
  }
}

// A root spelled as the score spells it when the document can (one sharp or flat),
// otherwise by its pitch class.
std::string RootName(char step, int alter, int& pitchClass) {
  // The caller clamps `alter` to -2..2. The pitch class wraps both ways: C with alter -1 gives ((0
  // - 1) % 12 + 12) % 12 = 11 and is spelled "Cb", while E with alter -2 gives 2 and is spelled
  // from the table as "D".
  const int base = StepSemitone(step);
  pitchClass = ((base + alter) % 12 + 12) % 12;
  if (alter == 0) return std::string(1, step);
  if (alter == 1) return std::string(1, step) + "#";
  if (alter == -1) return std::string(1, step) + "b";
  return kSharpNames[pitchClass];
}

// `kind` is the MusicXML kind (or a text), `suffix` is the document's spelling, and `exact` false
// means the chord was simplified, which the chord statistics count and report.
struct KindMapping {
  const char* kind;
  const char* suffix;
  bool exact;
};

// MusicXML chord kinds and the document's suffixes (exact: the same chord).
constexpr KindMapping kKinds[] = {
    {"major", "", true},           {"minor", "m", true},
    {"augmented", "aug", true},    {"diminished", "dim", true},
    {"dominant", "7", true},       {"major-seventh", "M7", true},
    {"minor-seventh", "m7", true}, {"diminished-seventh", "dim7", true},
    {"augmented-seventh", "aug7", true}, {"half-diminished", "m7b5", true},
    {"major-minor", "mM7", true},  {"major-sixth", "6", true},
    {"minor-sixth", "m6", true},   {"suspended-fourth", "sus4", true},
    {"dominant-ninth", "7", false}, {"major-ninth", "M7", false},
    {"minor-ninth", "m7", false},  {"dominant-11th", "7sus4", false},
    {"major-11th", "M7", false},   {"minor-11th", "m7", false},
    {"dominant-13th", "7", false}, {"major-13th", "M7", false},
    {"minor-13th", "m7", false},   {"suspended-second", "sus4", false},
    {"neapolitan", "", false},     {"italian", "7", false},
    {"french", "7b5", false},      {"german", "7", false},
    {"pedal", "", false},          {"power", "", false},
    {"tristan", "m7b5", false},    {"other", "", false},
};

// Chord-symbol texts some programs leave in the kind's text when its content is empty.
const KindMapping* KindFromText(const std::string& text) {
  // Matching is case-sensitive, so "M7" and "m7" stay different chords; an empty text is a plain
  // major chord.
  static constexpr KindMapping kTexts[] = {
      {"", "", true},       {"m", "m", true},       {"min", "m", true},    {"-", "m", true},
      {"7", "7", true},     {"maj7", "M7", true},   {"M7", "M7", true},    {"m7", "m7", true},
      {"min7", "m7", true}, {"dim", "dim", true},   {"o", "dim", true},    {"dim7", "dim7", true},
      {"o7", "dim7", true}, {"aug", "aug", true},   {"+", "aug", true},    {"6", "6", true},
      {"m6", "m6", true},   {"sus4", "sus4", true}, {"sus", "sus4", true}, {"m7b5", "m7b5", true},
  };
  for (const KindMapping& k : kTexts) {
    if (text == k.kind) return &k;
  }
  return nullptr;
}

// One chord symbol of a measure; `name` is the root spelling plus the document suffix.
struct ChordSymbol {
  double at = 0;  // position in quarter notes from the start of the measure
  bool noChord = false;
  std::string name;
  int bassOffset = 0;  // bass note above the root in semitones (slash chords)
};

// Only named chords are counted, not N.C. marks. A key of `mapped` reads, for example,
// `dominant-ninth as "7"`.
struct ChordStats {
  int symbols = 0;
  int approximated = 0;
  std::map<std::string, int> mapped;  // "kind -> suffix" counts
};

// A <harmony> as a document chord name and bass offset; false when it names no chord.
bool HarmonyToChord(const pugi::xml_node& harmony, ChordSymbol& chord, ChordStats& stats) {
  // A kind of "none" is a no-chord mark, and it is taken even when the <harmony> has no root.
  pugi::xml_node root = harmony.child("root");
  pugi::xml_node kindNode = harmony.child("kind");
  std::string kind = Trim(kindNode.text().as_string());
  if (kind == "none" || kind == "None") {
    chord.noChord = true;
    return true;
  }
  if (!root) return false;  // function-only or numeral-only symbols are not read
  const std::string stepText = Trim(root.child("root-step").text().as_string());
  if (stepText.size() != 1 || StepSemitone(stepText[0]) < 0) return false;
  // The alteration is rounded to a whole semitone, then clamped to a double sharp or flat for the
  // spelling.
  const int alter = static_cast<int>(std::lround(NumberOf(root.child("root-alter"), 0)));
  int rootClass = 0;
  std::string name = RootName(stepText[0], std::clamp(alter, -2, 2), rootClass);

  std::string suffix;
  bool exact = true;
  std::string label = kind;
  // With empty kind content, the `text` attribute decides. An unknown text becomes a major chord,
  // marked inexact and labelled with its quotes.
  if (kind.empty()) {
    const std::string text = kindNode.attribute("text").as_string();
    const KindMapping* k = KindFromText(text);
    suffix = k ? k->suffix : "";
    exact = k != nullptr;
    label = "\"" + text + "\"";
  } else {
    const KindMapping* found = nullptr;
    for (const KindMapping& k : kKinds) {
      if (kind == k.kind) found = &k;
    }
    // A kind missing from kKinds also becomes a major chord marked inexact.
    suffix = found ? found->suffix : "";
    exact = found && found->exact;
  }
  // Degrees the document can spell: an added ninth, a flattened fifth, a seventh on sus4.
  for (pugi::xml_node degree : harmony.children("degree")) {
    const int value = static_cast<int>(NumberOf(degree.child("degree-value"), 0));
    const int dAlter = static_cast<int>(std::lround(NumberOf(degree.child("degree-alter"), 0)));
    const std::string type = Trim(degree.child("degree-type").text().as_string());
    if (value == 9 && type == "add" && dAlter == 0 && (suffix.empty() || suffix == "m")) {
      suffix = suffix.empty() ? "add9" : "madd9";
    } else if (value == 5 && dAlter == -1 && type == "alter" && suffix.empty()) {
      suffix = "<b5>";
    } else if (value == 5 && dAlter == -1 && type == "alter" && suffix == "7") {
      suffix = "7b5";
    } else if (value == 7 && type == "add" && dAlter == 0 && suffix == "sus4") {
      suffix = "7sus4";
    } else {
      exact = false;
    }
  }
  ++stats.symbols;
  if (!exact) {
    ++stats.approximated;
    ++stats.mapped[label + " as \"" + suffix + "\""];
  }
  chord.name = name + suffix;
  // The bass is stored as semitones above the root, mod 12. For C/E that is 4; for A/C it is (0 -
  // 9) % 12 = -9, plus 12 gives 3. An unreadable bass step leaves the offset at 0.
  if (pugi::xml_node bass = harmony.child("bass")) {
    const std::string bassStep = Trim(bass.child("bass-step").text().as_string());
    if (bassStep.size() == 1 && StepSemitone(bassStep[0]) >= 0) {
      const int bassAlter = static_cast<int>(std::lround(NumberOf(bass.child("bass-alter"), 0)));
      const int bassClass = ((StepSemitone(bassStep[0]) + bassAlter) % 12 + 12) % 12;
      chord.bassOffset = ((bassClass - rootClass) % 12 + 12) % 12;
    }
  }
  return true;
}

// Dots, blanks and parentheses are dropped after lowering, so "N.C.", "(N.C.)" and "n c" all
// reduce to "nc".
bool IsNoChordWords(std::string text) {
  text = Lower(Trim(text));
  std::string letters;
  for (char c : text) {
    if (c != '.' && c != ' ' && c != '(' && c != ')') letters += c;
  }
  return letters == "nc";
}

// ---- Measures ------------------------------------------------------------------------------

struct Lyric {
  std::string text;
  std::string syllabic;
};

// One first-voice note of a measure. `lyrics` holds at most one entry per lyric number and at most
// 16 entries.
struct NoteEvent {
  double at = 0;   // quarter notes from the start of the measure
  double length = 0;
  int pitch = -1;  // MIDI note, -1 rest
  bool tieStop = false;
  bool tieStart = false;
  // The note's syllables by lyric number, UTF-8 as the score writes them.
  std::vector<std::pair<std::string, Lyric>> lyrics;
};

// `times` is how often the passage ending here is played; the default of 2 means one jump back.
// `endingNumbers` marks where an ending starts, and `endingEnds` where one stops.
struct Measure {
  double length = 0;  // quarter notes
  bool forward = false;
  bool backward = false;
  int times = 2;
  std::vector<int> endingNumbers;  // set on the measure that starts an ending
  bool endingEnds = false;
  std::vector<NoteEvent> notes;
  std::vector<ChordSymbol> chords;
};

struct Meter {
  int beats = 4;
  int beatType = 4;
  bool found = false;
};

// The first key, meter and tempo found in the part win. `verse` is the lyric number of the part's
// first lyric.
struct ScoreInfo {
  Meter meter;
  bool meterChanges = false;
  int fifths = 0;
  std::string mode;
  bool keyFound = false;
  double quarterBpm = 0;  // 0: none found
  std::string verse;      // the lyric number read as verse 1
  int skippedVoiceNotes = 0;
  std::set<std::string> verses;  // every lyric number met
};

// Each run of digits is a number, and any other character separates runs: "1, 2" gives {1, 2}, and
// "1-3" gives {1, 3} rather than a range. Each value is capped at 1000. Compound meter beats are
// read with it too: "3+2" gives {3, 2}.
std::vector<int> ParseEndingNumbers(const std::string& text) {
  std::vector<int> numbers;
  int value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 1000) value = 1000;
    } else if (value >= 0) {
      numbers.push_back(value);
      value = -1;
    }
  }
  if (value >= 0) numbers.push_back(value);
  return numbers;
}

// An unknown unit gives 0, which makes MetronomeBpm return 0.
double BeatUnitQuarters(const std::string& unit) {
  static const std::pair<const char*, double> kUnits[] = {
      {"whole", 4}, {"half", 2}, {"quarter", 1}, {"eighth", 0.5}, {"16th", 0.25},
      {"32nd", 0.125}, {"breve", 8}};
  for (const auto& [name, q] : kUnits) {
    if (unit == name) return q;
  }
  return 0;
}

// Quarter-note tempo of a <metronome> (beat unit, dots, per-minute); 0 when not readable.
double MetronomeBpm(const pugi::xml_node& metronome) {
  // Each dot adds half of what the previous one added: a dotted quarter is 1.5 quarters, and a
  // double-dotted one is 1.75.
  double unit = BeatUnitQuarters(Trim(metronome.child("beat-unit").text().as_string()));
  double dot = unit / 2;
  for (pugi::xml_node d = metronome.child("beat-unit-dot"); d; d = d.next_sibling("beat-unit-dot")) {
    unit += dot;
    dot /= 2;
  }
  const std::string perMinute = metronome.child("per-minute").text().as_string();
  const char* p = perMinute.c_str();
  while (*p && !(*p >= '0' && *p <= '9')) ++p;
  const double value = std::strtod(p, nullptr);
  return unit > 0 && value > 0 && std::isfinite(value) ? unit * value : 0;
}

// The text of a <lyric> element: its <text> pieces (an elision joins them with a blank).
Lyric LyricOf(const pugi::xml_node& lyric) {
  // The texts are joined in document order with a blank at each elision ("a", elision, "e" gives
  // "a e"); only the first <syllabic> counts.
  Lyric out;
  for (pugi::xml_node c : lyric.children()) {
    if (std::strcmp(c.name(), "text") == 0) {
      out.text += c.text().as_string();
    } else if (std::strcmp(c.name(), "elision") == 0) {
      out.text += ' ';
    } else if (std::strcmp(c.name(), "syllabic") == 0 && out.syllabic.empty()) {
      out.syllabic = Trim(c.text().as_string());
    }
  }
  return out;
}

// Reads the measures of the melody part (its first voice), the chord symbols and the
// score-wide settings found on the way.
std::vector<Measure> ReadPart(const pugi::xml_node& part, ScoreInfo& info, ChordStats& chords) {
  // `divisions` carries over from measure to measure, as MusicXML's does; `cursor` restarts in
  // each measure.
  std::vector<Measure> measures;
  double divisions = 1;
  std::string voice;  // the first voice met
  bool verseChosen = false;
  for (pugi::xml_node m : part.children("measure")) {
    Measure measure;
    // `furthest` becomes the measure's length, so a <backup> never shortens the measure. A measure
    // without notes or forwards keeps 0, and Build then gives it the meter's length.
    double cursor = 0, furthest = 0;
    double lastStart = 0;  // start of the last first-voice note (for <chord/> members)
    NoteEvent* lastNote = nullptr;
    for (pugi::xml_node e : m.children()) {
      const std::string name = e.name();
      if (name == "attributes") {
        // Durations are in divisions of a quarter, so with 480 divisions a duration of 240 is half
        // a quarter. A value of 0 or below keeps the previous divisions.
        const double d = NumberOf(e.child("divisions"), 0);
        if (d > 0) divisions = d;
        if (pugi::xml_node key = e.child("key"); key && !info.keyFound && key.child("fifths")) {
          info.keyFound = true;
          info.fifths = static_cast<int>(std::lround(NumberOf(key.child("fifths"), 0)));
          info.mode = Lower(Trim(key.child("mode").text().as_string()));
        }
        // Each <beats> element counts as one meter pair. Two or more pairs at once make the song's
        // meter -1 beats, which Build refuses.
        if (pugi::xml_node time = e.child("time")) {
          Meter meter;
          int pairs = 0;
          for (pugi::xml_node b = time.child("beats"); b; b = b.next_sibling("beats")) {
            ++pairs;
            // Compound beats such as "3+2" add up.
            int sum = 0;
            for (int v : ParseEndingNumbers(b.text().as_string())) sum = std::min(sum + v, 1000);
            meter.beats = sum;
          }
          meter.beatType = static_cast<int>(NumberOf(time.child("beat-type"), 0));
          meter.found = pairs == 1;
          if (time.child("senza-misura")) meter.found = false;
          // The first <time> sets the meter; any later <time> that differs only marks the score as
          // changing meter.
          if (!info.meter.found && pairs > 0) {
            info.meter = meter;
            if (pairs != 1) info.meter.beats = -1;  // several meters at once: refused later
            info.meter.found = true;
          } else if (info.meter.found &&
                     (meter.beats != info.meter.beats || meter.beatType != info.meter.beatType)) {
            info.meterChanges = true;
          }
        }
      } else if (name == "harmony") {
        ChordSymbol chord;
        // A harmony's <offset>, in divisions, counts from the current cursor.
        chord.at = cursor + NumberOf(e.child("offset"), 0) / divisions;
        if (HarmonyToChord(e, chord, chords)) measure.chords.push_back(chord);
      } else if (name == "direction") {
        for (pugi::xml_node type : e.children("direction-type")) {
          for (pugi::xml_node words : type.children("words")) {
            if (IsNoChordWords(words.text().as_string())) {
              ChordSymbol chord;
              chord.noChord = true;
              chord.at = cursor + NumberOf(e.child("offset"), 0) / divisions;
              measure.chords.push_back(chord);
            }
          }
          // The first metronome mark wins. A <sound tempo> is used only while no tempo has been
          // found; in MusicXML it is already in quarters a minute.
          if (info.quarterBpm <= 0) {
            if (pugi::xml_node metronome = type.child("metronome")) info.quarterBpm = MetronomeBpm(metronome);
          }
        }
        if (pugi::xml_node sound = e.child("sound"); sound && info.quarterBpm <= 0) {
          const double tempo = sound.attribute("tempo").as_double(0);
          if (tempo > 0 && std::isfinite(tempo)) info.quarterBpm = tempo;
        }
      } else if (name == "sound") {
        const double tempo = e.attribute("tempo").as_double(0);
        if (info.quarterBpm <= 0 && tempo > 0 && std::isfinite(tempo)) info.quarterBpm = tempo;
      } else if (name == "backup") {
        // A <backup> rewinds the cursor for the next voice, never below the measure's start.
        cursor = std::max(0.0, cursor - std::clamp(NumberOf(e.child("duration"), 0) / divisions, 0.0,
                                                   kMaxMeasureQuarters));
      } else if (name == "forward") {
        cursor += std::clamp(NumberOf(e.child("duration"), 0) / divisions, 0.0, kMaxNoteQuarters);
        furthest = std::max(furthest, cursor);
      } else if (name == "barline") {
        if (pugi::xml_node repeat = e.child("repeat")) {
          const std::string direction = repeat.attribute("direction").as_string();
          if (direction == "forward") measure.forward = true;
          if (direction == "backward") {
            measure.backward = true;
            // `times` defaults to 2 when absent, which makes one jump back.
            measure.times = std::clamp(repeat.attribute("times").as_int(2), 1, kMaxRepeatTimes);
          }
        }
        if (pugi::xml_node ending = e.child("ending")) {
          const std::string type = ending.attribute("type").as_string();
          if (type == "start") {
            measure.endingNumbers = ParseEndingNumbers(ending.attribute("number").as_string());
          } else if (type == "stop" || type == "discontinue") {
            measure.endingEnds = true;
          }
        }
      } else if (name == "note") {
        // Grace and cue notes take no time in the measure and are not part of the melody.
        if (e.child("grace") || e.child("cue")) continue;
        const bool chordMember = static_cast<bool>(e.child("chord"));
        const double length =
            std::clamp(NumberOf(e.child("duration"), 0) / divisions, 0.0, kMaxNoteQuarters);
        const std::string noteVoice = Trim(e.child("voice").text().as_string());
        // The first voice named in the part is the melody for the whole part; notes without a
        // <voice> element are read as part of it.
        if (voice.empty() && !noteVoice.empty()) voice = noteVoice;
        const bool mine = noteVoice.empty() || noteVoice == voice;
        // A <chord/> member starts with the note before it and does not move the cursor. Notes of
        // other voices still move it, so the time stays right.
        const double start = chordMember ? lastStart : cursor;
        if (!chordMember) {
          cursor += length;
          furthest = std::max(furthest, cursor);
        }
        if (!mine) {
          // Only pitched notes of other voices are counted for the report.
          if (!e.child("rest")) ++info.skippedVoiceNotes;
          continue;
        }
        int pitch = -1;
        if (pugi::xml_node p = e.child("pitch")) {
          const std::string step = Trim(p.child("step").text().as_string());
          const int base = step.size() == 1 ? StepSemitone(step[0]) : -1;
          if (base >= 0) {
            const double octave = std::clamp(NumberOf(p.child("octave"), 4), -1.0, 9.0);
            const double alter = std::clamp(NumberOf(p.child("alter"), 0), -2.0, 2.0);
            // MIDI numbering: C4 gives (4 + 1) × 12 + 0 = 60, and F#3 gives 4 × 12 + 5 + 1 = 54,
            // clamped to 0..127.
            pitch = std::clamp(static_cast<int>(std::lround((octave + 1) * 12 + base + alter)), 0, 127);
          }
        }
        if (chordMember) {
          // The top note of a chord is the melody.
          if (lastNote && pitch > lastNote->pitch) lastNote->pitch = pitch;
          continue;
        }
        NoteEvent note;
        note.at = start;
        note.length = length;
        note.pitch = pitch;
        // Both <tie> and <tied> are read, and a note in the middle of a tie can both stop one tie
        // and start the next.
        for (pugi::xml_node tie : e.children("tie")) {
          const std::string type = tie.attribute("type").as_string();
          note.tieStart |= type == "start";
          note.tieStop |= type == "stop";
        }
        for (pugi::xml_node tied : e.child("notations").children("tied")) {
          const std::string type = tied.attribute("type").as_string();
          note.tieStart |= type == "start";
          note.tieStop |= type == "stop";
        }
        for (pugi::xml_node lyric : e.children("lyric")) {
          // A lyric without a number is number "1". The set of numbers met is capped at 64
          // entries, and a repeated number on one note keeps its first text.
          std::string number = Trim(lyric.attribute("number").as_string());
          if (number.empty()) number = "1";
          if (!verseChosen) {
            // Verse 1 is number "1"; a score that numbers its verses otherwise reads the
            // first lyric line it has.
            info.verse = number;
            verseChosen = true;
          }
          if (info.verses.size() < 64) info.verses.insert(number);
          bool seen = false;
          for (const auto& l : note.lyrics) seen |= l.first == number;
          if (!seen && note.lyrics.size() < 16) note.lyrics.emplace_back(number, LyricOf(lyric));
        }
        lastStart = start;
        measure.notes.push_back(std::move(note));
        // The pointer is taken after push_back and replaced at the next push_back, so it never
        // points at moved storage; chord members of later notes update this note only through it.
        lastNote = &measure.notes.back();
      }
    }
    // The length is the furthest point reached by notes or forwards, capped.
    measure.length = std::min(furthest, kMaxMeasureQuarters);
    measures.push_back(std::move(measure));
  }
  return measures;
}

// The measure indexes in playing order: repeats taken and endings chosen by pass. Every
// backward repeat jumps at most times - 1 times, so the walk always ends.
struct Played {
  // One measure played, with the repeat pass it is played on.
  size_t measure;
  int pass;  // 1 the first time through a repeated passage, 2 the second, ...
};

// `start` is where the current repeated section begins: measure 0, a forward repeat, or the
// measure after a finished backward repeat. `jumps` counts the jumps already taken at each
// backward repeat. Example: with measure 2 holding ending 1 and the backward repeat, and measure 3
// holding ending 2, the order is 0, 1, 2, 0, 1, 3.
std::vector<Played> PlayingOrder(const std::vector<Measure>& measures) {
  std::vector<Played> order;
  std::vector<int> jumps(measures.size(), 0);
  size_t start = 0, i = 0;
  int pass = 1;
  // The cap stops a repeat structure that would keep jumping.
  while (i < measures.size() && order.size() < kMaxPlayedMeasures) {
    const Measure& m = measures[i];
    // A forward repeat reached again by a jump back is the section start itself, so the pass
    // number is kept.
    if (m.forward && i != start) {
      start = i;
      pass = 1;
    }
    // The skip runs to the measure that closes the ending (a stop or a backward repeat) or up to
    // the next ending's start, whichever comes first.
    if (!m.endingNumbers.empty() &&
        std::find(m.endingNumbers.begin(), m.endingNumbers.end(), pass) == m.endingNumbers.end()) {
      // Not this pass's ending: go past it.
      size_t j = i;
      while (j < measures.size()) {
        const bool ends = measures[j].endingEnds || measures[j].backward;
        ++j;
        if (ends || (j < measures.size() && !measures[j].endingNumbers.empty())) break;
      }
      i = j;
      continue;
    }
    order.push_back({i, pass});
    // For example, with times 3 the measure jumps back twice, on passes 1 and 2, and goes on after
    // pass 3.
    if (m.backward && jumps[i] < m.times - 1) {
      ++jumps[i];
      pass = jumps[i] + 1;
      i = start;
      continue;
    }
    // After its last jump a backward repeat closes its section, so the next section starts after
    // it.
    if (m.backward) {
      start = i + 1;
      pass = 1;
    }
    ++i;
  }
  return order;
}

// ---- Laying the score on the document ---------------------------------------------------------

struct Onset {
  // One new sounding note or rest on the song's time line; ties are already merged in.
  double beat = 0;  // document beats from the start of the song
  int pitch = -1;
  std::string syllable;  // Shift-JIS, ready for the cell
};

// True when the text is written in Latin letters (words are then parted by blanks).
bool IsLatinText(const std::string& sjis) {
  // Any byte of 0x80 or above (Shift-JIS double-byte text among them) makes the text non-Latin,
  // and at least one letter is needed, so "1." is not Latin.
  bool letter = false;
  for (unsigned char c : sjis) {
    if (c >= 0x80) return false;
    letter |= std::isalpha(c) != 0;
  }
  return letter;
}

// Adds a counted report line only when the count is above 0.
void Add(std::vector<std::string>& list, int count, const std::string& what) {
  if (count > 0) list.push_back(std::to_string(count) + " " + what);
}

// Major keys with sharps map to 0..7 and keys with flats to 8..14; minor keys add 15. For example,
// -3 fifths in minor gives 7 + 3 = 10, then 25.
int KeyIndexOf(int fifths, bool minor) {
  const int f = std::clamp(fifths, -7, 7);
  const int major = f >= 0 ? f : 7 - f;
  return minor ? 15 + major : major;
}

// The text is returned whole; it only adds a line to `cuts` when the text cannot fit in `size` - 1
// bytes, one byte being left for the terminator.
std::string Utf8Field(const std::string& utf8, size_t size, std::vector<std::string>* cuts,
                      const char* what) {
  std::string sjis = Utf8ToSjis(Trim(detail::FoldLatin(utf8)));
  if (sjis.size() > size - 1 && cuts) {
    cuts->push_back(std::string(what) + " cut to " + std::to_string(size - 1) + " bytes");
  }
  return sjis;
}

MusicXmlReport Build(const pugi::xml_document& doc, CSongData& song) {
  MusicXmlReport report;
  pugi::xml_node score = doc.child("score-partwise");
  // The converted document holds the score that `score` points into, so it must live as long as
  // Build.
  pugi::xml_document converted;
  if (!score) {
    if (pugi::xml_node timewise = doc.child("score-timewise")) {
      TimewiseToPartwise(timewise, converted);
      score = converted.child("score-partwise");
      report.approximations.push_back("timewise score regrouped by part");
    }
  }
  if (!score) {
    report.error = "not a MusicXML score (no <score-partwise> or <score-timewise>)";
    return report;
  }
  // The melody part: the first of the part list that the score holds.
  pugi::xml_node part;
  // The first entry of the part list that has a matching <part> is the melody. Only when none
  // matches is the first <part> taken.
  for (pugi::xml_node sp : score.child("part-list").children("score-part")) {
    const std::string id = sp.attribute("id").as_string();
    part = score.find_child_by_attribute("part", "id", id.c_str());
    if (part) break;
  }
  if (!part) part = score.child("part");
  if (!part || !part.child("measure")) {
    report.error = "the score has no part with measures";
    return report;
  }

  ScoreInfo info;
  ChordStats chordStats;
  std::vector<Measure> measures = ReadPart(part, info, chordStats);
  // When the melody part has no tempo, the first metronome anywhere in the score is tried, then
  // the first <sound> with a tempo.
  if (info.quarterBpm <= 0) {
    // A tempo mark may sit in another part.
    if (pugi::xpath_node n = score.select_node(".//metronome"); n) info.quarterBpm = MetronomeBpm(n.node());
    if (info.quarterBpm <= 0) {
      if (pugi::xpath_node n = score.select_node(".//sound[@tempo]"); n) {
        const double t = n.node().attribute("tempo").as_double(0);
        if (t > 0 && std::isfinite(t)) info.quarterBpm = t;
      }
    }
  }

  // The meter in the document's terms: beats of the note value, at most 8 to a bar.
  Meter meter = info.meter.found ? info.meter : Meter{4, 4, true};
  char meterText[32];
  std::snprintf(meterText, sizeof meterText, "%d/%d", meter.beats, meter.beatType);
  int docBeats = meter.beats, docDen = meter.beatType;
  if (meter.beats < 1 || meter.beatType < 1) {
    report.error = std::string("the meter ") + meterText + " cannot be held by a song";
    return report;
  }
  // Whole and half-note beats become quarter beats: 3/2 becomes 6/4, and 2/1 becomes 8/4.
  if (docDen == 1 || docDen == 2) {
    docBeats = meter.beats * (4 / docDen);
    docDen = 4;
  }
  if (docDen != 4 && docDen != 8 && docDen != 16) {
    report.error = std::string("the meter ") + meterText +
                   " cannot be held by a song (beats of a whole, half, quarter, eighth or "
                   "sixteenth note only)";
    return report;
  }
  int barsPerMeasure = 1;
  // The smallest divisor that gives bars of 8 beats or fewer is taken, so the bars stay as long as
  // they can: 12/8 becomes two bars of 6/8, 9/8 becomes three bars of 3/8, and 11/8 is refused.
  if (docBeats > 8) {
    for (int k = 2; k < docBeats; ++k) {
      if (docBeats % k == 0 && docBeats / k <= 8) {
        barsPerMeasure = k;
        break;
      }
    }
    if (barsPerMeasure == 1) {
      report.error = std::string("the meter ") + meterText +
                     " cannot be held by a song (at most 8 beats to a bar, and its bar does "
                     "not divide into equal bars of 8 beats or fewer)";
      return report;
    }
    docBeats /= barsPerMeasure;
    report.approximations.push_back(std::string("each ") + meterText + " measure laid out as " +
                                    std::to_string(barsPerMeasure) + " bars of " +
                                    std::to_string(docBeats) + "/" + std::to_string(docDen));
  }
  if (info.meterChanges) {
    report.approximations.push_back(std::string("meter changes laid out on the bars of ") +
                                    meterText + " (the time of every measure is kept)");
  }
  // `beatQuarters` is the quarters in one document beat (0.5 for /8). `measureQuarters` uses the
  // score's own meter, so 6/8 gives 3 quarters.
  const double beatQuarters = 4.0 / docDen;
  const double measureQuarters = double(meter.beats) * 4.0 / meter.beatType;

  // Key from the first key signature and its mode.
  bool minor = false;
  // Dorian, phrygian, aeolian and locrian are read as minor; any other mode besides major and
  // minor is read as major, and the choice is reported.
  if (!info.mode.empty() && info.mode != "major" && info.mode != "minor") {
    minor = info.mode == "dorian" || info.mode == "phrygian" || info.mode == "aeolian" ||
            info.mode == "locrian";
    report.approximations.push_back("mode " + info.mode + " read as " + (minor ? "minor" : "major"));
  } else {
    minor = info.mode == "minor";
  }
  if (info.fifths < -7 || info.fifths > 7) {
    report.approximations.push_back("key signature of " + std::to_string(info.fifths) +
                                    " fifths read as 7");
  }
  const int keyIndex = KeyIndexOf(info.fifths, minor);

  // Playing order, then every measure's place on the song's time line (document beats).
  const std::vector<Played> order = PlayingOrder(measures);
  report.measuresPlayed = static_cast<int>(order.size());
  if (order.empty()) {
    report.error = "the score has no measures to play";
    return report;
  }
  // Measure starts are kept in document beats, one entry per measure played.
  std::vector<double> measureStart(order.size());
  double position = 0;
  {
    const Measure& first = measures[order[0].measure];
    const double length = first.length > kEps ? first.length : measureQuarters;
    // A pickup ends where a full bar would: its beats are the last of the first bar.
    if (length < measureQuarters - kEps) {
      position = (measureQuarters - length) / beatQuarters;
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    measureStart[i] = position;
    const Measure& m = measures[order[i].measure];
    const double length = m.length > kEps ? m.length : measureQuarters;
    position += length / beatQuarters;
  }
  const double totalBeats = position;
  const int barBeats = docBeats;
  // kEps keeps an exact fit from gaining a bar: in 4/4, 34 beats give 8.5, which rounds up to 9
  // bars.
  const double barsNeeded = std::ceil(totalBeats / barBeats - kEps);
  // The clamp keeps the double within int range before converting. An overlong score then keeps as
  // many whole bars as kMaxBeats holds, rounded down.
  int bars = static_cast<int>(std::clamp(barsNeeded, 1.0, double(CSongData::kMaxBeats) + 1));
  if (int64_t(bars) * barBeats > CSongData::kMaxBeats) {
    bars = CSongData::kMaxBeats / barBeats;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the score plays %.0f beats; a song holds %d: cut after bar %d", std::ceil(totalBeats),
                  CSongData::kMaxBeats, bars);
    report.cuts.push_back(text);
  }

  // Chord symbols and melody onsets on the time line.
  struct TimedChord {
    double beat;
    ChordSymbol chord;
  };
  std::vector<TimedChord> timedChords;
  std::vector<Onset> onsets;
  int cutSyllables = 0, droppedNotes = 0, movedOnsets = 0;
  // These start values match no real note, so the first note never continues a tie. Every note,
  // rests included, updates them.
  int lastPitch = -2;
  double lastEnd = -1;
  int songSyllables = 0;
  bool blankOwed = false;
  std::set<std::string> usedVerses;
  for (size_t i = 0; i < order.size(); ++i) {
    const Measure& m = measures[order[i].measure];
    for (const ChordSymbol& c : m.chords) {
      timedChords.push_back({measureStart[i] + c.at / beatQuarters, c});
    }
    for (const NoteEvent& n : m.notes) {
      const double at = measureStart[i] + n.at / beatQuarters;
      const double end = at + n.length / beatQuarters;
      // A tie carries the note on: no new onset, no syllable.
      const bool continues = n.tieStop && n.pitch >= 0 && n.pitch == lastPitch &&
                             std::fabs(at - lastEnd) < 1e-3;
      // Verse 1, or on the n-th pass through a repeat the n-th verse where the note has one.
      const std::pair<std::string, Lyric>* lyric = nullptr;
      // When verse 1 is numbered "1", pass n sings lyric n where the note has one, and lyric "1"
      // otherwise; with another first number, that number is sung on every pass.
      const std::string passVerse = info.verse == "1" ? std::to_string(order[i].pass) : info.verse;
      for (const auto& l : n.lyrics) {
        if (l.first == passVerse) lyric = &l;
      }
      for (const auto& l : n.lyrics) {
        if (!lyric && l.first == info.verse) lyric = &l;
      }
      if (!continues) {
        Onset o;
        o.beat = at;
        o.pitch = n.pitch;
        // Only pitched notes take syllables; a lyric on a rest is dropped.
        if (n.pitch >= 0 && lyric) {
          usedVerses.insert(lyric->first);
          const std::string text = detail::StripVerseNumber(Trim(detail::FoldLatin(lyric->second.text)));
          const std::string& syllabic = lyric->second.syllabic;
          const bool wordEnds = syllabic.empty() || syllabic == "single" || syllabic == "end";
          std::string sjis = Utf8ToSjis(text);
          // Latin words are parted by a blank after the word, or before the next word when
          // the syllable fills its field.
          const bool latin = IsLatinText(sjis);
          // A syllable field holds 7 bytes. Example: "love" ending a word becomes "love ".
          // "wonderful" has no room for the blank, so it owes one, and a following Latin "you"
          // becomes " you ".
          if (latin && blankOwed && !sjis.empty() && sjis.size() < 7) sjis.insert(0, " ");
          blankOwed = false;
          if (latin && wordEnds) {
            if (sjis.size() < 7)
              sjis += ' ';
            else
              blankOwed = true;
          }
          // A lead byte counts 2 bytes, so six single-byte characters followed by a double-byte
          // one keep only the first 6 bytes.
          if (sjis.size() > 7) {
            ++cutSyllables;
            // Cut without splitting a double-byte character.
            size_t keep = 0;
            while (keep < sjis.size()) {
              const size_t step = IsSjisLeadByte(static_cast<unsigned char>(sjis[keep])) ? 2 : 1;
              if (keep + step > 7) break;
              keep += step;
            }
            sjis.resize(keep);
          }
          o.syllable = sjis;
        }
        onsets.push_back(std::move(o));
      }
      lastPitch = n.pitch;
      lastEnd = end;
    }
  }
  // The music ends with a rest to the end of its last bar.
  if (totalBeats < double(bars) * barBeats - kEps) onsets.push_back({totalBeats, -1, {}});

  // Start from the empty song of these dimensions: every cell a continuation, chords
  // "----" past the end.
  song.MakeEmpty(bars, barBeats, keyIndex, docDen);
  const int beats = bars * barBeats;
  const int cells = beats * 2;
  for (int c = 0; c < cells; ++c) {
    MelodyCell& cell = song.melodyCells[size_t(c)];
    cell = MelodyCell{};
    cell.notes[0] = c == 0 ? note_code::kRest : note_code::kContinue;
    cell.notes[1] = note_code::kContinue;
    cell.notes[2] = note_code::kAbsent;
  }

  // Each cell takes two sixteenth or three triplet sub-slots, whichever grid its onsets
  // lie on (the nearer one when they lie on neither).
  std::stable_sort(onsets.begin(), onsets.end(),
                   [](const Onset& a, const Onset& b) { return a.beat < b.beat - kEps; });
  std::vector<std::vector<const Onset*>> byCell(size_t(cells) + 1);
  for (const Onset& o : onsets) {
    // A cell is half a document beat. Onsets at or past the last cell are dropped, and they count
    // as dropped notes only when pitched and inside the music; the closing rest never counts.
    const double cellPos = o.beat * 2;
    if (cellPos >= double(cells) - kEps) {
      if (o.pitch >= 0 && o.beat < totalBeats - kEps) ++droppedNotes;
      continue;
    }
    // kEps lets a position a hair below a cell boundary fall into the cell it meant: 3.9999995
    // goes to cell 4.
    const int c = std::clamp(static_cast<int>(std::floor(cellPos + kEps)), 0, cells - 1);
    byCell[size_t(c)].push_back(&o);
  }
  // A sub-slot holding a continuation is free. A note replaces a rest there, but a rest never
  // replaces anything, and a second note is dropped and counted.
  auto place = [&](int c, int slot, const Onset& o) {
    MelodyCell& cell = song.melodyCells[size_t(c)];
    // Two onsets on one sub-slot: a note wins over a rest, else the first stays.
    const int current = cell.notes[slot];
    const bool taken = current != note_code::kContinue;
    if (taken) {
      if (current >= 0 || o.pitch < 0) {
        if (o.pitch >= 0) ++droppedNotes;
        return;
      }
    }
    cell.notes[slot] = o.pitch >= 0 ? o.pitch : note_code::kRest;
    SetFieldText(cell.syllables[slot], o.syllable);
  };
  for (int c = 0; c < cells; ++c) {
    const auto& list = byCell[size_t(c)];
    if (list.empty()) continue;
    // `err2` measures each onset's distance from the nearest sixteenth in sixteenths; `err3`
    // measures its distance from the nearest triplet, scaled by 2/3 into the same unit. An onset a
    // third into the cell gives err2 0.333 and err3 0, so the cell takes triplets; one at the half
    // gives err2 0 and err3 0.333, so it takes sixteenths. Ties choose sixteenths.
    double err2 = 0, err3 = 0;
    for (const Onset* o : list) {
      const double frac = o->beat * 2 - c;
      err2 += std::fabs(frac * 2 - std::round(frac * 2));
      err3 += std::fabs(frac * 3 - std::round(frac * 3)) * 2.0 / 3.0;
    }
    const int grid = err2 <= err3 + kEps ? 2 : 3;
    // Onsets are counted as moved only when neither grid holds them within 1e-3.
    if (std::min(err2, err3) > 1e-3) movedOnsets += static_cast<int>(list.size());
    MelodyCell& cell = song.melodyCells[size_t(c)];
    // The triplet grid opens the third sub-slot as a continuation.
    if (grid == 3) cell.notes[2] = note_code::kContinue;
    for (const Onset* o : list) {
      const double frac = o->beat * 2 - c;
      int slot = static_cast<int>(std::lround(frac * grid));
      // Rounding up past the cell happens near its end: 0.9 of a cell on sixteenths gives
      // lround(1.8) = 2. Such an onset moves only into an empty next cell, which the loop then
      // skips because its own list is empty.
      if (slot >= grid) {
        // Rounded onto the next cell's first sub-slot.
        if (c + 1 < cells && byCell[size_t(c + 1)].empty()) {
          place(c + 1, 0, *o);
        } else if (o->pitch >= 0) {
          ++droppedNotes;
        }
        continue;
      }
      place(c, std::max(slot, 0), *o);
    }
  }
  for (int c = 0; c < cells; ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    // Counts the pitched sub-slots that ended up holding a syllable.
    for (int s = 0; s < 3; ++s) songSyllables += cell.notes[s] >= 0 && cell.syllables[s][0] != 0;
  }

  // The chord of every half beat: the last symbol at or before it. Beats before the first
  // symbol take the first one, and "N.C." holds the chord before it (see below).
  struct HalfChord {
    std::string name;
    int bass = 0;
  };
  std::stable_sort(timedChords.begin(), timedChords.end(),
                   [](const TimedChord& a, const TimedChord& b) { return a.beat < b.beat - kEps; });
  // The first symbol that names a chord; N.C. marks before it do not count.
  const TimedChord* firstChord = nullptr;
  for (const TimedChord& t : timedChords) {
    if (!t.chord.noChord) {
      firstChord = &t;
      break;
    }
  }
  int noChordHalves = 0;
  if (firstChord) {
    HalfChord current{firstChord->chord.name, firstChord->chord.bassOffset};
    size_t next = 0;
    bool inNoChord = false;
    for (int beat = 0; beat < beats; ++beat) {
      HalfChord halves[2];
      for (int h = 0; h < 2; ++h) {
        const double at = beat + 0.5 * h;
        // Each symbol takes effect from its nearest half beat (a symbol at beat 1.3 applies from
        // 1.5). Symbols past the song's last beat are never reached.
        while (next < timedChords.size() && std::round(timedChords[next].beat * 2) / 2 <= at + kEps) {
          const ChordSymbol& c = timedChords[next].chord;
          if (c.noChord) {
            inNoChord = true;
          } else {
            current = {c.name, c.bassOffset};
            inNoChord = false;
          }
          ++next;
        }
        // Half beats inside an N.C. still get the previous chord; they are only counted for the
        // report.
        if (inNoChord) ++noChordHalves;
        halves[h] = current;
      }
      BeatRecord& record = song.chordTable[size_t(beat)];
      SetFieldText(record.chord1, halves[0].name);
      // The second chord field is written only when the second half changes the name or the bass;
      // the bass numbers are written for both halves.
      const bool change = halves[1].name != halves[0].name || halves[1].bass != halves[0].bass;
      SetFieldText(record.chord2, change ? halves[1].name : std::string());
      song.chord1Numbers[size_t(beat)] = static_cast<uint8_t>(halves[0].bass);
      song.chord2Numbers[size_t(beat)] = static_cast<uint8_t>(halves[1].bass);
    }
  } else {
    report.approximations.push_back("no chord symbols: the key's chord on every beat");
  }
  if (noChordHalves > 0) {
    report.approximations.push_back(
        "N.C. held the chord before it for " + std::to_string(noChordHalves) +
        " half beats (a song plays every beat over a chord)");
  }
  if (firstChord && firstChord->beat > kEps) {
    // The beats before the first chord, rounded up and capped at the song's length.
    const int lead = static_cast<int>(std::ceil(std::min(firstChord->beat, double(beats)) - kEps));
    if (lead > 0) {
      report.approximations.push_back("the first chord symbol also covers the " +
                                      std::to_string(lead) + " beat(s) before it");
    }
  }

  // Header: credits, tempo.
  std::string title, composer, lyricist;
  // The title comes from the work title, and from the movement title when that is blank; for each
  // credit the first non-blank creator of its type wins.
  title = score.child("work").child("work-title").text().as_string();
  if (Trim(title).empty()) title = score.child("movement-title").text().as_string();
  for (pugi::xml_node creator : score.child("identification").children("creator")) {
    const std::string type = creator.attribute("type").as_string();
    if (type == "composer" && Trim(composer).empty()) composer = creator.text().as_string();
    if ((type == "lyricist" || type == "poet") && Trim(lyricist).empty()) {
      lyricist = creator.text().as_string();
    }
  }
  SongHeader& h = song.header;
  SetFieldText(h.title, Utf8Field(title, sizeof h.title, &report.cuts, "the title"));
  SetFieldText(h.composer, Utf8Field(composer, sizeof h.composer, &report.cuts, "the composer"));
  SetFieldText(h.lyricist, Utf8Field(lyricist, sizeof h.lyricist, &report.cuts, "the lyricist"));
  // Quarter tempo divided by `beatQuarters` gives document beats a minute: in 6/8 a quarter at 60
  // is 120 eighth beats. The value is clamped to 40..240, and any change is reported.
  if (info.quarterBpm > 0) {
    const long tempo = std::lround(info.quarterBpm / beatQuarters);
    h.tempo = static_cast<int32_t>(std::clamp<long>(tempo, 40, 240));
    if (tempo != h.tempo) {
      report.cuts.push_back("the tempo of " + std::to_string(tempo) + " beats a minute set to " +
                            std::to_string(h.tempo) + " (a song plays at 40 to 240)");
    }
  }

  // Report.
  report.chordSymbols = chordStats.symbols;
  report.approximatedChords = chordStats.approximated;
  for (const auto& [what, count] : chordStats.mapped) {
    Add(report.approximations, count, "chord kind " + what);
  }
  Add(report.approximations, movedOnsets, "notes moved onto the nearest sixteenth or triplet position");
  Add(report.cuts, droppedNotes, "notes left out where a sub-slot already held one");
  Add(report.cuts, cutSyllables, "syllables cut to 7 bytes");
  if (info.skippedVoiceNotes > 0) {
    Add(report.approximations, info.skippedVoiceNotes, "notes of other voices not read");
  }
  // Lyric numbers met in the part but never chosen on any pass.
  std::string unused;
  for (const std::string& v : info.verses) {
    if (!usedVerses.count(v)) unused += (unused.empty() ? "" : ", ") + v;
  }
  if (!unused.empty()) report.approximations.push_back("lyric lines not sung: " + unused);
  if (usedVerses.size() > 1) {
    std::string used;
    for (const std::string& v : usedVerses) used += (used.empty() ? "" : ", ") + v;
    report.approximations.push_back("verses " + used + " sung on the passes of the repeats");
  }
  if (songSyllables == 0) {
    report.approximations.push_back("no lyrics: an instrumental tune, played whole by the interlude part");
  }
  report.syllables = songSyllables;
  song.bars = bars;
  song.SetKeyName(keyIndex);
  report.read = true;
  return report;
}

}  // namespace

// `.xml` counts as a score by its extension alone; whether it is one is decided when Build reads
// it.
bool IsMusicXmlPath(std::string_view path) {
  const std::string ext = ExtensionOf(path);
  return ext == "musicxml" || ext == "xml" || ext == "mxl";
}

bool IsSongPath(std::string_view path) { return ExtensionOf(path) == "mwd" || IsMusicXmlPath(path); }

// The size check runs before unpacking; the archive's root file is held to the same limit by
// ReadZipEntry. After unpacking, `bytes` views `inner`, which lives to the end of the function.
MusicXmlReport ReadMusicXml(std::span<const uint8_t> bytes, CSongData& song) {
  MusicXmlReport report;
  if (bytes.size() > kMaxMusicXmlBytes) {
    report.error = "the file is larger than a score can be";
    return report;
  }
  std::vector<uint8_t> inner;
  if (IsZip(bytes)) {
    if (!ExtractRootFile(bytes, inner, report.error)) return report;
    bytes = inner;
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
  if (!parsed) {
    report.error = std::string("the file is not well-formed XML: ") + parsed.description() +
                   " at byte " + std::to_string(parsed.offset);
    return report;
  }
  auto built = std::make_unique<CSongData>();  // large: kept off the stack
  report = Build(doc, *built);
  // The caller's song is replaced only on success and keeps its own source path; on any failure it
  // is left as it was.
  if (report.read) {
    const std::array<char, CSongData::kPathSize> path = song.sourcePath;
    song = *built;
    song.sourcePath = path;
  }
  return report;
}

// The file is read up to kMaxMusicXmlBytes; CanOpen only chooses which message a failed read
// reports.
MusicXmlReport ReadMusicXmlFile(const std::string& path, CSongData& song) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, kMaxMusicXmlBytes)) {
    MusicXmlReport report;
    report.error = CanOpen(path) ? "the file is larger than a score can be or not a file"
                                 : "the file cannot be opened";
    return report;
  }
  MusicXmlReport report = ReadMusicXml(bytes, song);
  if (report.read) {
    // The path array is cleared before writing, so a shorter path leaves no bytes of an earlier
    // one behind.
    song.sourcePath = {};
    SetFieldText(song.sourcePath.data(), song.sourcePath.size(), path);
  }
  return report;
}

}  // namespace vmp
