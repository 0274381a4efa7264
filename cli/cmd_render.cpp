// velmorant render FILE.mid -o OUT.wav: renders a Standard MIDI File through the built-in
// synthesizer into a WAV file, faster than real time. A song (.mwd) is arranged first, with
// the options of `velmorant arrange`, into a file beside the WAV file.
#include <chrono>
#include <cstdio>

#include "common/services.h"
#include "cli/commands.h"
#include "playback/offline_render.h"
#include "song/musicxml_reader.h"

namespace vmp::cli {

int RunRender(const Args& arguments) {
  Args args = arguments;
  RenderOptions options;
  std::string value;
  if (!TakeOption(args, "-o", options.wavPath)) return UsageError("render: -o OUT.wav is required");
  if (TakeOption(args, "--soundfont", value)) options.soundFont = value;
  if (args.empty()) return UsageError("render: give one MIDI file");
  options.midiPath = args.front();
  std::string arranged;
  if (IsSongPath(options.midiPath)) {
    arranged = options.wavPath + ".arranged.mid";
    const int rc = ArrangeToFile(options.midiPath, Args(args.begin() + 1, args.end()), arranged);
    if (rc != kExitOk) return rc;
    options.midiPath = arranged;
  } else if (args.size() != 1) {
    return UsageError("render: give one MIDI file");
  }

  const auto start = std::chrono::steady_clock::now();
  const RenderResult result = RenderMidiToWav(options);
  if (!arranged.empty()) std::remove(arranged.c_str());
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.status != RenderStatus::Ok) {
    std::fprintf(stderr, "velmorant: render: %s%s%s\n", RenderStatusText(result.status),
                 result.detail.empty() ? "" : ": ", result.detail.c_str());
    return kExitFailure;
  }
  std::printf("rendered %.2f s to %s in %.2f s (%.0fx real time)\n", result.Seconds(),
              options.wavPath.c_str(), elapsed, elapsed > 0 ? result.Seconds() / elapsed : 0.0);
  return kExitOk;
}

}  // namespace vmp::cli
