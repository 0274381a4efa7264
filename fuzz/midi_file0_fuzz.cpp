// Fuzzes the format-0 reader (with its format-1 fallback through the merge) from a file,
// then the resolution change, the lead-in skip and the image writer, and reads the image
// written back as format 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "midi/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size > 1 << 20) return 0;
  FILE* f = std::fopen(vmp::fuzz::ScratchPath("midi_file0_fuzz"), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int capacity = static_cast<int>(size) * 4 + 256;
  auto song =
      std::make_unique<vmp::CMidiFile0>(vmp::fuzz::ScratchPath("midi_file0_fuzz"), capacity);
  if (!song->Track()) std::abort();
  (void)song->BarTicks();
  auto copy = std::make_unique<vmp::CMidiFile0>(*song);
  copy->ChangeResolution(96);
  copy->SkipToFirstBar();
  song->ToRawForm();
  song->SkipToFirstBar();
  if (song->BuildImage(false)) {
    if (song->used > song->Capacity()) std::abort();
    vmp::CMidiFile1 back(song->Bytes(), song->used, false, capacity);
  }
  return 0;
}
