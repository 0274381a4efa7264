// Fuzzes the shortcuts of the karaoke step against the ways they stand for: reading a
// format-1 image straight into the note form against the parse then the conversion, and
// writing a note-form track's chunk directly against the raw form then the chunk. Any
// difference aborts. The image buffer is only a little larger than the input, so that reads
// past the bytes given are caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "fuzz/fuzz_support.h"
#include "midi/midi_file.h"

namespace {

std::unique_ptr<vmp::CMidiFile1> Read(const uint8_t* data, int size, int capacity, bool straight) {
  auto song = std::make_unique<vmp::CMidiFile1>(96, capacity);
  std::memcpy(song->Bytes(), data, static_cast<size_t>(size));
  song->used = size;
  song->state = vmp::FileState::Image;
  if (!song->ReadHeader(false)) return nullptr;
  if (straight) {
    song->ParseTracksToNoteForm();
  } else {
    song->ParseTracks();
    song->ToNoteForm();
  }
  return song;
}

bool SameEvent(const vmp::CMidiEvent& a, const vmp::CMidiEvent& b) {
  const auto pa = a.Payload();
  const auto pb = b.Payload();
  return a.kind == b.kind && a.subtype == b.subtype && a.channel == b.channel &&
         a.delta == b.delta && a.data1 == b.data1 && a.duration == b.duration &&
         a.velocity == b.velocity && a.value == b.value && a.length == b.length &&
         pa.size() == pb.size() &&
         (pa.empty() || std::memcmp(pa.data(), pb.data(), pa.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size > 1 << 18) return 0;
  const int capacity = static_cast<int>(size) * 2 + 256;
  const auto classic = Read(data, static_cast<int>(size), capacity, false);
  const auto straight = Read(data, static_cast<int>(size), capacity, true);
  if (!classic != !straight) std::abort();
  if (!classic) return 0;
  if (classic->TrackCount() != straight->TrackCount()) std::abort();
  for (int t = 0; t < classic->TrackCount(); ++t) {
    const vmp::CMidiTrack& a = *classic->Track(t);
    const vmp::CMidiTrack& b = *straight->Track(t);
    if (a.Form() != b.Form() || a.EventCount() != b.EventCount()) std::abort();
    for (int i = 0; i < a.EventCount(); ++i) {
      if (!SameEvent(a.Event(i), b.Event(i))) std::abort();
    }
    if (a.Form() != vmp::TrackForm::Note) continue;
    // The chunk of the raw form against the chunk written from the note form.
    vmp::CMidiTrack raw(a, a.Capacity());
    vmp::CMidiTrack direct(a, a.Capacity());
    raw.ToRawForm();
    raw.BuildChunk("MTrk");
    if (direct.BuildChunkFromNoteForm("MTrk")) {
      const auto x = raw.UsedBytes();
      const auto y = direct.UsedBytes();
      if (x.size() != y.size() || (!x.empty() && std::memcmp(x.data(), y.data(), x.size()) != 0)) {
        std::abort();
      }
    }
  }
  return 0;
}
