// velmorant export SONG -o OUT.kar [arrange options]: arranges a song as `arrange` does and
// writes it as a standard karaoke file (format 1, a "Words" track of text events) that
// common karaoke players read. With an OUT.mid name it writes the karaoke MIDI file that
// `arrange` writes.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "common/services.h"
#include "midi/kar_file.h"
#include "song/song_data.h"

namespace vmp::cli {

int RunExport(const Args& arguments) {
  Args args = arguments;
  std::string output;
  if (!TakeOption(args, "-o", output) || output.empty() || args.empty()) {
    return UsageError("usage: velmorant export SONG -o OUT.kar|OUT.mid [arrange options]");
  }
  const std::string input = args.front();
  const Args options(args.begin() + 1, args.end());
  if (ExtensionOf(output) != "kar") return ArrangeToFile(input, options, output);
  for (const std::string& option : options) {
    if (option == "--engine-only") return UsageError("export: a .kar file needs the karaoke data");
  }

  int bars = 0, beatsPerBar = 0, keyIndex = 0;
  auto source = std::make_unique<CSongData>(input, bars, beatsPerBar, keyIndex);
  if (source->ReadResult() != SongReadResult::Read) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", input.c_str());
    return kExitFailure;
  }
  const std::string arranged = output + ".arranged.mid";
  if (const int rc = ArrangeToFile(input, options, arranged); rc != kExitOk) {
    std::remove(arranged.c_str());
    return rc;
  }
  // The lyrics were timed from the working song: the chosen bars without "Skip" beats.
  int from = 1, to = 1;
  BarRange(options, source->UsableBars(), from, to);
  auto working = std::make_unique<CSongData>(*source, from - 1, to);
  working->RemoveSkipBeats();
  std::string error;
  const bool ok = ConvertToKarFile(arranged, *working, output, error);
  std::remove(arranged.c_str());
  if (!ok) {
    std::fprintf(stderr, "velmorant: export: %s\n", error.c_str());
    return kExitFailure;
  }
  std::printf("wrote %s\n", output.c_str());
  return kExitOk;
}

}  // namespace vmp::cli
