// The singing plug-in host: up to 16 VST 2 instruments (one slot per MIDI channel) fed with
// MIDI events while the singing sequence plays, rendered in whole blocks of a fixed size,
// mixed to one mono 16-bit stream and written into the wave output ring a little ahead of
// the play position.
//
// Each plug-in runs in a process of its own (CPlugin, plugin_process.h): one that crashes,
// aborts or hangs stops only itself. Its slot then renders silence, the host says so once
// (kVstPluginStopped with the reason) and the next LoadPlugin starts a fresh process.
//
// Three threads meet here:
//   UI        set-up, loading, gain, buffer re-queueing, shutdown;
//   playback  the sequencer's event callback (OnSingingEvent -> QueueMidi);
//   render    RenderBlock whenever a block is due or answered, at least every 10 ms.
// The playback thread hands events to the render thread through a single-producer ring of
// fixed size: each event carries the absolute frame where it is to sound (the play position
// plus the lead when it was queued) and goes, at its offset, into the block that holds that
// frame. A block is sent to every plug-in once it lies wholly within the lead; the plug-ins
// answer in their own processes and the block is mixed and written when all have answered
// (one that has not answered within kAnswerDeadlineBlocks is given up). The render thread
// never allocates, throws or waits: it only try-locks the slot table, which the UI thread
// holds while it puts a plug-in into a slot or takes it out, and skips a turn it cannot lock.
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
#include "voice/plugin_process.h"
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
// A plug-in's process ended while it played (crashed, aborted, or killed for not answering).
inline constexpr const char* kVstPluginStopped = "歌声プラグインが停止しました。";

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

class CVstHostMain {
 public:
  static constexpr int kSlots = 16;
  static constexpr int kEventsPerSlot = 1024;
  static constexpr int kSampleRate = 44100;
  // A block sent to the plug-ins and not answered within this many blocks' time gives up
  // the plug-ins that have not answered.
  static constexpr int kAnswerDeadlineBlocks = 20;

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
  // UI thread. Loads the plug-in at `path` into slot `channel` (see the messages above). A
  // path without a '/' names a file in the plug-in folder.
  bool LoadPlugin(int channel, const std::string& path);
  // UI thread. Closes and frees the slot's plug-in.
  void UnloadPlugin(int channel);
  // UI thread. Switches the plug-in on (resume, then start processing) or off (stop
  // processing, then suspend); a plug-in already in that state is left alone.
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
  // Writes the block in flight into the ring once every plug-in has answered it, then sends
  // the next block when it lies wholly within the lead (writing it at once when no plug-in
  // is loaded). Returns the frames written into the ring.
  int RenderBlock() noexcept;
  // Tests and tools that render by hand: waits until the block in flight is answered or
  // given up (true), or `timeoutMs` has passed; true at once when none is in flight.
  bool AwaitBlock(int timeoutMs);
  // Render thread. A block has been sent and is not written yet.
  bool BlockInFlight() const noexcept { return inFlight_; }
  // Any thread. The song's tempo as far as the caller knows it, handed to the plug-ins with
  // every block (0: unknown).
  void SetTempo(double bpm) noexcept { tempoBpm_.store(bpm); }

  // Any thread. The level of the last block in dB (-1.7e308 for silence).
  double LevelDb() const noexcept;
  bool Running() const noexcept { return running_.load(); }
  int SlotCount() const { return slotCount_; }
  // UI thread. The slot's plug-in (null when empty; it may have stopped since).
  CPlugin* Plugin(int channel) { return channel >= 0 && channel < kSlots ? slots_[size_t(channel)].get() : nullptr; }
  // UI thread. Why the last LoadPlugin failed.
  PluginLoadError LastLoadError() const { return lastLoadError_; }
  int LeadFrames() const { return leadFrames_; }
  // The most frames of one block as designed (882), and the fixed block every plug-in
  // renders: the largest power of two not above it (512), which plug-ins that need a block
  // of a multiple of 8 or a power of two accept.
  int BlockFrames() const { return blockFrames_; }
  int ProcessFrames() const { return processFrames_; }
  CWaveOut2& WaveOut() { return waveOut_; }
  // Any thread. Absolute frame where the next block starts.
  uint32_t WriteFrame() const noexcept { return writeAbsolute_.load(); }

 private:
  // An event for the plug-in of channel status & 15, to sound at an absolute frame.
  struct QueuedEvent {
    uint32_t frame;
    uint8_t status, data1, data2;
  };
  static constexpr uint32_t kRingEvents = uint32_t(kSlots) * kEventsPerSlot;

  void RenderLoop();
  int RenderWait() const noexcept;
  void TakeQueuedEvents(uint32_t blockStart) noexcept;
  int WriteBlock() noexcept;
  void DropQueuedEvents();
  void SettleInFlight();
  bool Fail(PluginLoadError error, const char* message, const std::string& detail = {});

  CVstHostNotify* notify_;
  int device_;
  int bufferBytes_, bufferCount_, latencyMs_, intervalMs_;
  int leadFrames_, blockFrames_, processFrames_;
  int64_t answerDeadlineNs_;  // kAnswerDeadlineBlocks of processFrames_
  WaveFormat format_;
  std::atomic<double> gain_{1.0};
  CWaveOut2 waveOut_;
  CBuffPos writePos_;
  std::atomic<uint32_t> writeAbsolute_{0};
  std::vector<int16_t> mix_;
  std::atomic<double> tempoBpm_{0.0};
  // The plug-ins' answers wake the render thread through this eventfd.
  int wakeFd_ = -1;
  // Render thread: a block has been sent and not yet written; when it was sent.
  bool inFlight_ = false;
  int64_t sentAtNs_ = 0;
  void* captureBuffer_;
  int captureCapacity_;

  std::mutex slotMutex_;  // UI thread holds it to change slots; render thread try-locks
  std::array<std::unique_ptr<CPlugin>, kSlots> slots_;
  int slotCount_ = 0;
  PluginLoadError lastLoadError_ = PluginLoadError::None;

  // The hand-over ring: room for 16 slots' worth; capacity_ is what is in use.
  std::unique_ptr<QueuedEvent[]> ring_;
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
