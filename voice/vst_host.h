// The singing plug-in host: up to 16 VST 2 instruments (one slot per MIDI channel) fed with
// MIDI events while the singing sequence plays, rendered in small blocks on a render thread,
// mixed to one mono 16-bit stream and written into the wave output ring a little ahead of
// the play position.
//
// Three threads meet here:
//   UI        set-up, loading, gain, buffer re-queueing, shutdown;
//   playback  the sequencer's event callback (OnSingingEvent -> QueueMidi);
//   render    RenderBlock every 10 ms.
// The playback thread hands events to the render thread through a single-producer ring of
// fixed size: the producer writes an entry and then publishes the write index; the render
// thread takes every published entry at the start of the block it renders, so each event
// reaches its plug-in in exactly one block. The render thread never allocates, throws or
// waits: it only try-locks the slot table, which the UI thread holds while it loads,
// unloads or configures a plug-in, and skips a block it cannot lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "midi/midi_event.h"
#include "voice/vst_abi.h"
#include "voice/wave_out.h"

namespace vmp {

// Messages (plain message boxes).
inline constexpr const char* kVstBadChannel = "MIDIチャンネルの指定が正しくありません。";
inline constexpr const char* kVstLoadFailed = "プラグインのロードに失敗しました。";
inline constexpr const char* kVstNoEntry = "プラグインのエントリ取得に失敗しました。";
inline constexpr const char* kVstNoInstance = "インスタンスの生成に失敗しました。";
inline constexpr const char* kVstNotVst = "VSTプラグインではありません。";
inline constexpr const char* kVstQueueFull = "CVstHostMain Error";
inline constexpr const char* kVstCloseFailed = "再生デバイスのクローズに失敗しました。";

// Messages the host posts to its notify target.
inline constexpr unsigned kSingLevelMessage = 32770;  // wParam: address of the level in dB
inline constexpr unsigned kWaveBufferDoneMessage = 957;  // lParam: the played WaveHeader

// The main window as the host reaches it. Post is called on the render thread (the level)
// and on the wave device's thread (played buffers); it must return quickly.
class CVstHostNotify {
 public:
  virtual ~CVstHostNotify() = default;
  virtual void Post(unsigned id, uintptr_t wParam, intptr_t lParam) = 0;
};

// The message a singing-channel event gives the plug-in, as the singing run hands it over:
// a control change (0xB0 + channel, controller, value; a value of 128 or more becomes 0).
// False for anything else, which the plug-in does not get. Any thread.
bool SingingControlChange(const CMidiEvent& event, int singingChannel, uint8_t message[3]) noexcept;

// Why LoadPlugin failed (each with its message).
enum class PluginLoadError { None, BadChannel, NotLoadable, NoEntry, NoInstance, NotVst };

// One loaded plug-in.
class CPlugin {
 public:
  static constexpr int kMaxEvents = 1024;

  CPlugin(float sampleRate, int blockSize);
  ~CPlugin();
  CPlugin(const CPlugin&) = delete;
  CPlugin& operator=(const CPlugin&) = delete;

  // UI thread. Copies the counts from the effect and allocates the zeroed buffers.
  void TakeEffect(vst::Effect* effect);
  // UI or render thread, with the slot table held.
  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f) noexcept;

  void* library = nullptr;
  vst::Effect* effect = nullptr;
  int numParams = 0, numPrograms = 0, inputs = 0, outputs = 0;
  int blockSize;
  float sampleRate;
  std::vector<std::vector<float>> inputBuffers, outputBuffers;
  std::vector<float*> inputPointers, outputPointers;
  // The events for the next block: the list handed to the plug-in and the events it points
  // at (render thread only).
  vst::Events<kMaxEvents> events;
  std::array<vst::MidiEvent, kMaxEvents> eventStore{};
};

class CVstHostMain {
 public:
  static constexpr int kSlots = 16;
  static constexpr int kEventsPerSlot = 1024;
  static constexpr int kSampleRate = 44100;

  // UI thread. Sets the fields and creates the wave output and the two ring positions; opens
  // nothing. The capture buffer is kept for a copy of the output that is never switched on.
  CVstHostMain(CVstHostNotify* notify, int device, int bufferBytes, int bufferCount, int latencyMs,
               int intervalMs, void* captureBuffer, int captureCapacity);
  // UI thread. Stops the audio and unloads every plug-in (without Shutdown's wait).
  ~CVstHostMain();
  CVstHostMain(const CVstHostMain&) = delete;
  CVstHostMain& operator=(const CVstHostMain&) = delete;

  // UI thread. Opens the device, queues the ring, starts it and the render thread.
  bool StartAudio();
  // UI thread. Stops the render thread, resets and closes the device.
  void StopAudio();
  // UI thread. Loads the plug-in at `path` into slot `channel` (see the messages above).
  bool LoadPlugin(int channel, const std::string& path);
  // UI thread. Closes and frees the slot's plug-in.
  void UnloadPlugin(int channel);
  // UI thread. Switches the plug-in on (1) or off (0).
  void Resume(int channel);
  void Suspend(int channel);
  // UI thread.
  void SetProgram(int channel, int program);
  // UI thread. Ignored for an index outside the plug-in's parameters.
  void SetParameter(int channel, int index, float value);
  // Playback thread (or the UI thread when nothing plays). Queues a short message for the
  // plug-in of channel status & 15. Never blocks for long: it takes only a lock that the
  // producers share, never one of the render thread.
  void QueueMidi(uint8_t status, uint8_t data1, uint8_t data2);
  // Notification thread. Queues a played buffer again while the audio runs.
  void RequeueBuffer(WaveHeader* header);
  // Any thread.
  void SetGain(double gain) noexcept { gain_.store(gain); }
  double Gain() const noexcept { return gain_.load(); }

  // UI thread. The singing set-up: Suspend, StopAudio, LoadPlugin, Resume, SetProgram 0,
  // StartAudio. False when the plug-in did not load.
  bool LoadSingingPlugin(int channel, const std::string& path);
  // Playback thread: the sequencer's callback for each event of the singing sequence, with
  // a copy that is about to be sent. Forwards control changes of the singing channel and
  // sets the event's kind to 0 so that nothing of that channel reaches the MIDI output.
  // Events of other channels are left alone.
  void OnSingingEvent(CMidiEvent* event, int singingChannel);
  // UI thread. The delay measurement's syllable: voice set-up, 500 ms, the note's control
  // changes (note 60, quarter-note time 500) for the phoneme of the syllable (blanks are
  // removed) and the note end, all on channel 0.
  void SendTestSyllable(int voiceValue, std::string_view phoneme);
  // UI thread. StopAudio, Suspend every loaded channel, wait `waitMs` (3000 as designed),
  // unload all 16 slots.
  void Shutdown(int waitMs = 3000);

  // UI thread, before StartAudio. Without the render thread, the caller renders by calling
  // RenderBlock itself (tests and tools that drive the capture device's clock).
  void SetRenderThreadEnabled(bool enabled) { renderThreadEnabled_ = enabled; }
  // Render thread (tests and tools may call it while the render thread is not running).
  // Renders one block up to the target position; returns the frames rendered.
  int RenderBlock() noexcept;

  // Any thread. The level of the last block in dB (-1.7e308 for silence).
  double LevelDb() const noexcept;
  bool Running() const noexcept { return running_.load(); }
  int SlotCount() const { return slotCount_; }
  // UI thread. The slot's plug-in (null when empty).
  CPlugin* Plugin(int channel) { return channel >= 0 && channel < kSlots ? slots_[size_t(channel)].get() : nullptr; }
  // UI thread. Why the last LoadPlugin failed.
  PluginLoadError LastLoadError() const { return lastLoadError_; }
  int LeadFrames() const { return leadFrames_; }
  int BlockFrames() const { return blockFrames_; }
  CWaveOut2& WaveOut() { return waveOut_; }
  // Any thread. Absolute frame where the next block starts.
  uint32_t WriteFrame() const noexcept { return writeAbsolute_.load(); }

  // Host callback given to every plug-in's entry point.
  static intptr_t HostCallback(vst::Effect* effect, int32_t opcode, int32_t index, intptr_t value,
                               void* ptr, float opt);

 private:
  void RenderLoop();
  void TakeQueuedEvents(int frames) noexcept;
  bool Fail(PluginLoadError error, const char* message);

  CVstHostNotify* notify_;
  int device_;
  int bufferBytes_, bufferCount_, latencyMs_, intervalMs_;
  int leadFrames_, blockFrames_;
  WaveFormat format_;
  std::atomic<double> gain_{1.0};
  CWaveOut2 waveOut_;
  CBuffPos writePos_, targetPos_;
  std::atomic<uint32_t> writeAbsolute_{0};
  std::vector<int16_t> mix_;
  void* captureBuffer_;
  int captureCapacity_;

  std::mutex slotMutex_;  // UI thread holds it to change slots; render thread try-locks
  std::array<std::unique_ptr<CPlugin>, kSlots> slots_;
  int slotCount_ = 0;
  PluginLoadError lastLoadError_ = PluginLoadError::None;

  // The hand-over ring: room for 16 slots' worth; capacity_ is what is in use.
  std::unique_ptr<vst::MidiEvent[]> ring_;
  std::atomic<uint32_t> ringWrite_{0}, ringRead_{0};
  std::atomic<int> capacity_{0};
  std::mutex producerMutex_;  // between producers only

  // Levels: each block writes its own entry so a posted address stays valid for a while.
  static constexpr int kLevelSlots = 32;
  std::array<std::atomic<double>, kLevelSlots> levels_{};
  std::atomic<int> levelIndex_{0};

  std::atomic<bool> running_{false};
  bool renderThreadEnabled_ = true;
  std::thread renderThread_;
};

}  // namespace vmp
