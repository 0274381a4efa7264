// Fuzzes the memory-image reader (downloaded songs) and the document operations on the
// result. The first byte chooses the image: 0..2 cut or zero-pad the rest to 92492, 94540
// or 121880 bytes (the accepted sizes), anything else passes the bytes as they are.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "song/song_data.h"

namespace {

constexpr size_t kSizes[] = {92492, 94540, 121880};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] < std::size(kSizes)) bytes.resize(kSizes[data[0]], 0);
  auto song = std::make_unique<vmp::CSongData>(std::span<const uint8_t>(bytes));
  if (song->BeatCount() > vmp::CSongData::kMaxBeats) std::abort();
  const int b = song->beatsPerBar;
  for (int cell = 0; cell < 8; ++cell) (void)song->SyllableText(cell, -1);
  (void)song->SyllableText(song->bars - 1, b - 1, 1, -1);
  auto copy = std::make_unique<vmp::CSongData>(*song, 0, song->bars + 1);
  copy->RemoveSungNotes();
  copy->RemoveSkipBeats();
  song->DeleteBeat(0, 0);
  song->RemoveSkipBeats();
  return 0;
}
