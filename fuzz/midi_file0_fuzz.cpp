// Fuzzes the format-0 reader (with its format-1 fallback through the merge) from a file,
// then the resolution change, the lead-in skip and the image writer, and reads the image
// written back as format 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "midi/midi_file.h"
#include "platform/message_sink.h"

namespace {

class NullSink final : public vmp::MessageSink {
 public:
  vmp::MessageAnswer Show(std::string_view, vmp::MessageButtons) override {
    return vmp::MessageAnswer::Ok;
  }
  void EndProgram(uint32_t) override {}
};

// A scratch file for the bytes, removed at exit (a plain buffer: no destructor).
const char* ScratchPath() {
  static char path[] = "/tmp/midi_file0_fuzz-XXXXXX";
  static const bool made = [] {
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    std::atexit([] { unlink(path); });
    return true;
  }();
  (void)made;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NullSink sink;
  vmp::SetSink(&sink);
  if (size > 1 << 20) return 0;
  FILE* f = std::fopen(ScratchPath(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const int capacity = static_cast<int>(size) * 4 + 256;
  auto song = std::make_unique<vmp::CMidiFile0>(ScratchPath(), capacity);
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
