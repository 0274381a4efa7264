// Fuzzes the MusicXML reader with arbitrary bytes as a score and as an `.mxl` archive. The
// first byte chooses: 0 the rest as they are (a score, or a zip when it starts like one),
// 1 the rest as the root score of a well-formed archive, 2 the rest as the archive's
// META-INF/container.xml beside a small score. The song read is then used as the player
// uses one.
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "song/musicxml_reader.h"
#include "song/song_data.h"

namespace {

const char kContainer[] =
    "<container><rootfiles><rootfile full-path=\"s.xml\"/></rootfiles></container>";
const char kScore[] =
    "<score-partwise><part-list><score-part id=\"P1\"/></part-list><part id=\"P1\"><measure>"
    "<note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration></note>"
    "</measure></part></score-partwise>";

// A zip of the two entries, built in a scratch file and read back.
std::vector<uint8_t> Archive(const std::string& container, const std::string& score) {
  const char* path = vmp::fuzz::ScratchPath("musicxml_fuzz");
  int error = 0;
  zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return {};
  zip_file_add(archive, "META-INF/container.xml",
               zip_source_buffer(archive, container.data(), container.size(), 0), 0);
  zip_file_add(archive, "s.xml", zip_source_buffer(archive, score.data(), score.size(), 0), 0);
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return {};
  }
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path, "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::fuzz::SilenceReports();
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<uint8_t> bytes;
  switch (data[0] % 3) {
    case 0: bytes.assign(rest.begin(), rest.end()); break;
    case 1: bytes = Archive(kContainer, rest); break;
    default: bytes = Archive(rest, kScore); break;
  }
  auto song = std::make_unique<vmp::CSongData>();
  const vmp::MusicXmlReport report = vmp::ReadMusicXml(bytes, *song);
  if (!report.read) return 0;
  if (song->BeatCount() > vmp::CSongData::kMaxBeats || song->beatsPerBar < 1 || song->beatsPerBar > 8 ||
      song->keyIndex < 0 || song->keyIndex >= vmp::kKeyCount) {
    std::abort();
  }
  for (int c = 0; c < song->BeatCount() * 2; ++c) (void)song->SyllableText(c, -1);
  auto copy = std::make_unique<vmp::CSongData>(*song, 0, song->bars);
  copy->RemoveSkipBeats();
  return 0;
}
