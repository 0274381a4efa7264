#include "tools/mwdmake/mwd_writer.h"

#include <cstring>

#include "song/detail/little_endian.h"

namespace vmp {
namespace {

using detail::PutLe16;
using detail::PutLe32;
namespace sf = song_file;

void WriteHeader(const SongHeader& h, uint8_t* p) {
  std::memcpy(p + 0, h.composer, 64);
  std::memcpy(p + 64, h.lyricist, 64);
  std::memcpy(p + 128, h.reserved1, 64);
  PutLe32(h.genre, p + 192);
  PutLe32(h.styleSlot, p + 196);
  PutLe32(h.tempo, p + 200);
  PutLe32(h.guideProgram, p + 204);
  PutLe32(h.formatCode, p + 208);
  PutLe32(h.interludeProgram, p + 212);
  PutLe32(h.mainProgram, p + 216);
  PutLe32(h.subProgram, p + 220);
  std::memcpy(p + 224, h.reserved2, 32);
  std::memcpy(p + 256, h.title, 64);
}

bool HeaderIsDefault(const SongHeader& h) {
  SongHeader d{};
  d.styleSlot = 1;
  d.tempo = 120;
  return std::memcmp(&h, &d, sizeof d) == 0;
}

}  // namespace

std::optional<SongLayout> LayoutOfSize(uint64_t size) {
  for (SongLayout l : {SongLayout::Oldest, SongLayout::ShortChords, SongLayout::WithHeader,
                       SongLayout::WithFreeText, SongLayout::WithChordNumbers, SongLayout::Full}) {
    if (uint64_t(l) == size) return l;
  }
  return std::nullopt;
}

std::vector<uint8_t> WriteSongImage(const CSongData& song, SongLayout layout) {
  const size_t size = static_cast<size_t>(layout);
  std::vector<uint8_t> out(size, 0);
  uint8_t* p = out.data();
  const bool oldest = layout == SongLayout::Oldest;
  const bool shortChords = oldest || layout == SongLayout::ShortChords;
  for (size_t i = 0; i < sf::kBeats; ++i) {
    const BeatRecord& beat = song.chordTable[i];
    if (shortChords) {
      std::memcpy(p + i * sf::kShortBeatSize, beat.chord1, 7);
    } else {
      std::memcpy(p + i * sf::kFullBeatSize, beat.chord1, 8);
      std::memcpy(p + i * sf::kFullBeatSize + 8, beat.chord2, 8);
    }
  }
  const size_t cellsAt = shortChords ? sf::kShortChordTableSize : sf::kFullChordTableSize;
  for (size_t c = 0; c < sf::kCells; ++c) {
    const MelodyCell& cell = song.melodyCells[c];
    if (oldest) {
      uint8_t* q = p + cellsAt + c * sf::kShortCellSize;
      PutLe32(cell.notes[0], q);
      std::memcpy(q + 4, cell.syllables[0], 8);
    } else {
      uint8_t* q = p + cellsAt + c * sf::kFullCellSize;
      for (int s = 0; s < 3; ++s) {
        PutLe32(cell.notes[s], q + 4 * s);
        std::memcpy(q + 12 + 8 * s, cell.syllables[s], 8);
      }
    }
  }
  if (!shortChords) WriteHeader(song.header, p + sf::kHeaderOffset);
  uint8_t* tail = p + sf::TailOffset(layout);
  PutLe32(song.bars, tail);
  PutLe16(song.beatsPerBar, tail + 4);
  PutLe16(song.denominator, tail + 6);
  PutLe32(song.keyIndex, tail + 8);
  if (size >= size_t(SongLayout::WithFreeText)) {
    std::memcpy(p + sf::kFreeTextOffset, song.freeText.data(), sf::kFreeTextSize);
  }
  if (size >= size_t(SongLayout::WithChordNumbers)) {
    std::memcpy(p + sf::kChord1NumbersOffset, song.chord1Numbers.data(), sf::kBeats);
    std::memcpy(p + sf::kChord2NumbersOffset, song.chord2Numbers.data(), sf::kBeats);
  }
  return out;
}

std::vector<std::string> LayoutLosses(const CSongData& song, SongLayout layout) {
  std::vector<std::string> losses;
  const size_t size = static_cast<size_t>(layout);
  const bool oldest = layout == SongLayout::Oldest;
  const bool shortChords = oldest || layout == SongLayout::ShortChords;
  const int beats = song.BeatCount();
  bool chord2 = false, longChord = false, subSlots = false, numbers = false;
  for (int i = 0; i < beats; ++i) {
    const BeatRecord& beat = song.chordTable[size_t(i)];
    chord2 |= beat.chord2[0] != 0;
    longChord |= FieldText(beat.chord1).size() > 7;
    numbers |= song.chord1Numbers[size_t(i)] != 0 || song.chord2Numbers[size_t(i)] != 0;
    for (int half = 0; half < 2; ++half) {
      const MelodyCell& cell = song.melodyCells[size_t(i * 2 + half)];
      subSlots |= cell.notes[1] != note_code::kContinue || cell.notes[2] != note_code::kAbsent ||
                  cell.syllables[1][0] != 0 || cell.syllables[2][0] != 0;
    }
  }
  if (shortChords && chord2)
    losses.push_back("second chords of beats need the 90444-byte layout or later");
  if (shortChords && longChord) losses.push_back("chord names longer than 7 characters are cut");
  if (oldest && subSlots) {
    losses.push_back(
        "notes that start inside an eighth-note cell need the 81932-byte layout or later");
  }
  if (shortChords && !HeaderIsDefault(song.header)) {
    losses.push_back(
        "the song header (title, credits, genre, style, tempo, programs) needs the "
        "90444-byte layout or later");
  }
  if (size < size_t(SongLayout::WithFreeText) && song.freeText[0] != 0) {
    losses.push_back("the free text needs the 92492-byte layout or later");
  }
  if (size < size_t(SongLayout::WithChordNumbers) && numbers) {
    losses.push_back("chord numbers need the 94540-byte layout or later");
  }
  return losses;
}

}  // namespace vmp
