// Offline rendering: plays a Standard MIDI File through the built-in synthesizer as fast as
// it can compute and writes the sound as a 16-bit stereo 44100 Hz WAV file, so that a
// machine without speakers, or a test, can hear and check a result.
#pragma once

#include <cstdint>
#include <string>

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
};

struct RenderResult {
  RenderStatus status = RenderStatus::Ok;
  uint64_t frames = 0;  // frames written, tail included
  std::string detail;   // a path or the synthesizer's reason
  double Seconds() const;
};

// Any thread; uses its own synthesizer. The WAV file is complete (sizes patched) whenever
// anything was written, even when the result is not Ok.
RenderResult RenderMidiToWav(const RenderOptions& options);

// A short English description of a status (command-line messages).
const char* RenderStatusText(RenderStatus status);

}  // namespace vmp
