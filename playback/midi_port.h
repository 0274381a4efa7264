// The ports a CMidiOut can send to, and the device list that maps device ids onto them.
//
// A port is one opened output: the built-in FluidSynth synthesizer (to the sound card, or in
// real time to a WAV file when no sound card works), an ALSA sequencer output port, the
// capture port that records every message for tests, or "none". Each backend is a row of a
// table and is present only when its library was found at build time.
//
// Device ids: -1 (the MIDI mapper) opens the configured default port; 0..n-1 open the
// numbered devices, which are the built-in synthesizer followed by the ALSA sequencer output
// ports, unless the settings name the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

// Why a port did not open; the numbers are the system's reasons shown in the failure box.
enum class MidiOutError : uint32_t {
  None = 0,
  BadDeviceId = 2,
  Allocated = 4,
  NoMemory = 7,
  InvalidParameter = 11,
  NoMidiPort = 68,
  Other = 1,
};

// One opened output. Every call comes from the thread that plays (the playback or timer
// thread, one at a time); sends do not allocate or block for long.
class CMidiPort {
 public:
  virtual ~CMidiPort() = default;
  // Playback thread. One channel or system message packed as status | data1 << 8 |
  // data2 << 16; only the bytes the status needs go out. False when it was not sent.
  virtual bool SendShort(uint32_t packed) noexcept = 0;
  // Playback thread. A complete system-exclusive message as it goes on the wire.
  virtual bool SendLong(std::span<const uint8_t> wire) noexcept = 0;
  // Playback thread. Silences every note on every channel.
  virtual bool Reset() noexcept = 0;
  // Playback thread. Releases the device; false when it did not close cleanly. Called once.
  virtual bool Close() noexcept = 0;
};

struct MidiPortOpenResult {
  std::unique_ptr<CMidiPort> port;  // null on failure
  MidiOutError error = MidiOutError::None;
  std::string detail;  // what failed, for a person (a path, a library's reason)
  std::string wavPath;  // the built-in synthesizer fell back to rendering into this file
};

inline constexpr const char* kDefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr const char* kDefaultWavName = "playback.wav";

// Where playback goes. A process-wide default that the command line and the front end set.
struct MidiOutSettings {
  // What the MIDI mapper (device -1) opens: "fluidsynth", "alsa:CLIENT:PORT" (a client
  // name or number), "capture" or "none".
  std::string port = "fluidsynth";
  std::string soundFont = kDefaultSoundFont;
  // The built-in synthesizer's audio: "auto" tries ALSA, then PulseAudio, then PipeWire;
  // "file" renders straight into the WAV file; any other text names a FluidSynth driver.
  std::string audioDriver = "auto";
  // The WAV file the synthesizer renders into when it has no sound card; empty means
  // "playback.wav" in the user folder.
  std::string wavPath;
  // The numbered devices as port texts; unset means the built-in synthesizer followed by
  // the ALSA sequencer output ports.
  std::optional<std::vector<std::string>> devices;
};

// Any thread. A copy of the current settings.
MidiOutSettings GetMidiOutSettings();
// Any thread; takes effect at the next Open.
void SetMidiOutSettings(const MidiOutSettings& settings);
// The WAV path the settings give (the default one in the user folder when empty).
std::string ResolveWavPath(const MidiOutSettings& settings);

// A backend row as the listing shows it.
struct MidiBackendInfo {
  const char* name;         // the port text's first word
  const char* description;
};
// The backends built into this program, in table order.
std::span<const MidiBackendInfo> MidiBackends();

// An ALSA sequencer port that accepts MIDI from other programs.
struct AlsaSeqPortInfo {
  int client = 0;
  int port = 0;
  std::string clientName;
  std::string portName;
  std::string Address() const;  // "client:port"
};
// Any thread. The ALSA sequencer output ports; empty when the sequencer is absent or not
// built in (`error` then says why, when given).
std::vector<AlsaSeqPortInfo> ListAlsaSeqOutputPorts(std::string* error = nullptr);

// Any thread. The numbered devices as port texts (index = device id).
std::vector<std::string> MidiOutDevices(const MidiOutSettings& settings);

// Playback thread. Opens the port named by `portName` ("fluidsynth", "alsa:CLIENT:PORT", ...).
MidiPortOpenResult OpenMidiPort(std::string_view portName, const MidiOutSettings& settings);
// Playback thread. Opens device `deviceId` (-1: the mapper) of `devices`.
MidiPortOpenResult OpenMidiOutDevice(int deviceId, const std::vector<std::string>& devices,
                                     const MidiOutSettings& settings);

// The number of bytes a message with this status byte takes on the wire (1 to 3); 0 for a
// byte that does not start a short message (data bytes, F0, F7).
int ShortMessageLength(uint8_t status);
// Unpacks a packed short message into its wire bytes; data bytes keep their low 7 bits so
// that they cannot be read as a status. Returns the length (0: nothing to send).
int UnpackShortMessage(uint32_t packed, uint8_t out[3]);

}  // namespace vmp
