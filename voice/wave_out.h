// The singing host's wave output: a fixed ring of buffers that is queued on the device once
// and queued again each time the device has played a buffer, so the device plays the ring
// over and over; the host's render thread writes new samples into the ring a short way
// ahead of the play position. Nothing is locked between the writer and the device: the
// writer stays between the play position and the lead it keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/wave_device.h"

namespace vmp {

// Messages (shown in a plain box; the operation fails).
inline constexpr const char* kWaveAllocFailed = "バッファの確保に失敗しました。";
inline constexpr const char* kWaveNoDevice = "オーディオデバイスがないか、サポートされていないフォーマットです。";
inline constexpr const char* kWaveAlreadyOpen = "再生デバイスはオープン済みです。";
inline constexpr const char* kWaveOpenFailed = "再生デバイスのオープンに失敗しました。";
inline constexpr const char* kWavePrepareFailed = "バッファが再生用に準備できませんでした。";
inline constexpr const char* kWaveRequeuePrepareFailed = "バッファを再生用に準備できませんでした。";
inline constexpr const char* kWaveQueueFailed = "バッファを再生キューに登録できませんでした。";
inline constexpr const char* kWaveReleaseFailed = "再生用バッファの開放に失敗しました。";
// Shown once per process when a WAV file stands in for the sound card, with its path.
inline constexpr const char* kWaveFileFallback = "サウンドカードが使えないため、歌声をWAVファイルに書き出します。";

// The buffer ring: a header and a zero-filled data block per buffer.
class CWaveBuff {
 public:
  // UI thread. Shows kWaveAllocFailed and leaves ok 0 when the memory cannot be had.
  CWaveBuff(int bufferBytes, int count);
  // UI thread, while the device is paused. Zeroes every data block (when ok).
  void Clear();

  bool ok = false;
  int bufferBytes = 0;
  int count = 0;
  WaveHeader* headers = nullptr;
  uint8_t* Data(int index) { return data_.get() + static_cast<size_t>(index) * static_cast<size_t>(bufferBytes); }

 private:
  std::unique_ptr<WaveHeader[]> headerStore_;
  std::unique_ptr<uint8_t[]> data_;
};

// The device and its ring.
class CWaveOut2 {
 public:
  // Where a played buffer is announced (the device's thread): the host's notify target.
  using Notify = std::function<void(WaveHeader*)>;

  // Keeps the format and creates the ring; opens nothing. Device id -1 is the default device.
  CWaveOut2(int deviceId, const WaveFormat& format, int bufferBytes, int count);
  ~CWaveOut2();
  CWaveOut2(const CWaveOut2&) = delete;
  CWaveOut2& operator=(const CWaveOut2&) = delete;

  // UI thread. Asks whether the device can play the format; kWaveNoDevice when not.
  bool CheckFormat();
  // UI thread. Opens the device; every played buffer goes to `notify`. kWaveAlreadyOpen,
  // kWaveOpenFailed. The first open that falls back to the WAV file prints its path once.
  bool Open(Notify notify);
  // UI thread. Zeroes the ring, pauses the device and queues every buffer in order.
  bool QueueAll();
  // UI thread. Restarts the paused device.
  bool Restart();
  // UI thread. Returns every buffer and unprepares those that are prepared and done.
  bool Reset();
  // UI thread. Resets and closes; false when the device did not close cleanly.
  bool Close();
  // Notification thread. Queues a played buffer again; a header not both prepared and done
  // is left alone.
  bool Requeue(WaveHeader* header);
  // Any thread. Frames played since the last reset; 0 when closed.
  uint32_t Position() const noexcept;
  // Render thread. Copies n frames into the ring from buffer `index`, frame `offset` on,
  // across buffer ends. Never allocates or locks.
  void Write(int index, int offset, const int16_t* samples, int n) noexcept;
  // Render thread, after Write: the ring holds what is to be played up to absolute frame
  // `end` (counted as Position counts). Once a writer publishes, the device never plays a
  // part of the ring the writer has not reached: it waits, or plays silence in its place.
  void Publish(uint32_t end) noexcept;

  bool IsOpen() const { return device_ != nullptr; }
  CWaveBuff& Ring() { return ring_; }
  const WaveFormat& Format() const { return format_; }
  // The open device (tests reach the capture device through it); null when closed.
  CWaveDevice* Device() { return device_.get(); }

 private:
  int deviceId_;
  WaveFormat format_;
  CWaveBuff ring_;
  std::unique_ptr<CWaveDevice> device_;
};

// A position in the ring: buffer index, frame offset within it, and absolute frame. Each
// position belongs to one thread (the host's are the render thread's).
class CBuffPos {
 public:
  CBuffPos(int bufferBytes, int count, const WaveFormat& format);
  void Set(uint32_t absolute);
  void CopyFrom(const CBuffPos& other);
  // Frames from here forward to `other`: negative when `other` lies behind in the same
  // buffer; 0 when it is more than count - 1 buffers ahead.
  int FramesTo(const CBuffPos& other) const;
  int FramesPerBuffer() const;

  int bufferBytes;
  int count;
  const WaveFormat& format;
  int index = 0;
  int offset = 0;
  uint32_t absolute = 0;
};

}  // namespace vmp
