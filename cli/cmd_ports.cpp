// velmorant ports: lists the MIDI output devices, the built-in backends and the ALSA
// sequencer output ports; with --play, plays a short scale through the default device.
// Also the port options that every playing command accepts.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/commands.h"
#include "playback/midi_out.h"
#include "playback/midi_port.h"

namespace vmp::cli {

bool TakePortOptions(Args& args, std::string& error) {
  MidiOutSettings settings = GetMidiOutSettings();
  std::string value;
  if (!args.empty()) {
    for (const char* name : {"--port", "--wav", "--soundfont", "--audio-driver"}) {
      if (args.back() == name) {
        error = std::string(name) + " needs a value";
        return false;
      }
    }
  }
  if (TakeOption(args, "--port", value)) settings.port = value;
  if (TakeOption(args, "--soundfont", value)) settings.soundFont = value;
  // Naming a WAV file asks for the file, unless an audio driver is named as well.
  if (TakeOption(args, "--wav", value)) {
    settings.wavPath = value;
    settings.audioDriver = "file";
  }
  if (TakeOption(args, "--audio-driver", value)) settings.audioDriver = value;
  SetMidiOutSettings(settings);
  return true;
}

namespace {

bool PlayScale() {
  CMidiOut out(CMidiOut::kMidiMapper);
  if (!out.IsOpen()) return false;
  out.GmSystemOn();
  out.ProgramChange(0, 0);
  for (uint8_t note : {60, 62, 64, 65, 67, 69, 71, 72}) {
    out.NoteOn(note, 100, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    out.NoteOff(note, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  out.AllNotesOff();
  out.Close();
  return true;
}

}  // namespace

int RunPorts(const Args& arguments) {
  Args args = arguments;
  std::string error;
  if (!TakePortOptions(args, error)) return UsageError(error);
  const bool play = TakeFlag(args, "--play");
  if (!args.empty()) return UsageError("ports: unexpected argument: " + args.front());

  const MidiOutSettings settings = GetMidiOutSettings();
  std::printf("MIDI output devices:\n  -1  %s (default)\n", settings.port.c_str());
  const std::vector<std::string> devices = MidiOutDevices(settings);
  for (size_t i = 0; i < devices.size(); ++i) std::printf("  %2zu  %s\n", i, devices[i].c_str());

  std::printf("\nBackends:\n");
  for (const MidiBackendInfo& backend : MidiBackends()) {
    std::printf("  %-11s %s\n", backend.name, backend.description);
  }
  std::printf("  SoundFont: %s\n  WAV file without a sound card: %s\n", settings.soundFont.c_str(),
              ResolveWavPath(settings).c_str());

  std::printf("\nALSA sequencer output ports:\n");
  const std::vector<AlsaSeqPortInfo> ports = ListAlsaSeqOutputPorts(&error);
  if (ports.empty()) std::printf("  none%s%s\n", error.empty() ? "" : ": ", error.c_str());
  for (const AlsaSeqPortInfo& port : ports) {
    std::printf("  alsa:%-8s %s / %s\n", port.Address().c_str(), port.clientName.c_str(),
                port.portName.c_str());
  }
  if (!play) return kExitOk;

  std::fflush(stdout);
  return PlayScale() ? kExitOk : kExitFailure;
}

}  // namespace vmp::cli
