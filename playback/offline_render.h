// Offline rendering: plays a Standard MIDI File through the built-in synthesizer as fast as
// it can compute and writes the sound as a 16-bit stereo 44100 Hz WAV file, so that a
// machine without speakers, or a test, can hear and check a result. By default the whole
// render is brought to a common loudness before it is written (playback/loudness.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "playback/loudness.h"
#include "playback/midi_port.h"

namespace vmp {

struct RenderOptions {
  std::string midiPath;
  std::string wavPath;
  std::string soundFont = kDefaultSoundFont;
  // Rendered after the file's last event so that released notes can fade.
  int tailMs = 200;
  // Ends released voices once they have faded below -80 dB of full scale instead of letting
  // every release run its whole length: a tenth less work in a dense arrangement.
  bool trimTails = true;
  // Integrated loudness the render is brought to, in LUFS, with no true peak above
  // `truePeakDbtp`; none keeps the synthesizer's own level (as it plays live).
  std::optional<double> loudnessLufs = kDefaultLoudnessLufs;
  double truePeakDbtp = kDefaultTruePeakDbtp;
  // Called on the rendering thread now and then with the share of the song done (0..1).
  std::function<void(double)> progress;
  // Other sound to mix in: called once on the rendering thread with the whole render
  // (interleaved stereo float at 44100 Hz, full scale 1.0) before it is brought to its
  // loudness and written; it may change and lengthen it. False ends the render with
  // MixFailed. With an empty midiPath nothing is synthesized and the file holds what this
  // gives.
  std::function<bool(std::vector<float>& stereo)> mix;

  static constexpr double kDefaultLoudnessLufs = -16.0;
  static constexpr double kDefaultTruePeakDbtp = -1.0;
};

enum class RenderStatus {
  Ok,
  NotBuilt,         // no FluidSynth in this build
  NotMidiFile,      // the input is not a Standard MIDI File
  SoundFontFailed,  // the SoundFont did not load
  SynthFailed,      // the synthesizer could not be created
  PlayerFailed,     // the file did not play (a damaged file)
  CannotWrite,      // the WAV file could not be written
  TooLong,          // the sound would not fit in a WAV file (4 GB)
  MixFailed,        // the sound to mix in could not be made
};

struct RenderResult {
  RenderStatus status = RenderStatus::Ok;
  uint64_t frames = 0;  // frames written, tail included
  std::string detail;   // a path or the synthesizer's reason
  // False when no loudness was asked for, or this build cannot measure it (the file then
  // has the synthesizer's own level); `loudness` holds the figures when true.
  bool normalised = false;
  NormaliseResult loudness;
  double Seconds() const;
};

// Any thread; uses its own synthesizer. The WAV file is complete (sizes patched) whenever
// anything was written, even when the result is not Ok; a render brought to a loudness is
// written only once it has completed.
RenderResult RenderMidiToWav(const RenderOptions& options);

// A short English description of a status (command-line messages).
const char* RenderStatusText(RenderStatus status);

}  // namespace vmp
