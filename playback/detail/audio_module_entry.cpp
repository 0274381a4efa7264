// The audio module's entry: the table of its backends. Compiled only into vmp_audio.so.
#include <exception>

#include "playback/detail/audio_module.h"
#include "playback/detail/backends.h"

namespace vmp::detail {
namespace {

MidiPortOpenResult FailedOpen(const char* what) {
  MidiPortOpenResult result;
  result.error = MidiOutError::NoMemory;
  result.detail = what;
  return result;
}

#if VMP_HAVE_FLUIDSYNTH
MidiPortOpenResult OpenFluid(const MidiOutSettings& settings) {
  try {
    return OpenFluidPort(settings);
  } catch (const std::exception& e) {
    return FailedOpen(e.what());
  }
}

RenderResult Render(const RenderOptions& options) {
  try {
    return RenderMidiToWav(options);
  } catch (const std::exception& e) {
    RenderResult result;
    result.status = RenderStatus::SynthFailed;
    result.detail = e.what();
    return result;
  }
}
#endif

#if VMP_HAVE_ALSA
MidiPortOpenResult OpenAlsa(std::string_view address) {
  try {
    return OpenAlsaSeqPort(address);
  } catch (const std::exception& e) {
    return FailedOpen(e.what());
  }
}

std::vector<AlsaSeqPortInfo> ListAlsa(std::string* error) {
  try {
    return ListAlsaSeqPorts(error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return {};
  }
}
#endif

constexpr AudioModuleTable kTable = {
    kAudioModuleVersion,
    sizeof(AudioModuleTable),
#if VMP_HAVE_FLUIDSYNTH
    OpenFluid,
#else
    nullptr,
#endif
#if VMP_HAVE_ALSA
    OpenAlsa,
    ListAlsa,
#else
    nullptr,
    nullptr,
#endif
#if VMP_HAVE_FLUIDSYNTH
    Render,
#else
    nullptr,
#endif
};

}  // namespace
}  // namespace vmp::detail

extern "C" __attribute__((visibility("default"))) const vmp::detail::AudioModuleTable*
vmp_audio_module() {
  return &vmp::detail::kTable;
}
