// Feeds arbitrary bytes to the karaoke file reader (as an image, with and without a
// status), then removes the reading brackets and saves whatever was read. A file that was
// read and saved whole must read back with the same lyrics.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "midi/karaoke_file.h"

namespace {

int LyricCount(const vmp::CXfKaraokeFile& file) {
  const vmp::CMidiTrack* lyrics = file.LyricTrack();
  if (!lyrics) return -1;
  int n = 0;
  for (int i = 0; i < lyrics->EventCount(); ++i) n += lyrics->EventAt(i)->IsMeta(vmp::meta::kLyric);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/dev/shm/karaoke_fuzz_" + std::to_string(getpid()) + ".mid";
  vmp::fuzz::SilenceReports();
  // An empty path with no file chooser installed reads nothing; the image is then filled
  // from the input, at most the file's capacity.
  int status = 0;
  vmp::CXfKaraokeFile file("", 0, &status);
  const size_t count = size < size_t(file.Capacity()) ? size : size_t(file.Capacity());
  std::memcpy(file.Bytes(), data, count);
  file.used = static_cast<int>(count);
  const bool withStatus = size > 0 && (data[size - 1] & 1);
  const bool read = file.Parse(0, withStatus ? &status : nullptr);
  file.RemoveLyricBrackets();
  (void)file.CheckVolume(false);
  if (!read || !file.Track() || !file.LyricTrack()) return 0;
  const int lyrics = LyricCount(file);
  if (!file.Save(path)) return 0;
  int again = 0;
  vmp::CXfKaraokeFile reread(path, 0, &again);
  if (again != 1 || LyricCount(reread) != lyrics) __builtin_trap();
  return 0;
}
