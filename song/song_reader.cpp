// The song readers: a `.mwd` file (every layout, told apart by size) and the memory image of
// a downloaded song. Both read only inside the bytes they were given and refuse, with a
// report, songs whose dimensions the tables cannot hold.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/gene.h"
#include "common/services.h"
#include "song/detail/little_endian.h"
#include "song/musicxml_reader.h"
#include "song/song_data.h"

namespace vmp {
namespace {

using detail::GetLe16;
using detail::GetLe32;
namespace sf = song_file;

constexpr int32_t kFreedFill = static_cast<int32_t>(0xFEEEFEEE);
constexpr uint8_t kFreedByte = 0xDD;

// The file reader never needs bytes past the chord numbers; the reserved blocks are skipped.
constexpr size_t kBytesUsed = static_cast<size_t>(SongLayout::WithChordNumbers);

bool IsReadableFileSize(uint64_t size) {
  return size == uint64_t(SongLayout::Oldest) || size == uint64_t(SongLayout::ShortChords) ||
         size >= uint64_t(SongLayout::WithHeader);
}

bool IsReadableImageSize(size_t size) {
  return size == size_t(SongLayout::WithFreeText) || size >= size_t(SongLayout::WithChordNumbers);
}

void CopyField(char* field, const uint8_t* from, size_t n) { std::memcpy(field, from, n); }

// The fields of a full layout's melody cell.
void ParseFullCell(const uint8_t* q, MelodyCell& cell) {
  for (int s = 0; s < 3; ++s) {
    cell.notes[s] = GetLe32(q + 4 * s);
    CopyField(cell.syllables[s], q + 12 + 8 * s, 8);
  }
}

// On a little-endian machine the document's beat records and melody cells hold the bytes of
// the full layouts' tables as they are.
constexpr bool kTablesAsInFile =
    std::endian::native == std::endian::little && sizeof(BeatRecord) == sf::kFullBeatSize &&
    offsetof(BeatRecord, chord2) == 8 && sizeof(MelodyCell) == sf::kFullCellSize &&
    offsetof(MelodyCell, syllables) == 12 &&
    sizeof(CSongData::chordTable) == sf::kFullChordTableSize &&
    sizeof(CSongData::melodyCells) == sf::kFullCellsSize;

void ReadHeader(const uint8_t* p, SongHeader& h) {
  CopyField(h.composer, p + 0, 64);
  CopyField(h.lyricist, p + 64, 64);
  CopyField(h.reserved1, p + 128, 64);
  h.genre = GetLe32(p + 192);
  h.styleSlot = GetLe32(p + 196);
  h.tempo = GetLe32(p + 200);
  h.guideProgram = GetLe32(p + 204);
  h.formatCode = GetLe32(p + 208);
  h.interludeProgram = GetLe32(p + 212);
  h.mainProgram = GetLe32(p + 216);
  h.subProgram = GetLe32(p + 220);
  CopyField(h.reserved2, p + 224, 32);
  CopyField(h.title, p + 256, 64);
}

}  // namespace

CSongData::CSongData(const std::string& path, int& barCount, int& beats, int& key, int* denom) {
  ReadFile(path, barCount, beats, key, denom);
}

CSongData::CSongData(std::span<const uint8_t> image) { ReadImage(image); }

void CSongData::RepairHeader() {
  if (uint8_t(header.lyricist[0]) == kFreedByte) std::memset(header.lyricist, 0, 64);
  if (header.genre == kFreedFill) header.genre = 0;
  if (header.styleSlot == kFreedFill) header.styleSlot = 1;
  if (header.tempo < 40 || header.tempo > 240) header.tempo = 80;
  if (header.guideProgram < 0 || header.guideProgram > 127) header.guideProgram = 0;
}

// Decodes the blocks of a layout of `size` bytes from `bytes` (which holds at least the
// blocks the layout has up to the chord numbers).
void CSongData::ParseBlocks(std::span<const uint8_t> bytes, size_t size) {
  const uint8_t* p = bytes.data();
  const bool oldest = size == size_t(SongLayout::Oldest);
  const bool shortChords = oldest || size == size_t(SongLayout::ShortChords);
  if (!shortChords) {
    ParseFullTables(p);
    ParseFromHeader(p + sf::kHeaderOffset, size);
    return;
  }
  for (size_t i = 0; i < sf::kBeats; ++i) {
    BeatRecord& beat = chordTable[i];
    CopyField(beat.chord1, p + i * sf::kShortBeatSize, 7);
    beat.chord1[7] = 0;
    std::memset(beat.chord2, 0, sizeof beat.chord2);
  }
  const size_t cellsAt = sf::kShortChordTableSize;
  for (size_t c = 0; c < sf::kCells; ++c) {
    MelodyCell& cell = melodyCells[c];
    cell = MelodyCell{};
    if (oldest) {
      const uint8_t* q = p + cellsAt + c * sf::kShortCellSize;
      cell.notes[0] = GetLe32(q);
      cell.notes[1] = note_code::kContinue;
      cell.notes[2] = note_code::kAbsent;
      CopyField(cell.syllables[0], q + 4, 8);
    } else {
      ParseFullCell(p + cellsAt + c * sf::kFullCellSize, cell);
    }
  }
  if (!oldest) RepairHeader();
  ParseTail(p + sf::TailOffset(oldest ? SongLayout::Oldest : SongLayout::ShortChords));
}

// The full chord table and melody cells at `p`.
void CSongData::ParseFullTables(const uint8_t* p) {
  if constexpr (kTablesAsInFile) {
    std::memcpy(chordTable.data(), p, sf::kFullChordTableSize);
    std::memcpy(melodyCells.data(), p + sf::kFullChordTableSize, sf::kFullCellsSize);
    return;
  }
  for (size_t i = 0; i < sf::kBeats; ++i) {
    CopyField(chordTable[i].chord1, p + i * sf::kFullBeatSize, 8);
    CopyField(chordTable[i].chord2, p + i * sf::kFullBeatSize + 8, 8);
  }
  for (size_t c = 0; c < sf::kCells; ++c) {
    ParseFullCell(p + sf::kFullChordTableSize + c * sf::kFullCellSize, melodyCells[c]);
  }
}

// The blocks of a full layout of `size` bytes from the header on, which `p` points to.
void CSongData::ParseFromHeader(const uint8_t* p, size_t size) {
  ReadHeader(p, header);
  RepairHeader();
  ParseTail(p + (sf::TailOffset(SongLayout::WithHeader) - sf::kHeaderOffset));
  if (size >= size_t(SongLayout::WithFreeText)) {
    std::memcpy(freeText.data(), p + (sf::kFreeTextOffset - sf::kHeaderOffset), sf::kFreeTextSize);
  }
  if (size >= size_t(SongLayout::WithChordNumbers)) {
    std::memcpy(chord1Numbers.data(), p + (sf::kChord1NumbersOffset - sf::kHeaderOffset), sf::kBeats);
    std::memcpy(chord2Numbers.data(), p + (sf::kChord2NumbersOffset - sf::kHeaderOffset), sf::kBeats);
  }
}

// Bars, beats per bar, denominator and key index.
void CSongData::ParseTail(const uint8_t* tail) {
  bars = GetLe32(tail);
  beatsPerBar = GetLe16(tail + 4);
  denominator = GetLe16(tail + 6);
  keyIndex = GetLe32(tail + 8);
}

// Reads the first bytes of a file of `size` bytes, as far as they are used, and decodes them.
// A full layout's tables are read straight into the document where they keep the file's
// bytes as they are; only the blocks from the header on pass through a buffer. False when
// the file could not be read and no longer exists; a short read leaves zero bytes.
bool CSongData::ReadBlocks(const std::string& path, size_t size) {
  // Bytes past the chord numbers are not used, so a larger file is read only that far.
  const size_t used = std::min<size_t>(size, kBytesUsed);
  if (kTablesAsInFile && size >= size_t(SongLayout::WithHeader)) {
    std::array<uint8_t, kBytesUsed - sf::kHeaderOffset> rest{};
    const std::span<uint8_t> pieces[] = {
        {reinterpret_cast<uint8_t*>(chordTable.data()), sf::kFullChordTableSize},
        {reinterpret_cast<uint8_t*>(melodyCells.data()), sf::kFullCellsSize},
        {rest.data(), used - sf::kHeaderOffset}};
    if (!ReadExactly(path, pieces) && !Exists(path)) return false;
    ParseFromHeader(rest.data(), size);
    return true;
  }
  std::vector<uint8_t> bytes(used, 0);
  if (!ReadExactly(path, bytes) && !Exists(path)) return false;
  ParseBlocks(bytes, size);
  return true;
}

// Refuses songs whose bar count or key the tables cannot hold and limits the bar count to
// the 1024 beats there are. Beats per bar must already be 1..8.
bool CSongData::CheckDimensions(std::string_view detail) {
  if (bars <= 0 || keyIndex < 0 || keyIndex >= kKeyCount) {
    Report(sgdt::kSongInformation, detail);
    return false;
  }
  if (int64_t(bars) * beatsPerBar > kMaxBeats) {
    Report(sgdt::kSongInformation, detail);
    bars = kMaxBeats / beatsPerBar;
  }
  return true;
}

// Reads into a new document, whose tables are still empty.
void CSongData::ReadFile(const std::string& path, int& barCount, int& beats, int& key, int* denom) {
  sourcePath = {};
  SetFieldText(sourcePath.data(), sourcePath.size(), path);

  auto fallBack = [&](SongReadResult result, int n, int b, int k) {
    MakeEmpty(n, b, k, 0);
    barCount = n;
    beats = b;
    key = k;
    readResult_ = result;
  };

  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  const bool regular = !ec && fs::is_regular_file(status);
  if (ec || !fs::exists(status) || (regular && !CanOpen(path))) {
    const bool usable = beats >= 1 && beats <= 8 && barCount > 0 &&
                        int64_t(barCount) * beats <= kMaxBeats && key >= 0 && key < kKeyCount;
    if (usable)
      fallBack(SongReadResult::NotOpened, barCount, beats, key);
    else
      fallBack(SongReadResult::NotOpened, 4, 4, 0);
    return;
  }
  // MusicXML lead sheets are built into the document in memory; a score that cannot be
  // read is refused with its reason.
  if (IsMusicXmlPath(path)) {
    const MusicXmlReport report = ReadMusicXmlFile(path, *this);
    if (!report.read) {
      ShowMessage(path + ": " + report.error);
      fallBack(SongReadResult::Refused, 4, 4, 0);
      return;
    }
    for (const std::string& cut : report.cuts) ShowMessage(path + ": " + cut);
    readNotes = report.cuts;
    readNotes.insert(readNotes.end(), report.approximations.begin(), report.approximations.end());
    if (denom && *denom != 2) *denom = denominator == 0 ? 1 : denominator;
    barCount = bars;
    beats = beatsPerBar;
    key = keyIndex;
    readResult_ = SongReadResult::Read;
    return;
  }
  // A folder or any other non-file counts as size 0.
  const uint64_t size = regular ? fs::file_size(path, ec) : 0;
  if (ec || size > 0xFFFFFFFFull || !IsReadableFileSize(size)) {
    ReportGene(gene::kFileSize, path);
    fallBack(SongReadResult::Refused, 4, 4, 0);
    return;
  }
  if (!ReadBlocks(path, static_cast<size_t>(size))) {
    fallBack(SongReadResult::Refused, 4, 4, 0);
    return;
  }
  if (denom && *denom != 2) *denom = denominator == 0 ? 1 : denominator;

  if (beatsPerBar < 1 || beatsPerBar > 8) {
    char value[16];
    std::snprintf(value, sizeof value, "[%d]", int(beatsPerBar));
    ShowMessage(value);
    ShowMessage("time sign 0");
    fallBack(SongReadResult::TimeSignatureReset, 4, 4, 0);
    return;
  }
  if (!CheckDimensions(path)) {
    fallBack(SongReadResult::Refused, 4, 4, 0);
    return;
  }
  MoveFreeTexts();
  RespellNinthChords();
  SetKeyName(keyIndex);
  barCount = bars;
  beats = beatsPerBar;
  key = keyIndex;
  readResult_ = SongReadResult::Read;
}

// Reads into a new document.
void CSongData::ReadImage(std::span<const uint8_t> image) {
  sourcePath = {};
  if (!IsReadableImageSize(image.size())) {
    Report(sgdt::kOldData);
    readResult_ = SongReadResult::Refused;
    return;
  }
  ParseBlocks(image, image.size());
  // Images keep their chords and texts as they are, but the tables still bound every
  // operation: a time signature or key outside the tables is refused.
  if (beatsPerBar < 1 || beatsPerBar > 8 || !CheckDimensions({})) {
    if (beatsPerBar < 1 || beatsPerBar > 8) Report(sgdt::kSongInformation);
    Reset();
    readResult_ = SongReadResult::Refused;
    return;
  }
  SetKeyName(keyIndex);
  readResult_ = SongReadResult::Read;
}

// Texts stored in sub-slots without a note are not lyrics: they are moved, byte by byte,
// into up to 12 free lines (a zero byte ends a line) and cleared in the cells.
void CSongData::MoveFreeTexts() {
  // The free lines of a document being read are still empty.
  size_t line = 0;
  size_t length = 0;
  // Moves one field; false once the 12th line has ended (the rest stays in place).
  auto moveField = [&](char* field) {
    for (size_t j = 0; j < 8; ++j) {
      const char byte = field[j];
      field[j] = 0;
      if (byte == 0) {
        if (++line == size_t(kFreeLineCount)) return false;
        length = 0;
      } else if (length + 1 < kFreeLineSize) {
        freeLines[line][length++] = byte;
      }
    }
    return true;
  };
  for (auto& cell : melodyCells) {
    bool more = true;
    for (int s = 0; s < 3 && more; ++s) {
      if (cell.notes[s] < 0) more = moveField(cell.syllables[s]);
    }
    if (!more) break;
  }
  for (auto& text : freeLines) {
    const uint8_t first = uint8_t(text[0]);
    if (first == 0xCC || first == 0xCD) text = {};
  }
}

// "C9" reads as "Cadd9", "Cm9" as "Cmadd9", "F#9" as "F#add9".
void CSongData::RespellNinthChords() {
  const int beats = BeatCount();
  for (int i = 0; i < beats; ++i) {
    char* chord = chordTable[size_t(i)].chord1;
    const std::string_view name = FieldText(chord, 8);
    size_t keep = 0;
    if (name.size() > 1 && name[1] == '9')
      keep = 1;
    else if (name.size() > 2 && name[2] == '9')
      keep = 2;
    if (keep == 0) continue;
    std::string respelled(name.substr(0, keep));
    respelled += "add9";
    SetFieldText(chord, 8, respelled);
  }
}

}  // namespace vmp
