// A wave output device: plays 16-bit PCM from buffers queued in order and hands every
// played buffer back through a callback, as the platform's wave output does.
//
// Backends: the sound card through ALSA PCM (when the library was found at build time), a
// WAV file written in real time for machines without a sound card, and a capture device for
// tests whose clock the test advances by hand. Which one the default device (-1) opens is a
// process-wide setting: "auto" tries the sound card and falls back to the WAV file.
//
// Threads: the owner (one thread at a time) opens, queues, pauses, resets and closes; the
// callback runs on the device's own thread (the capture device: on the thread that calls
// Advance) and may queue the buffer again from inside the callback; Position may be called
// from any thread and neither locks nor allocates.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vmp {

// PCM format as the device takes it.
struct WaveFormat {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 1;
  uint32_t samplesPerSec = 44100;
  uint32_t avgBytesPerSec = 88200;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
};

// Header flags.
inline constexpr uint32_t kWaveHeaderDone = 0x01;
inline constexpr uint32_t kWaveHeaderPrepared = 0x02;
inline constexpr uint32_t kWaveHeaderInQueue = 0x10;

// One buffer as the device sees it (32 bytes).
struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;  // bytes
  uint32_t flags = 0;         // kWaveHeader*; written by the owner and the device thread
  uintptr_t user = 0;
  uint32_t loops = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(WaveHeader) == 32);

class CWaveDevice {
 public:
  // Device thread: a queued buffer has been played; its flags say done and not in queue.
  using DoneCallback = std::function<void(WaveHeader*)>;

  virtual ~CWaveDevice() = default;
  // Owner. Marks the header prepared. False when it is queued.
  bool Prepare(WaveHeader* header);
  // Owner. Clears prepared. False when the header is still queued.
  bool Unprepare(WaveHeader* header);
  // Owner or the callback. Appends a prepared header to the play queue.
  bool Write(WaveHeader* header);
  // Owner. Stops and resumes playing; a paused device keeps its queue and position.
  void Pause();
  void Restart();
  // Owner. Returns every queued buffer as done (through the callback) and sets the position
  // to 0. The device stays open and paused state is kept.
  void Reset();
  // Owner. Resets and releases the device. False when it did not close cleanly.
  virtual bool Close() = 0;
  // Any thread. Frames played since the last reset.
  uint64_t Position() const noexcept;

  // Writer thread, after writing samples into buffers that may already be queued: every
  // frame before `end` (counted from the last reset, as Position counts) holds what the
  // writer means to be played. From the first call on the device plays nothing past the
  // last `end`: a frame the writer has not reached yet would be old audio, so the device
  // waits for it (a sound card) or plays silence in its place when its time has come (the
  // WAV file, the capture device). Without a call the buffers play as they are.
  void PublishData(uint64_t end) noexcept { publishedEnd_.store(end, std::memory_order_release); }

  void SetCallback(DoneCallback callback) { callback_ = std::move(callback); }
  // What was opened, for a person ("ALSA default", "WAV file PATH", "capture").
  const std::string& Describe() const { return description_; }

 protected:
  explicit CWaveDevice(const WaveFormat& format) : format_(format) {}
  // Device thread. Waits for the first queued buffer while paused or empty and returns it
  // (it stays queued until Finish) with the reset generation; null once StopQueue was called.
  WaveHeader* WaitForNext(uint64_t& generation);
  // Device thread. True while no reset, pause or stop came since WaitForNext.
  bool IsCurrent(uint64_t generation) const;
  // Device thread. Hands a played buffer back unless a reset already did.
  void Finish(WaveHeader* header, uint64_t generation);
  // Marks a buffer done and calls the callback (no lock held).
  void Deliver(WaveHeader* header);
  // Device thread. The device has played up to `played` frames since the reset and will have
  // played at most `ahead` when nothing new is written; the position runs on by the clock
  // between these reports.
  void ReportPlayed(uint64_t played, uint64_t ahead) noexcept;
  // Device thread, before reading a buffer's samples: the end the writer has published
  // (kNoLimit when it never has), with what it wrote before made visible.
  static constexpr uint64_t kNoLimit = ~uint64_t{0};
  uint64_t AcquireData() const noexcept { return publishedEnd_.load(std::memory_order_acquire); }
  // Of `frames` frames from frame `from`, how many the writer has published.
  static uint64_t Fresh(uint64_t published, uint64_t from, uint64_t frames) noexcept {
    if (published == kNoLimit) return frames;
    return published > from ? std::min(frames, published - from) : 0;
  }
  // Device thread. True when a reset or stop came since WaitForNext (a pause does not count).
  bool IsReset(uint64_t generation) const;
  // Wakes a waiting WaitForNext and makes it return null from now on.
  void StopQueue();
  // Owner. Hook for a backend to drop what the hardware still holds on Reset.
  virtual void OnReset() {}

  WaveFormat format_;
  std::string description_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WaveHeader*> queue_;
  bool paused_ = false;
  bool stopping_ = false;
  uint64_t generation_ = 0;
  // Position: frames played at the last report, the most it may run on to, the report's time.
  std::atomic<uint64_t> played_{0};
  std::atomic<uint64_t> ahead_{0};
  std::atomic<int64_t> reportNs_{0};
  std::atomic<bool> clockRuns_{false};
  std::atomic<uint64_t> publishedEnd_{kNoLimit};

 private:
  DoneCallback callback_;
};

// The capture device: plays only when the test advances it, into memory.
class CCaptureWaveDevice final : public CWaveDevice {
 public:
  explicit CCaptureWaveDevice(const WaveFormat& format);
  ~CCaptureWaveDevice() override;
  // Plays `frames` frames from the queue (fewer when it runs dry), appending the samples to
  // the capture. Buffers that finish go back through the callback on this thread.
  size_t Advance(size_t frames);
  bool Close() override;
  const std::vector<int16_t>& Captured() const { return captured_; }
  void ClearCapture() { captured_.clear(); }

 private:
  void OnReset() override;
  uint32_t offsetBytes_ = 0;  // into the first queued buffer
  std::vector<int16_t> captured_;
};

inline constexpr const char* kDefaultSingingWavName = "singing.wav";

// Which device the default id opens: "auto" (sound card, else the WAV file), "alsa" or
// "alsa:NAME" (that PCM device only), "file" (the WAV file only), "capture".
struct WaveOutSettings {
  std::string device = "auto";
  // The WAV file used without a sound card; empty means "singing.wav" in the user folder.
  std::string wavPath;
};
WaveOutSettings GetWaveOutSettings();
void SetWaveOutSettings(const WaveOutSettings& settings);

struct WaveDeviceOpenResult {
  std::unique_ptr<CWaveDevice> device;  // null on failure
  std::string detail;                   // why it failed
  std::string wavPath;                  // set when the WAV file stands in for the sound card
};

// Owner thread. Opens the device for the format (device id -1: the settings' choice; 0: the
// sound card; 1: the WAV file). With `query` set only checks that it could be opened: then
// an empty detail means it could.
WaveDeviceOpenResult OpenWaveDevice(int deviceId, const WaveFormat& format, bool query = false);

// The last capture device opened by OpenWaveDevice with the "capture" setting (tests).
CCaptureWaveDevice* LastCaptureDevice();

}  // namespace vmp
