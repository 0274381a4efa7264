// Small songs built in memory for the karaoke and lyric-timeline tests (header-only; the
// test links the song library).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp::test {

// A 4/4 song of rests in C: every cell [-1, -2, -3] without syllables.
inline std::unique_ptr<CSongData> RestSong(int bars) {
  auto song = std::make_unique<CSongData>();
  song->MakeEmpty(bars, 4, 0, 4);
  for (int c = 0; c < bars * 8; ++c) {
    MelodyCell& cell = song->melodyCells[size_t(c)];
    std::memset(&cell, 0, sizeof cell);
    cell.notes[0] = -1;
    cell.notes[1] = -2;
    cell.notes[2] = -3;
  }
  return song;
}

// Sets a cell's three notes and its syllables (UTF-8 here, Shift-JIS in the song).
inline void SetCell(CSongData& song, int cell, std::vector<int> notes,
                    std::vector<std::string> texts) {
  MelodyCell& m = song.melodyCells[size_t(cell)];
  for (int i = 0; i < 3; ++i) m.notes[i] = notes[size_t(i)];
  std::memset(m.syllables, 0, sizeof m.syllables);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string sjis = Utf8ToSjis(texts[i]);
    // A syllable may fill its whole field, without a terminating zero.
    std::memcpy(m.syllables[i], sjis.data(), std::min(sjis.size(), sizeof m.syllables[i]));
  }
}

}  // namespace vmp::test
