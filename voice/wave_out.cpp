/*
 * Plays audio through a wave device from a ring of equal-sized buffers. CWaveBuff allocates one
 * header and one zeroed data block per buffer. CWaveOut2 opens the device, and QueueAll pauses it
 * and queues every buffer. Restart resumes play, and Requeue sends each played header back from
 * the notification thread, while the render thread copies frames into the ring by buffer index and
 * frame offset. CBuffPos turns absolute frame counts into index and offset pairs and measures
 * forward distance between two of them. Failures show a message and return false.
 */
#include "voice/wave_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/message_sink.h"

namespace vmp {

namespace {
// Shared by every CWaveOut2. The first Open that gets a wavPath swaps it to false, so the fallback
// notice appears at most once per process.
std::atomic<bool> g_showFileFallback{true};
}

// ---- CWaveBuff ------------------------------------------------------------------------

CWaveBuff::CWaveBuff(int bytes, int n) : bufferBytes(std::max(bytes, 0)), count(std::max(n, 0)) {
  headerStore_.reset(new (std::nothrow) WaveHeader[static_cast<size_t>(count)]());
  data_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bufferBytes) * static_cast<size_t>(count)]());
  // A zero size is checked on its own because a zero-length allocation may still succeed. On
  // failure ok stays false and headers stays null, and Clear, QueueAll, Reset and Write all check
  // ok first.
  if (count == 0 || bufferBytes == 0 || !headerStore_ || !data_) {
    ShowMessage(kWaveAllocFailed);
    return;
  }
  headers = headerStore_.get();
  ok = true;
}

void CWaveBuff::Clear() {
  if (ok) std::memset(data_.get(), 0, static_cast<size_t>(bufferBytes) * static_cast<size_t>(count));
}

// ---- CWaveOut2 ------------------------------------------------------------------------

CWaveOut2::CWaveOut2(int deviceId, const WaveFormat& format, int bufferBytes, int count)
    : deviceId_(deviceId), format_(format), ring_(bufferBytes, count) {}

// Closes directly, without the Reset and unprepare steps that Close performs.
CWaveOut2::~CWaveOut2() {
  if (device_) device_->Close();
}

bool CWaveOut2::CheckFormat() {
  const bool pcm16 = format_.formatTag == 1 && format_.bitsPerSample == 16 && format_.channels >= 1 &&
                     format_.blockAlign == format_.channels * 2;
  // Only 16-bit PCM whose blockAlign is two bytes per channel passes, and any detail text from the
  // probe open also counts as failure.
  if (!pcm16 || !OpenWaveDevice(deviceId_, format_, true).detail.empty()) {
    ShowMessage(kWaveNoDevice);
    return false;
  }
  return true;
}

bool CWaveOut2::Open(Notify notify) {
  if (device_) {
    ShowMessage(kWaveAlreadyOpen);
    return false;
  }
  WaveDeviceOpenResult result = OpenWaveDevice(deviceId_, format_);
  if (!result.device) {
    ShowMessage(std::string(kWaveOpenFailed) + (result.detail.empty() ? "" : " [" + result.detail + "]"));
    return false;
  }
  if (!result.wavPath.empty() && g_showFileFallback.exchange(false)) {
    ShowMessage(std::string(kWaveFileFallback) + " [" + result.wavPath + "]");
  }
  device_ = std::move(result.device);
  device_->SetCallback(std::move(notify));
  return true;
}

bool CWaveOut2::QueueAll() {
  if (!ring_.ok || !device_) return false;
  ring_.Clear();
  device_->Pause();
  for (int i = 0; i < ring_.count; ++i) {
    WaveHeader& h = ring_.headers[i];
    // Every field is rewritten before Prepare, so flags from an earlier run do not carry into the
    // new queue.
    h.data = ring_.Data(i);
    h.bufferLength = static_cast<uint32_t>(ring_.bufferBytes);
    h.user = 0;
    h.flags = 0;
    h.loops = 0;
    if (!device_->Prepare(&h)) {
      ShowMessage(kWavePrepareFailed);
      return false;
    }
    if (!device_->Write(&h)) {
      ShowMessage(kWaveQueueFailed);
      return false;
    }
  }
  return true;
}

bool CWaveOut2::Restart() {
  if (!device_) return false;
  device_->Restart();
  return true;
}

bool CWaveOut2::Reset() {
  if (!ring_.ok || !device_) return false;
  device_->Reset();
  for (int i = 0; i < ring_.count; ++i) {
    WaveHeader& h = ring_.headers[i];
    // Only headers the device has both prepared and finished are unprepared; any other header is
    // left as it is.
    if ((h.flags & kWaveHeaderPrepared) && (h.flags & kWaveHeaderDone)) device_->Unprepare(&h);
  }
  return true;
}

bool CWaveOut2::Close() {
  // Closing an object that is already closed counts as success.
  if (!device_) return true;
  Reset();
  const bool ok = device_->Close();
  device_.reset();
  return ok;
}

bool CWaveOut2::Requeue(WaveHeader* header) {
  if (!device_ || !header) return false;
  const uint32_t flags = header->flags;
  // This is not an error: a header that was already requeued or unprepared by Reset is skipped.
  if (!(flags & kWaveHeaderPrepared) || !(flags & kWaveHeaderDone)) return true;
  if (!device_->Unprepare(header)) {
    ShowMessage(kWaveReleaseFailed);
    return false;
  }
  // Flags are cleared between Unprepare and Prepare so the old done bit does not survive into the
  // new queue.
  header->flags = 0;
  if (!device_->Prepare(header)) {
    ShowMessage(kWaveRequeuePrepareFailed);
    return false;
  }
  if (!device_->Write(header)) {
    ShowMessage(kWaveQueueFailed);
    return false;
  }
  return true;
}

uint32_t CWaveOut2::Position() const noexcept {
  return device_ ? static_cast<uint32_t>(device_->Position()) : 0;
}

void CWaveOut2::Write(int index, int offset, const int16_t* samples, int n) noexcept {
  if (!ring_.ok || n <= 0) return;
  const int frameBytes = std::max<int>(1, format_.blockAlign);
  const int perBuffer = ring_.bufferBytes / frameBytes;
  if (perBuffer <= 0) return;
  // Out-of-range arguments are clamped rather than rejected. n is capped at one whole ring, so no
  // frame is written twice in a call.
  index = std::clamp(index, 0, ring_.count - 1);
  offset = std::clamp(offset, 0, perBuffer - 1);
  n = std::min(n, perBuffer * ring_.count);
  const auto* src = reinterpret_cast<const uint8_t*>(samples);
  while (n > 0) {
    // Example: blockAlign 4, 4096-byte buffers (perBuffer 1024), count 4, index 3, offset 1000, n
    // 100. This writes 24 frames into buffer 3, then wraps to buffer 0 at offset 0 for the
    // remaining 76.
    const int take = std::min(n, perBuffer - offset);
    std::memcpy(ring_.Data(index) + static_cast<size_t>(offset) * frameBytes, src,
                static_cast<size_t>(take) * frameBytes);
    src += static_cast<size_t>(take) * frameBytes;
    n -= take;
    offset = 0;
    index = (index + 1) % ring_.count;
  }
}

void CWaveOut2::Publish(uint32_t end) noexcept {
  if (device_) device_->PublishData(end);
}

// ---- CBuffPos -------------------------------------------------------------------------

CBuffPos::CBuffPos(int bytes, int n, const WaveFormat& f) : bufferBytes(bytes), count(n), format(f) {}

int CBuffPos::FramesPerBuffer() const {
  return format.blockAlign > 0 ? bufferBytes / format.blockAlign : 0;
}

void CBuffPos::Set(uint32_t value) {
  absolute = value;
  const int per = FramesPerBuffer();
  if (per <= 0 || count <= 0) {
    index = offset = 0;
    return;
  }
  // Example: per 1024, count 4, value 5000. This gives offset 5000 % 1024 = 904 and index (5000 /
  // 1024) % 4 = 0.
  offset = static_cast<int>(value % static_cast<uint32_t>(per));
  index = static_cast<int>((value / static_cast<uint32_t>(per)) % static_cast<uint32_t>(count));
}

void CBuffPos::CopyFrom(const CBuffPos& other) {
  index = other.index;
  offset = other.offset;
  absolute = other.absolute;
}

int CBuffPos::FramesTo(const CBuffPos& other) const {
  const int per = FramesPerBuffer();
  // A matching index is read as the same pass through that buffer, so a position a whole ring
  // ahead yields only the offset difference.
  if (other.index == index) return other.offset - offset;
  // Example: per 1024, count 4, from index 3 offset 1000 to index 1 offset 10. That is 24 frames
  // to finish buffer 3, plus 1024 for buffer 0, plus 10, giving 1058.
  int frames = per - offset;
  int i = (index + 1) % std::max(count, 1);
  for (int step = 0; step < count - 1; ++step) {
    if (i == other.index) return frames + other.offset;
    frames += per;
    i = (i + 1) % count;
  }
  // Reached only when other.index names no other buffer within the ring.
  return 0;
}

}  // namespace vmp
