// velmorant convert IN.musicxml|IN.mxl -o OUT.mwd: reads a MusicXML lead sheet as the player
// does and writes the song file (the 121880-byte layout). An authoring tool like mwdmake:
// the player itself never saves songs.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "common/services.h"
#include "platform/sjis.h"
#include "song/musicxml_reader.h"
#include "song/song_data.h"
#include "tools/mwdmake/mwd_writer.h"

namespace vmp::cli {

int RunConvert(const Args& arguments) {
  Args args = arguments;
  std::string output;
  if (!TakeOption(args, "-o", output) || output.empty() || args.size() != 1) {
    return UsageError("usage: velmorant convert IN.musicxml|IN.mxl -o OUT.mwd");
  }
  const std::string& input = args[0];
  auto song = std::make_unique<CSongData>();  // large: kept off the stack
  const MusicXmlReport report = ReadMusicXmlFile(input, *song);
  if (!report.read) {
    std::fprintf(stderr, "velmorant: %s: %s\n", input.c_str(), report.error.c_str());
    return kExitFailure;
  }
  for (const std::string& cut : report.cuts) std::fprintf(stderr, "velmorant: cut: %s\n", cut.c_str());
  for (const std::string& note : report.approximations) {
    std::fprintf(stderr, "velmorant: approximated: %s\n", note.c_str());
  }
  const std::vector<uint8_t> image = WriteSongImage(*song, SongLayout::Full);
  if (!WriteFile(output, image)) {
    std::fprintf(stderr, "velmorant: cannot write %s\n", output.c_str());
    return kExitFailure;
  }
  std::printf("%s: %d bars of %d/%d, key %s, %d measures played, %d chord symbols "
              "(%d approximated), %d syllables -> %s (%zu bytes)\n",
              input.c_str(), song->bars, song->beatsPerBar, song->denominator,
              SjisToUtf8(FieldText(song->keyName)).c_str(), report.measuresPlayed,
              report.chordSymbols, report.approximatedChords, report.syllables, output.c_str(),
              image.size());
  return kExitOk;
}

}  // namespace vmp::cli
