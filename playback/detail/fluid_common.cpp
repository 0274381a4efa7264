#include "playback/detail/fluid_common.h"

#include <mutex>

namespace vmp::detail {
namespace {

std::mutex g_logMutex;
std::string g_lastError;

void StoreLog(int, const char* message, void*) {
  std::lock_guard lock(g_logMutex);
  g_lastError = message ? message : "";
}

void DropLog(int, const char*, void*) {}

}  // namespace

void InstallFluidLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    fluid_set_log_function(FLUID_PANIC, StoreLog, nullptr);
    fluid_set_log_function(FLUID_ERR, StoreLog, nullptr);
    fluid_set_log_function(FLUID_WARN, DropLog, nullptr);
    fluid_set_log_function(FLUID_INFO, DropLog, nullptr);
    fluid_set_log_function(FLUID_DBG, DropLog, nullptr);
  });
}

std::string LastFluidError() {
  std::lock_guard lock(g_logMutex);
  return g_lastError;
}

void ClearFluidError() {
  std::lock_guard lock(g_logMutex);
  g_lastError.clear();
}

CFluidSynth::~CFluidSynth() { Destroy(); }

bool CFluidSynth::Create(const std::string& soundFont, void (*configure)(fluid_settings_t*),
                         std::string& error, bool& soundFontMissing) {
  Destroy();
  InstallFluidLog();
  soundFontMissing = false;
  settings_ = new_fluid_settings();
  if (!settings_) {
    error = "cannot create FluidSynth settings";
    return false;
  }
  fluid_settings_setnum(settings_, "synth.sample-rate", kFluidSampleRate);
  fluid_settings_setint(settings_, "synth.audio-channels", 1);
  fluid_settings_setint(settings_, "synth.midi-channels", 16);
  fluid_settings_setnum(settings_, "synth.gain", kSynthGain);
  if (configure) configure(settings_);
  synth_ = new_fluid_synth(settings_);
  if (!synth_) {
    error = "cannot create the FluidSynth synthesizer";
    Destroy();
    return false;
  }
  if (!fluid_is_soundfont(soundFont.c_str()) ||
      fluid_synth_sfload(synth_, soundFont.c_str(), 1) == FLUID_FAILED) {
    error = "SoundFont: " + soundFont;
    soundFontMissing = true;
    Destroy();
    return false;
  }
  return true;
}

void CFluidSynth::Destroy() {
  if (synth_) delete_fluid_synth(synth_);
  if (settings_) delete_fluid_settings(settings_);
  synth_ = nullptr;
  settings_ = nullptr;
}

}  // namespace vmp::detail
