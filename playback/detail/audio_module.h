// The audio module: the synthesizer and sound-card backends (FluidSynth, the ALSA sequencer,
// the offline renderer) live in a loadable module, vmp_audio.so, so that a command that
// neither plays, renders nor lists ports never loads their libraries.
//
// The program and the module are built together from the same sources and headers, so the
// table passes C++ objects. The module never lets an exception out of an entry, and stays
// loaded for the life of the process (the ports it returns run its code).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "playback/midi_port.h"
#include "playback/offline_render.h"

namespace vmp::detail {

// Changed whenever the table or a type it passes changes.
inline constexpr uint32_t kAudioModuleVersion = 2;
inline constexpr const char* kAudioModuleFile = "vmp_audio.so";
inline constexpr const char* kAudioModuleEntry = "vmp_audio_module";

struct AudioModuleTable {
  uint32_t version;
  uint32_t tableSize;  // sizeof(AudioModuleTable) as the module was built
  // Null when the module was built without that backend.
  MidiPortOpenResult (*openFluidPort)(const MidiOutSettings& settings);
  MidiPortOpenResult (*openAlsaSeqPort)(std::string_view address);
  std::vector<AlsaSeqPortInfo> (*listAlsaSeqPorts)(std::string* error);
  RenderResult (*renderMidiToWav)(const RenderOptions& options);
};

using AudioModuleEntry = const AudioModuleTable* (*)();

// Any thread. Loads the module on first use: from the install folder beside the program
// (PREFIX/bin/.. /lib/velmorant), or, for a program run from its build tree, from where the
// build put it. Null when it cannot be loaded; `error` (when given) then says why.
const AudioModuleTable* AudioModule(std::string* error = nullptr);

// The folders searched for the module, in order, for a program at `executable`.
// `builtModuleFolder` and `buildTree` are the build's folders (empty: none).
std::vector<std::string> AudioModuleFolders(std::string_view executable,
                                            std::string_view builtModuleFolder,
                                            std::string_view buildTree);

}  // namespace vmp::detail
