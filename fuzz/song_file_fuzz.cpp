// Fuzzes the song-file reader and the document operations on what it read. The first byte
// chooses the file: 0..5 lay the rest out as one of the six layouts (cut or zero-padded to
// its size, so every layout's decoding is reached), anything else writes the bytes as they
// are (every other size).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "song/song_data.h"

namespace {

constexpr size_t kLayouts[] = {32780, 81932, 90444, 92492, 94540, 121880};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] < std::size(kLayouts)) bytes.resize(kLayouts[data[0]], 0);

  FILE* f = std::fopen(vmp::fuzz::ScratchPath("song_file_fuzz"), "wb");
  if (!f) return 0;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  int bars = 4, beatsPerBar = 4, keyIndex = 0, denominator = 0;
  auto song = std::make_unique<vmp::CSongData>(vmp::fuzz::ScratchPath("song_file_fuzz"), bars,
                                               beatsPerBar, keyIndex, &denominator);
  if (song->BeatCount() > vmp::CSongData::kMaxBeats) std::abort();
  // Exercise the operations with positions taken from the song itself.
  const int b = song->beatsPerBar;
  for (int cell = 0; cell < 8; ++cell) (void)song->SyllableText(cell, -1);
  (void)song->SyllableText(song->bars, b - 1, 1, 2);
  auto copy = std::make_unique<vmp::CSongData>(*song, 1, song->bars);
  copy->RemoveSkipBeats();
  copy->RemoveSungNotes();
  song->DeleteBeat(song->bars / 2, b / 2);
  song->RemoveSkipBeats();
  return 0;
}
