// velmorant render FILE.mid -o OUT.wav: renders a Standard MIDI File through the built-in
// synthesizer into a WAV file, faster than real time, brought to an integrated loudness
// (-16 LUFS unless --loudness says otherwise) with true peaks at most -1 dBTP. A song (.mwd)
// is arranged first, with the options of `velmorant arrange`, into a file beside the WAV file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/progress.h"
#include "common/services.h"
#include "playback/offline_render.h"
#include "song/musicxml_reader.h"

namespace vmp::cli {
namespace {

// Bounds of a --loudness target; ParseLoudness refuses anything outside them.
constexpr double kLowestTargetLufs = -60.0;
constexpr double kHighestTargetLufs = -5.0;
// A render this far from its target, or with a peak above its ceiling, gets a warning.
constexpr double kToleranceLu = 1.0;

}  // namespace

// "off" clears the target, so ReportLoudness prints nothing. Any other text must be one finite
// number from -60 to -5: "-14" sets -14, "-14dB" fails because strtod stops at 'd', and "-70" is
// out of range. On failure the target is left as it was.
bool ParseLoudness(const std::string& text, std::optional<double>& target) {
  if (text == "off") {
    target.reset();
    return true;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The empty check is needed because strtod on "" leaves end at the terminator.
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value < kLowestTargetLufs ||
      value > kHighestTargetLufs) {
    return false;
  }
  target = value;
  return true;
}

// Reports nothing when no target was set. An unnormalised render gets a note on stderr, a silent
// one a line saying it was left alone, and any other render gets its before and after figures,
// plus a warning when it missed the target.
void ReportLoudness(const char* command, const RenderOptions& options, const RenderResult& result,
                    bool quiet) {
  if (!options.loudnessLufs) return;
  if (!result.normalised) {
    std::fprintf(stderr, "velmorant: %s: %s; the file has the synthesizer's own level\n", command,
                 HaveLoudnessMeter() ? "the loudness could not be measured"
                                     : "this build cannot measure loudness (no libebur128)");
    return;
  }
  const NormaliseResult& l = result.loudness;
  if (!std::isfinite(l.before.integratedLufs)) {
    if (!quiet) std::printf("loudness: silent, left as it is\n");
    return;
  }
  if (!quiet) {
    std::printf("loudness %.1f LUFS, true peak %.1f dBTP (was %.1f LUFS, %.1f dBTP; gain %+.1f dB",
                l.after.integratedLufs, l.after.truePeakDbtp, l.before.integratedLufs,
                l.before.truePeakDbtp, l.gainDb);
    // Limits under 0.05 dB would print as 0.0 at one decimal, so they are left out.
    if (l.limitedDb >= 0.05) std::printf(", peaks limited by up to %.1f dB", l.limitedDb);
    std::printf(")\n");
  }
  // With a target of -16 LUFS, a result of -17.3 is 1.3 LU off and warns, while -16.8 does not; a
  // true peak above the ceiling warns whatever the loudness.
  if (std::fabs(l.after.integratedLufs - *options.loudnessLufs) > kToleranceLu ||
      l.after.truePeakDbtp > options.truePeakDbtp) {
    std::fprintf(stderr,
                 "velmorant: %s: warning: the render reached %.1f LUFS, true peak %.1f dBTP, "
                 "not %.1f LUFS with peaks at most %.1f dBTP\n",
                 command, l.after.integratedLufs, l.after.truePeakDbtp, *options.loudnessLufs,
                 options.truePeakDbtp);
  }
}

// Takes -o first, which is required, then the options; what is left is the input. A song is
// arranged into "OUT.wav.arranged.mid" with the remaining arguments as arrange options, while a
// MIDI file must stand alone.
int RunRender(const Args& arguments) {
  Args args = arguments;
  RenderOptions options;
  std::string value;
  if (!TakeOption(args, "-o", options.wavPath)) return UsageError("render: -o OUT.wav is required");
  if (TakeOption(args, "--soundfont", value)) options.soundFont = value;
  if (TakeOption(args, "--loudness", value) && !ParseLoudness(value, options.loudnessLufs)) {
    return UsageError("render: --loudness takes off or a target from -60 to -5 LUFS, not '" +
                      value + "'");
  }
  const bool quiet = TakeFlag(args, "--quiet");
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

  CProgressBar bar("render", quiet);
  options.progress = [&bar](double fraction) { bar.Update(fraction); };
  // The clock starts after arranging, so the speed figure measures the render alone.
  const auto start = std::chrono::steady_clock::now();
  const RenderResult result = RenderMidiToWav(options);
  bar.Finish();
  // The arranged file is removed before the status is checked, so a failed render leaves none
  // behind.
  if (!arranged.empty()) std::remove(arranged.c_str());
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.status != RenderStatus::Ok) {
    std::fprintf(stderr, "velmorant: render: %s%s%s\n", RenderStatusText(result.status),
                 result.detail.empty() ? "" : ": ", result.detail.c_str());
    return kExitFailure;
  }
  if (!quiet) {
    std::printf("rendered %.2f s to %s in %.2f s (%.0fx real time)\n", result.Seconds(),
                options.wavPath.c_str(), elapsed, elapsed > 0 ? result.Seconds() / elapsed : 0.0);
  }
  ReportLoudness("render", options, result, quiet);
  return kExitOk;
}

}  // namespace vmp::cli
