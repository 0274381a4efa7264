// The built-in synthesizer port: FluidSynth with the General MIDI SoundFont.
//
// It plays to the sound card through the first audio driver that opens. When none does,
// playback must still work, so the port renders in real time into a WAV file instead: a
// render thread computes one block per block period against absolute steady_clock
// deadlines (no drift) and appends it to the file. Messages reach the synthesizer through
// its thread-safe API from the playback thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/wav_file.h"
#include "playback/detail/backends.h"
#include "playback/detail/fluid_common.h"

namespace vmp::detail {
namespace {

constexpr const char* kAutoDrivers[] = {"alsa", "pulseaudio", "pipewire"};
constexpr int kBlockFrames = 256;

// One port at a time may render into the WAV file; a second one gets "already allocated",
// as a second open of a busy device would.
std::atomic<bool> g_wavFileBusy{false};

struct DriverProbe {
  const char* wanted;
  bool found;
};

bool DriverAvailable(fluid_settings_t* settings, const char* name) {
  DriverProbe probe{name, false};
  fluid_settings_foreach_option(settings, "audio.driver", &probe,
                                [](void* data, const char*, const char* option) {
                                  auto* p = static_cast<DriverProbe*>(data);
                                  if (std::strcmp(p->wanted, option) == 0) p->found = true;
                                });
  return probe.found;
}

class CFluidPort final : public CMidiPort {
 public:
  ~CFluidPort() override { Close(); }

  bool Start(const MidiOutSettings& settings, MidiPortOpenResult& result) {
    std::string error;
    bool soundFontMissing = false;
    ClearFluidError();
    if (!synth_.Create(settings.soundFont, nullptr, error, soundFontMissing)) {
      result.error = soundFontMissing ? MidiOutError::InvalidParameter : MidiOutError::NoMemory;
      result.detail = error;
      return false;
    }
    if (settings.audioDriver != "file") {
      if (settings.audioDriver == "auto") {
        for (const char* name : kAutoDrivers) {
          if (StartDriver(name)) return true;
        }
      } else if (StartDriver(settings.audioDriver.c_str())) {
        return true;
      }
    }
    // The program resolved the WAV path (ResolveWavPath) before opening.
    return StartWavFile(settings.wavPath, settings.audioDriver != "file", result);
  }

  bool SendShort(uint32_t packed) noexcept override {
    uint8_t m[3];
    if (UnpackShortMessage(packed, m) == 0) return false;
    fluid_synth_t* s = synth_.Synth();
    const int channel = m[0] & 0x0F;
    int rc = FLUID_OK;
    switch (m[0] & 0xF0) {
      case 0x80: rc = fluid_synth_noteoff(s, channel, m[1]); break;
      case 0x90: rc = fluid_synth_noteon(s, channel, m[1], m[2]); break;
      case 0xA0: rc = fluid_synth_key_pressure(s, channel, m[1], m[2]); break;
      case 0xB0: rc = fluid_synth_cc(s, channel, m[1], m[2]); break;
      case 0xC0: rc = fluid_synth_program_change(s, channel, m[1]); break;
      case 0xD0: rc = fluid_synth_channel_pressure(s, channel, m[1]); break;
      case 0xE0: rc = fluid_synth_pitch_bend(s, channel, m[1] | (m[2] << 7)); break;
      default: break;  // system common and real-time messages mean nothing to the synthesizer
    }
    // A note off for a note that is not sounding is not a failure of the port.
    return rc == FLUID_OK || (m[0] & 0xF0) == 0x80 || (m[0] & 0xF0) == 0x90;
  }

  bool SendLong(std::span<const uint8_t> wire) noexcept override {
    // FluidSynth takes the message without its F0 and F7.
    if (wire.size() < 2 || wire.front() != 0xF0) return false;
    const size_t inner = wire.size() - (wire.back() == 0xF7 ? 2 : 1);
    return fluid_synth_sysex(synth_.Synth(), reinterpret_cast<const char*>(wire.data() + 1),
                             static_cast<int>(inner), nullptr, nullptr, nullptr, 0) == FLUID_OK;
  }

  bool Reset() noexcept override {
    return fluid_synth_all_notes_off(synth_.Synth(), -1) == FLUID_OK;
  }

  bool Close() noexcept override {
    bool ok = true;
    if (driver_) {
      delete_fluid_audio_driver(driver_);
      driver_ = nullptr;
    }
    if (renderer_.joinable()) {
      stop_ = true;
      renderer_.join();
      ok = !writeFailed_;
    }
    if (wav_.IsOpen()) {
      ok = wav_.Close() && ok;
      g_wavFileBusy = false;
    }
    synth_.Destroy();
    return ok;
  }

 private:
  // A driver this FluidSynth lacks must fail here: left unset, FluidSynth would open its
  // own default driver instead.
  bool StartDriver(const char* name) {
    if (!DriverAvailable(synth_.Settings(), name) ||
        fluid_settings_setstr(synth_.Settings(), "audio.driver", name) != FLUID_OK) {
      return false;
    }
    driver_ = new_fluid_audio_driver(synth_.Settings(), synth_.Synth());
    return driver_ != nullptr;
  }

  bool StartWavFile(const std::string& path, bool fellBack, MidiPortOpenResult& result) {
    if (g_wavFileBusy.exchange(true)) {
      result.error = MidiOutError::Allocated;
      result.detail = "WAV: " + path;
      return false;
    }
    if (!wav_.Open(path)) {
      g_wavFileBusy = false;
      result.error = MidiOutError::InvalidParameter;
      result.detail = "WAV: " + path;
      return false;
    }
    if (fellBack) result.wavPath = path;
    stop_ = false;
    writeFailed_ = false;
    renderer_ = std::thread([this] { RenderLoop(); });
    return true;
  }

  // Render thread: one block per block period, timed from the start so rounding never adds up.
  void RenderLoop() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int16_t block[kBlockFrames * 2];
    uint64_t frames = 0;
    while (!stop_) {
      fluid_synth_write_s16(synth_.Synth(), kBlockFrames, block, 0, 2, block, 1, 2);
      if (!wav_.Write(block, kBlockFrames)) {
        writeFailed_ = true;
        return;
      }
      frames += kBlockFrames;
      std::this_thread::sleep_until(
          start + std::chrono::microseconds(frames * 1000000 / kFluidSampleRate));
    }
  }

  CFluidSynth synth_;
  fluid_audio_driver_t* driver_ = nullptr;
  CWavFileWriter wav_;
  std::thread renderer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> writeFailed_{false};
};

}  // namespace

MidiPortOpenResult OpenFluidPort(const MidiOutSettings& settings) {
  MidiPortOpenResult result;
  auto port = std::make_unique<CFluidPort>();
  if (port->Start(settings, result)) result.port = std::move(port);
  return result;
}

}  // namespace vmp::detail
