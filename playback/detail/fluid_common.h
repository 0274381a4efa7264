// What the FluidSynth port and the offline renderer share: quiet logging that keeps the last
// error, and a synthesizer with the General MIDI SoundFont loaded.
#pragma once

#include <fluidsynth.h>

#include <string>

namespace vmp::detail {

// Routes FluidSynth's log into a store instead of stderr (once per process).
void InstallFluidLog();
// The last error or warning FluidSynth logged, and clearing it.
std::string LastFluidError();
void ClearFluidError();

// Owns a settings object and a synthesizer built from it.
class CFluidSynth {
 public:
  CFluidSynth() = default;
  ~CFluidSynth();
  CFluidSynth(const CFluidSynth&) = delete;
  CFluidSynth& operator=(const CFluidSynth&) = delete;

  // Creates the settings (44100 Hz stereo), applies `configure`, creates the synthesizer and
  // loads `soundFont`. On failure `error` says what failed and the object stays empty.
  // `soundFontMissing` tells a SoundFont problem from the others.
  bool Create(const std::string& soundFont, void (*configure)(fluid_settings_t*),
              std::string& error, bool& soundFontMissing);
  void Destroy();

  fluid_settings_t* Settings() const { return settings_; }
  fluid_synth_t* Synth() const { return synth_; }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
};

inline constexpr int kFluidSampleRate = 44100;
// The synthesizer's output gain, live and in renders: 0.28, 2.9 dB over FluidSynth's own
// 0.2. One fixed gain, so nothing pumps and a song always plays at the level its style sets;
// chosen from renders of the four bundled songs over styles of all nine genres, where at 0.2
// typical arrangements measure -31 LUFS (classical -39, techno -20) and the loudest true
// peak is -4.3 dBTP (Euro Beat, over several seeds): at 0.28 that peak stays at -1.4 dBTP,
// so no arrangement measured comes near clipping, and typical ones play at -28 LUFS.
inline constexpr double kSynthGain = 0.28;

}  // namespace vmp::detail
