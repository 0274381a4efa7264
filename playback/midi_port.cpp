#include "playback/midi_port.h"

#include <array>
#include <mutex>

#include "platform/folders.h"
#include "playback/capture_port.h"
#include "playback/detail/audio_module.h"

namespace vmp {
namespace {

std::mutex g_settingsMutex;
MidiOutSettings g_settings;

MidiPortOpenResult Failure(MidiOutError error, std::string detail = {}) {
  MidiPortOpenResult result;
  result.error = error;
  result.detail = std::move(detail);
  return result;
}

MidiPortOpenResult OpenNone(std::string_view, const MidiOutSettings&) {
  return Failure(MidiOutError::NoMidiPort);
}

MidiPortOpenResult OpenCapture(std::string_view, const MidiOutSettings&) {
  return OpenCapturePort();
}

#if VMP_HAVE_FLUIDSYNTH
MidiPortOpenResult OpenFluid(std::string_view, const MidiOutSettings& settings) {
  std::string error;
  const detail::AudioModuleTable* module = detail::AudioModule(&error);
  if (!module || !module->openFluidPort) return Failure(MidiOutError::NoMidiPort, error);
  // The module has no user folder of its own: it gets the WAV path resolved.
  MidiOutSettings resolved = settings;
  resolved.wavPath = ResolveWavPath(settings);
  return module->openFluidPort(resolved);
}
#endif

#if VMP_HAVE_ALSA
MidiPortOpenResult OpenAlsa(std::string_view address, const MidiOutSettings&) {
  if (address.empty()) return Failure(MidiOutError::BadDeviceId, "alsa: no address");
  std::string error;
  const detail::AudioModuleTable* module = detail::AudioModule(&error);
  if (!module || !module->openAlsaSeqPort) return Failure(MidiOutError::NoMidiPort, error);
  return module->openAlsaSeqPort(address);
}
#endif

struct BackendRow {
  MidiBackendInfo info;
  MidiPortOpenResult (*open)(std::string_view argument, const MidiOutSettings& settings);
};

constexpr BackendRow kBackends[] = {
#if VMP_HAVE_FLUIDSYNTH
    {{"fluidsynth", "built-in synthesizer (FluidSynth, General MIDI SoundFont)"}, OpenFluid},
#endif
#if VMP_HAVE_ALSA
    {{"alsa", "ALSA sequencer output port, alsa:CLIENT:PORT"}, OpenAlsa},
#endif
    {{"capture", "records every message with its time (tests)"}, OpenCapture},
    {{"none", "no output"}, OpenNone},
};

constexpr auto MakeInfos() {
  std::array<MidiBackendInfo, std::size(kBackends)> infos{};
  for (size_t i = 0; i < std::size(kBackends); ++i) infos[i] = kBackends[i].info;
  return infos;
}
constexpr auto kBackendInfos = MakeInfos();

}  // namespace

MidiOutSettings GetMidiOutSettings() {
  std::lock_guard lock(g_settingsMutex);
  return g_settings;
}

void SetMidiOutSettings(const MidiOutSettings& settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = settings;
}

std::string ResolveWavPath(const MidiOutSettings& settings) {
  if (!settings.wavPath.empty()) return settings.wavPath;
  std::string folder = UserFolder();
  return JoinPath(folder.empty() ? "." : folder, kDefaultWavName);
}

std::span<const MidiBackendInfo> MidiBackends() { return kBackendInfos; }

std::string AlsaSeqPortInfo::Address() const {
  return std::to_string(client) + ":" + std::to_string(port);
}

std::vector<AlsaSeqPortInfo> ListAlsaSeqOutputPorts(std::string* error) {
#if VMP_HAVE_ALSA
  std::string moduleError;
  const detail::AudioModuleTable* module = detail::AudioModule(&moduleError);
  if (module && module->listAlsaSeqPorts) return module->listAlsaSeqPorts(error);
  if (error) *error = moduleError.empty() ? "the audio module has no ALSA sequencer" : moduleError;
  return {};
#else
  if (error) *error = "ALSA sequencer support is not built in";
  return {};
#endif
}

std::vector<std::string> MidiOutDevices(const MidiOutSettings& settings) {
  if (settings.devices) return *settings.devices;
  std::vector<std::string> devices;
#if VMP_HAVE_FLUIDSYNTH
  devices.push_back("fluidsynth");
#endif
  for (const AlsaSeqPortInfo& port : ListAlsaSeqOutputPorts()) {
    devices.push_back("alsa:" + port.Address());
  }
  return devices;
}

MidiPortOpenResult OpenMidiPort(std::string_view portName, const MidiOutSettings& settings) {
  const size_t colon = portName.find(':');
  const std::string_view name = portName.substr(0, colon);
  const std::string_view argument = colon == std::string_view::npos ? "" : portName.substr(colon + 1);
  for (const BackendRow& row : kBackends) {
    if (name == row.info.name) return row.open(argument, settings);
  }
  return Failure(MidiOutError::BadDeviceId, "unknown port: " + std::string(portName));
}

MidiPortOpenResult OpenMidiOutDevice(int deviceId, const std::vector<std::string>& devices,
                                     const MidiOutSettings& settings) {
  if (deviceId == -1) return OpenMidiPort(settings.port, settings);
  if (deviceId < 0 || static_cast<size_t>(deviceId) >= devices.size()) {
    return Failure(MidiOutError::BadDeviceId);
  }
  return OpenMidiPort(devices[static_cast<size_t>(deviceId)], settings);
}

}  // namespace vmp
