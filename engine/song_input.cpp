// Song input: chord names to codes, the song's melody into the sung and instrumental lists
// (the sung list holds the notes with syllables and their melismas, melody_roles.h), its
// chords into the segment table, and chord records with their voicing.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/engine.h"
#include "platform/message_sink.h"
#include "song/melody_roles.h"
#include "song/song_data.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

struct SuffixRow {
  const char* suffix;
  const char* code;  // characters 1..3 of the chord code
};

// Exact matches, in this order; an empty suffix uses the first row.
constexpr SuffixRow kSuffixes[] = {
    {"", "MPo"},      {"m", "mPo"},     {"7", "MPs"},     {"M7", "MPS"},   {"m7", "mPs"},
    {"mM7", "mPS"},   {"dim", "mdo"},   {"sus4", "4Po"},  {"7sus4", "4Ps"}, {"aug", "MAo"},
    {"augM7", "MAS"}, {"aug7", "MAs"},  {"dim7", "md6"},  {"m7b5", "mds"}, {"6", "MP6"},
    {"add9", "MP9"},  {"m6", "mP6"},    {"7b5", "Mds"},   {"madd9", "mP9"}, {"<b5>", "Mdo"},
    {"7<b5>", "Mds"},
};

constexpr char kRootOrder[12] = {'C', 'd', 'D', 'e', 'E', 'F', 'g', 'G', 'a', 'A', 'b', 'B'};

char SharpOf(char root) {
  switch (root) {
    case 'A': return 'b';
    case 'B': return 'C';
    case 'C': return 'd';
    case 'D': return 'e';
    case 'E': return 'F';
    case 'F': return 'g';
    case 'G': return 'a';
    default: return 0;
  }
}

char FlatOf(char root) {
  switch (root) {
    case 'A': return 'a';
    case 'B': return 'b';
    case 'C': return 'B';
    case 'D': return 'd';
    case 'E': return 'e';
    case 'F': return 'E';
    case 'G': return 'g';
    default: return 0;
  }
}

bool NameIs(const char* name, const char* text) { return std::strncmp(name, text, 8) == 0; }

bool EmptyName(const char* name) {
  return name[0] == 0 || static_cast<uint8_t>(name[0]) == 0xCD;
}

// A working copy of one half-beat cell. `lyric` marks the notes of the sung line: those with
// a syllable and the melismas that carry one on.
struct Cell {
  int32_t notes[3];
  bool lyric[3];
};

Cell ReadCell(const CSongData& song, const CMelodyRoles& roles, int index) {
  Cell cell{};
  if (index < 0 || index >= CSongData::kMaxCells) {
    // Past the table a cell reads as bytes 0xFD: three unusable values with texts.
    for (int k = 0; k < 3; ++k) {
      cell.notes[k] = static_cast<int32_t>(0xFDFDFDFDu);
      cell.lyric[k] = true;
    }
    return cell;
  }
  const MelodyCell& source = song.melodyCells[static_cast<size_t>(index)];
  for (int k = 0; k < 3; ++k) {
    cell.notes[k] = source.notes[k];
    cell.lyric[k] = HasSyllable(source.syllables[k]) || roles.At(index, k) == NoteRole::Melisma;
  }
  return cell;
}

void PutBassDigits(uint8_t offset, std::array<char, 2>& out) {
  out[0] = static_cast<char>('0' + (offset / 10) % 10);
  out[1] = static_cast<char>('0' + offset % 10);
}

int PlaceTone(CArrangementEngine& engine, int base, int interval, int octave) {
  int tone = base + interval;
  for (;;) {
    const int draw = engine.RandomBetween(1, 3);
    tone = draw == 2 ? base + interval + octave : base + interval;
    if (tone >= 60 && tone <= 83) return tone;
  }
}

}  // namespace

int RootSemitone(char root) {
  for (int i = 0; i < 12; ++i) {
    if (kRootOrder[i] == root) return i;
  }
  return -1;
}

char RootLetter(int semitone) { return kRootOrder[((semitone % 12) + 12) % 12]; }

void ChordNameToCode(char* name, int size) {
  if (size < 4) return;
  if (std::strncmp(name, "----", 4) == 0) {
    std::memcpy(name, "CMPS", 4);
    return;
  }
  if (std::strncmp(name, "Skip", 4) == 0) return;

  const int length = static_cast<int>(strnlen(name, static_cast<size_t>(size)));
  int suffixStart = 1;
  if (length >= 2 && (name[1] == '#' || name[1] == 'b')) {
    const char changed = name[1] == '#' ? SharpOf(name[0]) : FlatOf(name[0]);
    if (changed) {
      name[0] = changed;
    } else {
      ShowMessage(kChordNameErrorText);
    }
    suffixStart = 2;
  }
  const std::string_view suffix =
      length > suffixStart ? std::string_view(name + suffixStart,
                                              static_cast<size_t>(length - suffixStart))
                           : std::string_view();
  const char* code = nullptr;
  for (const SuffixRow& row : kSuffixes) {
    if (suffix == row.suffix) {
      code = row.code;
      break;
    }
  }
  if (!code) code = (!suffix.empty() && suffix[0] == '9') ? "MP9" : "MPo";
  std::memcpy(name + 1, code, 3);
}

std::array<char, 4> ChordCodeOf(std::string_view name) {
  char buffer[9] = {};
  std::memcpy(buffer, name.data(), std::min<size_t>(name.size(), 8));
  ChordNameToCode(buffer, 8);
  return {buffer[0], buffer[1], buffer[2], buffer[3]};
}

bool CChordRecord::IsSeventhClass(int pitch) const {
  return seventh != 0 && pitch % 12 == seventh % 12;
}

bool CChordRecord::IsTriadClass(int pitch) const {
  const int pc = pitch % 12;
  return (root != 0 && pc == root % 12) || (third != 0 && pc == third % 12) ||
         (fifth != 0 && pc == fifth % 12);
}

bool CChordRecord::IsChordToneClass(int pitch) const {
  return IsTriadClass(pitch) || IsSeventhClass(pitch);
}

ChordSegment SongInput::Segment(int index) const {
  ChordSegment segment{};
  if (index >= 0 && index <= kMaxSegments) {
    // The terminator after the 682nd segment has only its two length bytes in the table.
    const size_t offset = static_cast<size_t>(index) * kSegmentBytes;
    std::memcpy(segment.data(), segments.data() + offset,
                std::min<size_t>(kSegmentBytes, segments.size() - offset));
  }
  return segment;
}

void CArrangementEngine::LoadSongIntoEngine(const CSongData& song, int bars, int beatsPerBar,
                                            int longestNote) {
  SongInput& in = *input_;
  in.sungList.Clear();
  in.instrumentalList.Clear();
  in.melodyList.Clear();
  // Mostly one item per half-beat cell.
  const int64_t cells = int64_t{2} * std::max(bars, 0) * std::max(beatsPerBar, 1);
  in.sungList.Reserve(static_cast<int>(std::min<int64_t>(cells, CSongData::kMaxCells)));
  in.instrumentalList.Reserve(static_cast<int>(std::min<int64_t>(cells, CSongData::kMaxCells)));
  in.segments.fill(0);
  in.segmentCount = 0;
  const bool triplet = TripletFeel();
  const CMelodyRoles roles(song);

  std::array<char, 4> currentChord = ChordCodeOf(FieldText(song.chordTable[0].chord1));
  uint8_t currentBass = song.chord1Numbers[0];
  int segmentTicks = 0;
  int pendingValue = note_code::kAbsent;
  bool pendingLyric = false;
  int pendingTicks = 0;
  bool tableFullReported = false;

  auto writeSegment = [&](const std::array<char, 4>& code, int ticks, uint8_t bass) {
    // A zero length would end the table early and lose every later chord.
    if (ticks <= 0) return;
    if (in.segmentCount >= kMaxSegments) {
      if (!tableFullReported) ReportEngineError(zoac::kEditInit);
      tableFullReported = true;
      return;
    }
    uint8_t* out = in.segments.data() + in.segmentCount * kSegmentBytes;
    out[0] = static_cast<uint8_t>((ticks >> 8) & 0xFF);
    out[1] = static_cast<uint8_t>(ticks & 0xFF);
    std::memcpy(out + 2, code.data(), 4);
    PutBassDigits(bass, in.bassDigits[static_cast<size_t>(in.segmentCount)]);
    ++in.segmentCount;
  };
  auto emit = [&](int value, bool lyric, int ticks) {
    if (value >= 0 && lyric) {
      in.sungList.Append(NoteItem(ticks, value));
      in.instrumentalList.Append(NoteItem(ticks, 0));
    } else if (value >= 0) {
      in.sungList.Append(NoteItem(ticks, 0));
      in.instrumentalList.Append(NoteItem(ticks, value));
    } else {
      // Rests, and time before the first note: silence in both lists keeps them in step.
      in.sungList.Append(NoteItem(ticks, 0));
      in.instrumentalList.Append(NoteItem(ticks, 0));
    }
  };

  const int safeBeatsPerBar = std::max(beatsPerBar, 1);
  for (int bar = 0; bar < bars; ++bar) {
    for (int beat = 0; beat < safeBeatsPerBar; ++beat) {
      const int slot = bar * safeBeatsPerBar + beat;
      if (slot < 0 || slot >= CSongData::kMaxBeats) continue;
      const BeatRecord& record = song.chordTable[static_cast<size_t>(slot)];
      if (NameIs(record.chord1, "Skip")) continue;

      Cell half[2] = {ReadCell(song, roles, 2 * slot), ReadCell(song, roles, 2 * slot + 1)};
      if (triplet) {
        if (half[1].notes[0] >= 0 && half[1].notes[1] >= 0 && half[0].notes[2] == -3) {
          half[0].notes[2] = half[1].notes[0];
          half[0].lyric[2] = half[1].lyric[0];
          half[1].notes[0] = -2;
          half[1].lyric[0] = false;
        }
        if (half[1].notes[1] >= -1 && half[1].notes[2] == -3) half[1].notes[2] = -2;
        if (half[0].notes[1] >= -1 && half[0].notes[2] == -3) {
          half[0].notes[2] = half[0].notes[1];
          half[0].lyric[2] = half[0].lyric[1];
          half[0].notes[1] = -2;
          half[0].lyric[1] = false;
        }
      }
      const bool swung = triplet && half[0].notes[2] == -3 && half[1].notes[2] == -3 &&
                         (half[0].notes[0] == -2 || half[1].notes[0] == -2 ||
                          (half[0].notes[1] == -2 && half[1].notes[1] == -2));

      for (int h = 0; h < 2; ++h) {
        const char* name = record.chord1;
        if (h == 1 && !triplet && !EmptyName(record.chord2)) name = record.chord2;
        if (NameIs(name, "----")) continue;
        if (h == 1 && NameIs(record.chord2, "----")) continue;
        const std::array<char, 4> code = ChordCodeOf(FieldText(name, 8));
        const uint8_t bass =
            (h == 0 || triplet) ? song.chord1Numbers[static_cast<size_t>(slot)]
                                : song.chord2Numbers[static_cast<size_t>(slot)];

        const bool sameChord = code == currentChord;
        if (code[0] == 0 && segmentTicks < 768) {
        } else if (sameChord && segmentTicks < safeBeatsPerBar * 192 && bass == currentBass) {
        } else {
          writeSegment(currentChord, segmentTicks, currentBass);
          segmentTicks = 0;
          if (code[0] != 0) currentChord = code;
          currentBass = bass;
        }

        const int unit = !swung ? 48 : (h == 0 ? 64 : 32);
        const Cell& cell = half[h];
        int count;
        int lengths[3];
        if (cell.notes[2] != -3) {
          count = 3;
          lengths[0] = lengths[1] = lengths[2] = unit / 3;
        } else if (cell.notes[1] == -2) {
          count = 1;
          lengths[0] = unit;
        } else {
          count = 2;
          if (!triplet) {
            lengths[0] = lengths[1] = unit / 2;
          } else if (!swung) {
            lengths[0] = unit - unit / 2;
            lengths[1] = unit / 2;
          } else if (h == 0) {
            lengths[0] = 43;
            lengths[1] = 21;
          } else {
            lengths[0] = 10;
            lengths[1] = 22;
          }
        }
        for (int k = 0; k < count; ++k) {
          const int v = cell.notes[k];
          const int n = lengths[k];
          if (v == -2) {
            pendingTicks += n;
            continue;
          }
          if (pendingTicks > 0 || pendingValue != -3) emit(pendingValue, pendingLyric, pendingTicks);
          pendingValue = v;
          pendingLyric = cell.lyric[k];
          pendingTicks = n;
        }
        segmentTicks += 48;
      }
    }
  }
  if (pendingTicks != 0) emit(pendingValue, pendingLyric, pendingTicks);

  // Long notes are cut; the remainder becomes silence and is not cut again.
  for (CPartList* list : {&in.sungList, &in.instrumentalList}) {
    for (int i = list->Count() - 1; i >= 0; --i) {
      PartItem& item = (*list)[i];
      if (item.kind != ItemKind::Note || item.length <= longestNote) continue;
      const int rest = item.length - longestNote;
      item.length = longestNote;
      list->Insert(i + 1, NoteItem(rest, 0));
    }
  }
  in.melodyList.Reserve(in.sungList.Count());
  for (const PartItem& item : in.sungList) in.melodyList.Append(item);

  writeSegment(currentChord, segmentTicks, currentBass);
  // The terminating segment: its two length bytes are zero (the table was cleared).
}

CChordRecord CArrangementEngine::MakeChordRecord(const ChordSegment& segment,
                                                 const char* bassDigits) {
  CChordRecord r;
  r.segment = segment;
  std::memcpy(r.chordCode, segment.data() + 2, 4);
  if (bassDigits && bassDigits[0] != 0) {
    r.bassDigits[0] = bassDigits[0];
    r.bassDigits[1] = bassDigits[1];
    r.hasBassDigits = true;
  }
  r.duration = segment[0] * 256 + segment[1];

  const char rootChar = r.chordCode[0];
  const int semitone = RootSemitone(rootChar);
  if (semitone >= 0) {
    r.root = static_cast<uint8_t>(60 + semitone);
  } else {
    if (rootChar != 'N') ReportEngineError(zoac::kRootNote);
    r.root = 0;
  }
  const CStyleParams& style = Style();
  r.bass = style.fixedBassMode == kFixedBassNote ? 43
           : r.root == 0                         ? 0
                                                 : static_cast<uint8_t>(r.root - 24);

  int thirdInterval = -1;
  switch (r.chordCode[1]) {
    case '4': thirdInterval = 5; break;
    case 'M': thirdInterval = 4; break;
    case 'm': thirdInterval = 3; break;
    case 'o': break;
    default:
      ReportEngineError(zoac::kThird);
      thirdInterval = 4;  // the major third stands in
  }
  int fifth = r.root;
  switch (r.chordCode[2]) {
    case 'A': fifth = r.root + 8; break;
    case 'P': fifth = r.root + 7; break;
    case 'd': fifth = r.root + 6; break;
    case 'C': fifth = 0; break;
    default: ReportEngineError(zoac::kFifth);
  }
  int topInterval = -1;
  switch (r.chordCode[3]) {
    case '6': topInterval = 9; break;
    case '9': topInterval = 14; break;
    case 'S': topInterval = 11; break;
    case 's': topInterval = 10; break;
    case 'o': topInterval = 12; break;
    case 'd': break;
    default:
      ReportEngineError(zoac::kSeventh);
      topInterval = 0;
  }

  // Without a root there is nothing to voice (and the octave search could never end).
  if (r.root != 0) {
    if (thirdInterval >= 0) {
      r.third = static_cast<uint8_t>(style.patternTypeCh3 == kGridPatternType
                                         ? r.root + thirdInterval
                                         : PlaceTone(*this, r.root, thirdInterval, 12));
    }
    r.fifth = static_cast<uint8_t>(std::clamp(fifth, 0, 127));
    if (topInterval >= 0) r.seventh = static_cast<uint8_t>(PlaceTone(*this, r.root, topInterval, -12));
  }

  if (style.snapChordTonesToScale == 1) {
    const WeightString weights = ChordScale(std::string_view(r.chordCode, 4));
    for (uint8_t* tone : {&r.root, &r.bass, &r.third, &r.fifth, &r.seventh}) {
      if (*tone != 0) *tone = static_cast<uint8_t>(RaiseToChordTone(*tone, weights));
    }
  }
  if (r.hasBassDigits) {
    const int offset = (r.bassDigits[0] - '0') * 10 + (r.bassDigits[1] - '0');
    r.bass = static_cast<uint8_t>(r.bass + offset);
  }
  return r;
}

}  // namespace vmp
