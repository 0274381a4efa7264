// The backend entry points behind the port table (midi_port.cpp). Each is compiled only
// when its library was found.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "playback/midi_port.h"

namespace vmp::detail {

#if VMP_HAVE_FLUIDSYNTH
MidiPortOpenResult OpenFluidPort(const MidiOutSettings& settings);
#endif

#if VMP_HAVE_ALSA
MidiPortOpenResult OpenAlsaSeqPort(std::string_view address);
std::vector<AlsaSeqPortInfo> ListAlsaSeqPorts(std::string* error);
#endif

}  // namespace vmp::detail
