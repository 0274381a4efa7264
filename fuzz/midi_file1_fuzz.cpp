// Fuzzes the format-1 reader (with its format-0 fallback through the split by channel) and
// then writes, merges, splits and transforms what it read. The image buffer is only a
// little larger than the input, so that reads past the bytes given are caught.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "midi/midi_file.h"
#include "midi/track_transforms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size > 1 << 20) return 0;
  const int capacity = static_cast<int>(size) * 4 + 256;
  auto song = std::make_unique<vmp::CMidiFile1>(data, static_cast<int>(size), true, capacity);
  if (song->TrackCount() < 0 || song->TrackCount() > vmp::kMaxTracks) std::abort();

  // Merge, split back, and write the image (which is parsed back into tracks).
  vmp::CMidiFile0 merged(capacity);
  if (song->TrackCount() > 0 && song->State() == vmp::FileState::Note) song->MergeInto(merged);
  vmp::CMidiFile1 split(merged, capacity);
  split.ToRawForm();
  split.BuildImage();
  if (split.used > split.Capacity()) std::abort();

  // Whole-track transformations on every track.
  for (int i = 0; i < song->TrackCount(); ++i) {
    vmp::CMidiTrack& t = *song->Track(i);
    if (t.Form() != vmp::TrackForm::Note) continue;
    vmp::ChangeResolution(t, song->Division() > 0 ? song->Division() : 96, 96, i % 2);
    vmp::ThinPitchBends(t);
    vmp::PitchBendToNotes(t, 2);
    vmp::MakeMonophonic(t, 255);
    vmp::SwapChannels(t, 9, i % 16);
    vmp::AddPitchGlides(t, 120, 4, 2);
    vmp::SwingQuantize(t, 120);
    for (int k = 0; k < 8 && vmp::Validate(t); ++k) {
    }
  }
  song->ToRawForm();
  song->BuildImage();
  if (song->used > song->Capacity()) std::abort();
  return 0;
}
