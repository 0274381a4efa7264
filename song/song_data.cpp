// The song document's operations: the empty song, bar-range copy, beat deletion, removal of
// "Skip" beats and of sung notes, syllable access, key names and the SGDT reporter.
#include "song/song_data.h"

#include <algorithm>
#include <cstring>

#include "platform/sjis.h"
#include "song/melody_roles.h"

namespace vmp {
namespace {

// Keys 0..14 are major and 15..29 minor, each group ordered by signature 0, 1..7, then -1..-7; the
// last field is the tonic pitch class. For example, index 8 is "F" with one flat and tonic 5.
constexpr std::array<KeyInfo, kKeyCount> kKeys = {{
    {SongKeyMode::Major, 0, "C", 0},     {SongKeyMode::Major, 1, "G", 7},    {SongKeyMode::Major, 2, "D", 2},
    {SongKeyMode::Major, 3, "A", 9},     {SongKeyMode::Major, 4, "E", 4},    {SongKeyMode::Major, 5, "B", 11},
    {SongKeyMode::Major, 6, "F#", 6},    {SongKeyMode::Major, 7, "C#", 1},   {SongKeyMode::Major, -1, "F", 5},
    {SongKeyMode::Major, -2, "Bb", 10},  {SongKeyMode::Major, -3, "Eb", 3},  {SongKeyMode::Major, -4, "Ab", 8},
    {SongKeyMode::Major, -5, "Db", 1},   {SongKeyMode::Major, -6, "Gb", 6},  {SongKeyMode::Major, -7, "Cb", 11},
    {SongKeyMode::Minor, 0, "Am", 9},    {SongKeyMode::Minor, 1, "Em", 4},   {SongKeyMode::Minor, 2, "Bm", 11},
    {SongKeyMode::Minor, 3, "F#m", 6},   {SongKeyMode::Minor, 4, "C#m", 1},  {SongKeyMode::Minor, 5, "G#m", 8},
    {SongKeyMode::Minor, 6, "D#m", 3},   {SongKeyMode::Minor, 7, "A#m", 10}, {SongKeyMode::Minor, -1, "Dm", 2},
    {SongKeyMode::Minor, -2, "Gm", 7},   {SongKeyMode::Minor, -3, "Cm", 0},  {SongKeyMode::Minor, -4, "Fm", 5},
    {SongKeyMode::Minor, -5, "Bbm", 10}, {SongKeyMode::Minor, -6, "Ebm", 3}, {SongKeyMode::Minor, -7, "Abm", 8},
}};

constexpr const char* kSongInformationText = "楽曲情報でエラーがおきました。";

// Codes 2..5 have their own texts; any other code falls back to the general song-information text
// given to the table.
constexpr ModuleMessage kSgdtMessages[] = {
    {sgdt::kNoteValue, "この位置にその音価は設定できません。"},
    {sgdt::kLyricLength, "歌詞は６文字までです。２つの音符に分割して入力してください"},
    {sgdt::kOldData, "このデータは古いデータなのでこの機能では使用できません。"},
    {sgdt::kTimeSignatureMismatch, "拍子の異なるデータは結合できません。"},
};

constexpr ModuleTable kSgdtTable{"SGDT", kSgdtMessages, kSongInformationText};

// The fill bytes of uninitialised memory in the program that wrote the files.
constexpr uint8_t kFillCd = 0xCD;

// Only the first two bytes are tested, so the field must hold at least two bytes.
bool IsCdFilled(const char* field) {
  return uint8_t(field[0]) == kFillCd && uint8_t(field[1]) == kFillCd;
}

// Clears the cell's syllables and turns it into a rest followed by continuations. This is the
// filler DeleteBeat puts at the end of the song.
void SetRestCell(MelodyCell& cell) {
  cell = MelodyCell{};
  cell.notes[0] = note_code::kRest;
  cell.notes[1] = note_code::kContinue;
  cell.notes[2] = note_code::kContinue;
}

}  // namespace

const std::array<KeyInfo, kKeyCount>& KeyTable() { return kKeys; }

const ModuleTable& SongDataTable() { return kSgdtTable; }

// strnlen stops at size, so a field with no zero byte yields all size bytes.
std::string_view FieldText(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// The loop advances one whole character at a time and stops before a character that would pass
// byte size - 1 or run past the end of text. For example, size 8 and four double-byte characters
// give n = 6. The seventh byte then stays zero from the memset.
void SetFieldText(char* field, size_t size, std::string_view text) {
  std::memset(field, 0, size);
  if (size == 0) return;
  size_t n = 0;
  while (n < text.size()) {
    size_t step = IsSjisLeadByte(static_cast<unsigned char>(text[n])) ? 2 : 1;
    if (n + step > size - 1 || n + step > text.size()) break;
    n += step;
  }
  std::memcpy(field, text.data(), n);
}

// The members start in the reset state.
CSongData::CSongData() = default;

// Matches the member initialisers, except that sourcePath and the read result are left as they
// were.
void CSongData::Reset() {
  chordTable = {};
  melodyCells = {};
  header = ResetSongHeader();
  bars = 0;
  beatsPerBar = 4;
  denominator = 0;
  keyIndex = 0;
  freeText = {};
  chord1Numbers = {};
  chord2Numbers = {};
  keyName = {};
  for (auto& line : freeLines) line = {};
  readNotes.clear();
}

void CSongData::Report(uint32_t code, std::string_view detail) {
  vmp::Report(kSgdtTable, code, detail);
}

// For example, bars 300 at 4 beats gives min(300, 1024 / 4) = 256. At 3 beats it gives 341.
int CSongData::UsableBars() const {
  if (beatsPerBar < 1 || bars <= 0) return 0;
  return std::min<int>(bars, kMaxBeats / beatsPerBar);
}

int CSongData::BeatCount() const { return UsableBars() * beatsPerBar; }

// The name is cleared first, so a refused index leaves it empty. "C" is stored as "C ", while a
// minor name such as "Am" is kept as it is.
bool CSongData::SetKeyName(int index) {
  keyName = {};
  if (index < 0 || index >= kKeyCount) {
    Report(sgdt::kSongInformation);
    return false;
  }
  std::string name = kKeys[static_cast<size_t>(index)].name;
  if (name.back() != 'm') name += ' ';
  SetFieldText(keyName.data(), keyName.size(), name);
  return true;
}

// A bad key falls back to key 0. If beats is zero or less, code 0 is reported and the tables stay
// as Reset left them. All 1024 beats are filled: song beats get the key name as chord 1 and later
// beats get "----". Each bar opens with a rest in the first cell of its first beat, and every
// other cell continues. For example, at 3 beats per bar, cells 0, 6 and 12 are rests.
void CSongData::MakeEmpty(int barCount, int beats, int key, int denom) {
  Reset();
  bars = barCount;
  beatsPerBar = static_cast<int16_t>(beats);
  denominator = static_cast<int16_t>(denom);
  keyIndex = key;
  if (!SetKeyName(key)) {
    keyIndex = 0;
    SetKeyName(0);
  }
  if (beatsPerBar <= 0) {
    Report(0);
    return;
  }
  // 64-bit, so a large bar count cannot overflow the product.
  const int64_t songBeats = int64_t(barCount) * beatsPerBar;
  for (int i = 0; i < kMaxBeats; ++i) {
    BeatRecord& beat = chordTable[size_t(i)];
    SetFieldText(beat.chord1, i < songBeats ? FieldText(keyName) : std::string_view("----"));
    std::memset(beat.chord2, 0, sizeof beat.chord2);
    for (int half = 0; half < 2; ++half) {
      MelodyCell& cell = melodyCells[size_t(i * 2 + half)];
      cell = MelodyCell{};
      cell.notes[0] = (half == 0 && i % beatsPerBar == 0) ? note_code::kRest : note_code::kContinue;
      cell.notes[1] = note_code::kContinue;
      cell.notes[2] = note_code::kAbsent;
    }
  }
}

// Fields not copied (denominator, freeText, keyName, sourcePath, freeLines, readNotes) keep their
// initial values. For example, with b 4, bars 2..4 copy beats 8..19 to 0..11.
CSongData::CSongData(const CSongData& source, int firstBar, int endBar) {
  header = source.header;
  beatsPerBar = source.beatsPerBar;
  keyIndex = source.keyIndex;
  const int64_t b = source.beatsPerBar;
  if (b < 1) {
    bars = 0;
    return;
  }
  // Beats outside the source's tables cannot be copied: the range is limited to them.
  const int64_t first = std::max<int64_t>(firstBar, 0);
  const int64_t end = std::min<int64_t>(endBar, kMaxBeats / b);
  int count = 0;
  for (int64_t i = first * b; i < end * b; ++i, ++count) {
    const size_t from = size_t(i);
    const size_t to = size_t(count);
    chordTable[to] = source.chordTable[from];
    chord1Numbers[to] = source.chord1Numbers[from];
    chord2Numbers[to] = source.chord2Numbers[from];
    melodyCells[to * 2] = source.melodyCells[from * 2];
    melodyCells[to * 2 + 1] = source.melodyCells[from * 2 + 1];
  }
  // A copied range starting in the middle of a note starts with a rest instead.
  if (count > 0 && melodyCells[0].notes[0] == note_code::kContinue) {
    melodyCells[0].notes[0] = note_code::kRest;
  }
  // When endBar is past the tables, bars count only the copied ones: first 250 and end 300 at 4
  // beats give 6. When firstBar >= endBar, the difference is zero or negative, and UsableBars
  // treats it as 0.
  const int64_t barCount =
      firstBar < endBar ? std::max<int64_t>(end - first, 0) : int64_t(endBar) - int64_t(firstBar);
  bars = static_cast<int32_t>(std::clamp<int64_t>(barCount, INT32_MIN, INT32_MAX));
}

void CSongData::RemoveSungNotes() {
  // The melismas are decided on the whole song first: they go with their syllables.
  const CMelodyRoles roles(*this);
  const int cells = BeatCount() * 2;
  for (int c = 0; c < cells; ++c) {
    MelodyCell& cell = melodyCells[size_t(c)];
    for (int s = 0; s < 3; ++s) {
      // A sub-slot is cleared when it has a syllable or is a melisma note. All other sub-slots are
      // left untouched.
      if (!HasSyllable(cell.syllables[s]) && roles.At(c, s) != NoteRole::Melisma) continue;
      cell.notes[s] = note_code::kRest;
      std::memset(cell.syllables[s], 0, sizeof cell.syllables[s]);
    }
  }
}

// Bars or beats out of range, and beats beyond BeatCount, are ignored.
void CSongData::DeleteBeat(int bar, int beat) {
  const int b = beatsPerBar;
  if (bar < 0 || bar >= bars || b < 1 || beat < 0 || beat >= b) return;
  const int beats = BeatCount();
  const int index = bar * b + beat;
  if (index >= beats) return;
  const int c = index * 2;
  const int cellCount = beats * 2;
  // Each pass moves the cells after c down by one and puts a rest cell at the end, so two passes
  // remove the beat's two cells. For example, with b 4, bar 1 and beat 2, cells 14.. move to 12...
  for (int pass = 0; pass < 2; ++pass) {
    std::copy(melodyCells.begin() + c + 1, melodyCells.begin() + cellCount,
              melodyCells.begin() + c);
    SetRestCell(melodyCells[size_t(cellCount - 1)]);
  }
  // A continuation that lands at c would otherwise extend the note before the deleted beat.
  if (melodyCells[size_t(c)].notes[0] == note_code::kContinue) {
    melodyCells[size_t(c)].notes[0] = note_code::kRest;
  }
  // The last beat record keeps its old contents.
  std::copy(chordTable.begin() + index + 1, chordTable.begin() + beats, chordTable.begin() + index);
  std::copy(chord1Numbers.begin() + index + 1, chord1Numbers.begin() + beats,
            chord1Numbers.begin() + index);
  std::copy(chord2Numbers.begin() + index + 1, chord2Numbers.begin() + beats,
            chord2Numbers.begin() + index);
}

bool CSongData::HasSkipBeats() const {
  const int b = beatsPerBar;
  if (b < 1) return false;
  for (int beat = 0; beat < UsableBars() * b; ++beat) {
    if (FieldText(chordTable[size_t(beat)].chord1) == "Skip") return true;
  }
  return false;
}

void CSongData::RemoveSkipBeats() {
  const int b = beatsPerBar;
  if (b < 1) return;
  int removed = 0;
  // The loop walks backwards, so each deletion only shifts beats that have already been checked,
  // and the indices still to visit stay valid.
  for (int bar = UsableBars() - 1; bar >= 0; --bar) {
    for (int beat = b - 1; beat >= 0; --beat) {
      if (FieldText(chordTable[size_t(bar * b + beat)].chord1) != "Skip") continue;
      DeleteBeat(bar, beat);
      ++removed;
    }
  }
  // Only whole bars are dropped. For example, 6 beats removed at 4 beats per bar drop one bar, and
  // the last bar ends with two rest beats.
  bars -= removed / b;
}

// Slot -1 joins all three syllables; any other slot outside 0..2 gives an empty text.
std::string CSongData::SyllableText(int cellIndex, int subSlot) {
  if (cellIndex < 0 || cellIndex >= kMaxCells || subSlot < -1 || subSlot > 2) return {};
  MelodyCell& cell = melodyCells[size_t(cellIndex)];
  std::string text;
  for (int s = 0; s < 3; ++s) {
    if (subSlot != -1 && s != subSlot) continue;
    if (IsCdFilled(cell.syllables[s])) std::memset(cell.syllables[s], 0, sizeof cell.syllables[s]);
    text += FieldText(cell.syllables[s]);
  }
  return text;
}

std::string CSongData::PeekSyllable(int cellIndex, int subSlot) const {
  // Slot -1 is not accepted here. A field filled with 0xCD reads as empty but is not cleared.
  if (cellIndex < 0 || cellIndex >= kMaxCells || subSlot < 0 || subSlot > 2) return {};
  const auto& field = melodyCells[size_t(cellIndex)].syllables[subSlot];
  if (IsCdFilled(field)) return {};
  return std::string(FieldText(field));
}

std::string CSongData::SyllableText(int bar, int beat, int half, int subSlot) {
  // The index is computed in 64 bits as (bar * beatsPerBar + beat) * 2 + half. For example, bar 2,
  // beat 1 and half 1 at 4 beats give 19. Only this combined index is checked against the table.
  const int64_t cell = (int64_t(beat) + int64_t(bar) * beatsPerBar) * 2 + half;
  if (cell < 0 || cell >= kMaxCells) return {};
  return SyllableText(static_cast<int>(cell), subSlot);
}

}  // namespace vmp
