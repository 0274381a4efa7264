// CMidiOut: one opened MIDI output port. The sequencer opens one per playback on the MIDI
// mapper, sends every event through it and closes it when playback ends.
//
// Failures are reported through the MDCT table ("MDCT%08X %s"). With no device at all the
// open failure is shown only once per program run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/message_sink.h"
#include "playback/midi_port.h"

namespace vmp {

namespace mdct {
inline constexpr uint32_t kOpenFailed = 0x07000001;
inline constexpr uint32_t kCloseFailed = 0x07000002;
inline constexpr uint32_t kProgramFailed = 0x07000003;
inline constexpr uint32_t kSysExFailed = 0x07000004;
inline constexpr uint32_t kWrongParameter = 0x07000005;
}  // namespace mdct

const ModuleTable& MdctTable();
// Shows "MDCT%08X %s" (with " [detail]" when a detail is given).
void ReportMdct(uint32_t code, std::string_view detail = {});

// The text of the box that explains why a port did not open (empty for a reason without
// one); a detail from the backend follows in brackets.
std::string MidiOutErrorText(MidiOutError error, std::string_view detail = {});

// The shown message the built-in synthesizer gives when it renders into a WAV file
// because no sound card works; the path follows in brackets.
inline constexpr const char* kWavFallbackMessage =
    "サウンドカードが使えないため、演奏をWAVファイルに書き出します。";

// Re-arms the once-only messages of this module (tests).
void ResetMidiOutMessages();

class CMidiOut {
 public:
  static constexpr int kMidiMapper = -1;
  // The largest system-exclusive message, in bytes on the wire.
  static constexpr size_t kMaxSysExBytes = 256;

  // Playback thread. A closed port.
  CMidiOut() = default;
  // Playback thread. Open (deviceId).
  explicit CMidiOut(int deviceId);
  // Playback thread. Closes the port when still open.
  ~CMidiOut();
  CMidiOut(const CMidiOut&) = delete;
  CMidiOut& operator=(const CMidiOut&) = delete;

  // Playback thread. Opens device `deviceId` (kMidiMapper: the configured default, falling
  // back to device 0). False, with the port closed, when nothing opened.
  bool Open(int deviceId);
  // Playback thread. Resets and closes the port; a failure reports 0x07000002.
  void Close();
  // Any thread. True while a port is open.
  bool IsOpen() const { return handle != nullptr; }

  // Playback or timer thread. A velocity with bit 7 set is sent as 127.
  void NoteOn(uint8_t note, uint8_t velocity, uint8_t channel);
  // Playback or timer thread. Sends note off with velocity 0.
  void NoteOff(uint8_t note, uint8_t channel);
  // Playback or timer thread. Sends status + data1 * 256 + data2 * 65536.
  void ShortMessage(uint8_t data2, uint8_t data1, uint8_t status);
  // Playback or timer thread.
  void ControlChange(uint8_t value, uint8_t controller, uint8_t channel);
  // Playback or timer thread. A failure reports 0x07000003.
  void ProgramChange(uint8_t program, uint8_t channel);
  // Playback or timer thread. `bytes` holds `count` bytes in the stored form (F0, a one-byte
  // count, data, F7), which go out without the count byte; other messages go out unchanged.
  // A message longer than kMaxSysExBytes on the wire, a count byte of 128 or more, or a
  // truncated message reports 0x07000005 and sends nothing.
  void SendSysEx(size_t count, const uint8_t* bytes);
  // Playback or timer thread. Control change 123 value 0 on channels 0..15 in order.
  void AllNotesOff();
  // Playback or timer thread. Puts F0 7E 7F 09 01 F7 on the wire.
  void GmSystemOn();

 private:
  void Send(uint32_t packed);

  std::unique_ptr<CMidiPort> handle;
  // The long-message data block, kept with the port so that sending never allocates.
  std::array<uint8_t, kMaxSysExBytes> sysExBlock{};
};

}  // namespace vmp
