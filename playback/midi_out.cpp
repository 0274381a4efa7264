#include "playback/midi_out.h"

#include <atomic>
#include <cstring>

namespace vmp {
namespace {

constexpr ModuleMessage kMdctMessages[] = {
    {mdct::kOpenFailed,
     "Midiデバイスのオープンに失敗しました。連続して発生する場合は、ＰＣを再起動してください。"},
    {mdct::kCloseFailed, "Midiデバイスのクローズに失敗しました。"},
    {mdct::kProgramFailed, "Midiデバイスで音色を変更できませんでした。"},
    {mdct::kSysExFailed, "Midiデバイスでエクスクルーシブを送れませんでした。"},
    {mdct::kWrongParameter, "Midiのパラメータに誤りがあります。"},
};

constexpr ModuleTable kMdctTable{"MDCT", kMdctMessages, "Midi制御でエラーが発生しました。"};

struct ReasonRow {
  MidiOutError error;
  const char* text;
};

constexpr ReasonRow kReasons[] = {
    {MidiOutError::BadDeviceId, "指定されたデバイス識別子は範囲外です。"},
    {MidiOutError::Allocated, "指定されたリソースは既に割り当てられています。"},
    {MidiOutError::NoMemory, "システムはメモリを割り当てられないか、またはロックできません。"},
    {MidiOutError::InvalidParameter, "指定されたポインタまたは構造体は無効です。"},
    {MidiOutError::NoMidiPort,
     "MIDI ポートが見つかりませんでした。このエラーは、マッパーがオープンされているときにだけ発生します。"},
};

constexpr uint8_t kGmSystemOnStored[] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Set until the missing-device message has been shown once in this run.
std::atomic<bool> g_showMissingDevice{true};
std::atomic<bool> g_showWavFallback{true};

void ShowWavFallback(const std::string& path) {
  if (g_showWavFallback.exchange(false)) {
    ShowMessage(std::string(kWavFallbackMessage) + " [" + path + "]");
  }
}

}  // namespace

const ModuleTable& MdctTable() { return kMdctTable; }

void ReportMdct(uint32_t code, std::string_view detail) { Report(kMdctTable, code, detail); }

std::string MidiOutErrorText(MidiOutError error, std::string_view detail) {
  std::string text;
  for (const ReasonRow& row : kReasons) {
    if (row.error == error) text = row.text;
  }
  if (!detail.empty()) {
    if (!text.empty()) text += ' ';
    text += '[';
    text += detail;
    text += ']';
  }
  return text;
}

void ResetMidiOutMessages() {
  g_showMissingDevice = true;
  g_showWavFallback = true;
}

CMidiOut::CMidiOut(int deviceId) { Open(deviceId); }

CMidiOut::~CMidiOut() { Close(); }

bool CMidiOut::Open(int deviceId) {
  Close();
  const MidiOutSettings settings = GetMidiOutSettings();
  const std::vector<std::string> devices = MidiOutDevices(settings);
  if (devices.empty()) {
    if (g_showMissingDevice.exchange(false)) ReportMdct(mdct::kOpenFailed);
    return false;
  }
  MidiPortOpenResult result = OpenMidiOutDevice(deviceId, devices, settings);
  if (!result.port) {
    ShowMessage(MidiOutErrorText(result.error, result.detail), MessageButtons::Ok);
    if (deviceId == kMidiMapper) result = OpenMidiOutDevice(0, devices, settings);
    if (!result.port) {
      ReportMdct(mdct::kOpenFailed, deviceId == kMidiMapper ? result.detail : std::string());
      return false;
    }
  }
  if (!result.wavPath.empty()) ShowWavFallback(result.wavPath);
  handle = std::move(result.port);
  return true;
}

void CMidiOut::Close() {
  if (!handle) return;
  bool ok = handle->Reset();
  ok = handle->Close() && ok;
  handle.reset();
  if (!ok) ReportMdct(mdct::kCloseFailed);
}

void CMidiOut::Send(uint32_t packed) {
  if (handle) handle->SendShort(packed);
}

void CMidiOut::NoteOn(uint8_t note, uint8_t velocity, uint8_t channel) {
  const uint8_t wireVelocity = (velocity & 0x80) ? 127 : (velocity & 0x7F);
  ShortMessage(wireVelocity, note, static_cast<uint8_t>(0x90 | (channel & 0x0F)));
}

void CMidiOut::NoteOff(uint8_t note, uint8_t channel) {
  ShortMessage(0, note, static_cast<uint8_t>(0x80 | (channel & 0x0F)));
}

void CMidiOut::ShortMessage(uint8_t data2, uint8_t data1, uint8_t status) {
  Send(uint32_t{status} + uint32_t{data1} * 256 + uint32_t{data2} * 65536);
}

void CMidiOut::ControlChange(uint8_t value, uint8_t controller, uint8_t channel) {
  ShortMessage(value, controller, static_cast<uint8_t>(0xB0 | (channel & 0x0F)));
}

void CMidiOut::ProgramChange(uint8_t program, uint8_t channel) {
  const uint32_t packed = uint32_t{static_cast<uint8_t>(0xC0 | (channel & 0x0F))} + uint32_t{program} * 256;
  if (!handle || !handle->SendShort(packed)) ReportMdct(mdct::kProgramFailed);
}

void CMidiOut::SendSysEx(size_t count, const uint8_t* bytes) {
  if (!bytes || count == 0) {
    ReportMdct(mdct::kWrongParameter);
    return;
  }
  size_t wireCount = 0;
  if (bytes[0] == 0xF0) {
    // Stored form: F0, count byte, data. The count byte stays off the wire.
    if (count < 3 || bytes[1] >= 0x80 || count - 1 > kMaxSysExBytes) {
      ReportMdct(mdct::kWrongParameter);
      return;
    }
    sysExBlock[0] = 0xF0;
    std::memcpy(sysExBlock.data() + 1, bytes + 2, count - 2);
    wireCount = count - 1;
  } else {
    if (count > kMaxSysExBytes) {
      ReportMdct(mdct::kWrongParameter);
      return;
    }
    std::memcpy(sysExBlock.data(), bytes, count);
    wireCount = count;
  }
  // A failing send ends the call without a message.
  if (handle) handle->SendLong({sysExBlock.data(), wireCount});
}

void CMidiOut::AllNotesOff() {
  for (uint8_t channel = 0; channel < 16; ++channel) ControlChange(0, 123, channel);
}

void CMidiOut::GmSystemOn() { SendSysEx(sizeof kGmSystemOnStored, kGmSystemOnStored); }

}  // namespace vmp
