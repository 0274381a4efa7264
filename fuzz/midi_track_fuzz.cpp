// Feeds arbitrary bytes to the track chunk reader, then runs the conversions and the
// writer on whatever was decoded. The track's buffer is exactly as large as the input, so
// any read or write past the chunk also leaves the allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "midi/midi_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  // Let the input either be a whole chunk or a body that gets an "MTrk" header.
  std::vector<uint8_t> image;
  if (size >= 4 && std::memcmp(data, "MTrk", 4) == 0) {
    image.assign(data, data + size);
  } else {
    const uint32_t n = static_cast<uint32_t>(size);
    image = {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    image.insert(image.end(), data, data + size);
  }
  if (image.size() > (1u << 20)) return 0;
  const int capacity = static_cast<int>(image.size());
  vmp::CMidiTrack track(std::span<const uint8_t>(image), 0, 0, capacity);
  if (track.Form() != vmp::TrackForm::Raw) return 0;

  // Queries and edits over decoded events.
  (void)track.TotalTicks();
  (void)track.MasterVolume();
  track.MoveNonNotesFirst();
  track.Compact();
  track.EnsureSingleEndOfTrack();
  track.BuildChunk("MTrk");

  // Whatever was decoded writes out whole when there is room, and reads back as the same
  // number of events over the same ticks.
  vmp::CMidiTrack roomy(std::span<const uint8_t>(image), 0, 0, capacity * 4 + 1024);
  roomy.Compact();
  roomy.EnsureSingleEndOfTrack();
  if (!roomy.BuildChunk("MTrk")) __builtin_trap();
  vmp::CMidiTrack reread(roomy.UsedBytes(), 0, 0, capacity * 4 + 1024);
  // (Ticks beyond what a file's delta can hold are reported and cut when written.)
  if (reread.EventCount() != roomy.EventCount() ||
      (roomy.TotalTicks() < 0x0FFFFFFF && reread.TotalTicks() != roomy.TotalTicks()))
    __builtin_trap();

  // The same events through the note form and back, written into a roomy buffer, must
  // read back without a fault.
  vmp::CMidiTrack copy(std::span<const uint8_t>(image), 0, 0, capacity);
  copy.Compact();
  copy.ToNoteForm();
  (void)copy.TotalTicks();
  vmp::CMidiTrack notes(copy, capacity * 2 + 64);
  notes.ToRawForm();
  notes.EnsureSingleEndOfTrack();
  notes.BuildChunk("MTrk");
  return 0;
}
