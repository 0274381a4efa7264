#include "platform/wave_device.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/folders.h"
#include "platform/wav_file.h"

#if VMP_HAVE_ALSA_PCM
#include <alsa/asoundlib.h>
#endif

namespace vmp {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex g_settingsMutex;
WaveOutSettings g_settings;
std::atomic<CCaptureWaveDevice*> g_lastCapture{nullptr};

}  // namespace

// ---- The queue every backend shares ---------------------------------------------------

bool CWaveDevice::Prepare(WaveHeader* header) {
  std::lock_guard lock(mutex_);
  if (header->flags & kWaveHeaderInQueue) return false;
  header->flags |= kWaveHeaderPrepared;
  return true;
}

bool CWaveDevice::Unprepare(WaveHeader* header) {
  std::lock_guard lock(mutex_);
  if (header->flags & kWaveHeaderInQueue) return false;
  header->flags &= ~kWaveHeaderPrepared;
  return true;
}

bool CWaveDevice::Write(WaveHeader* header) {
  std::lock_guard lock(mutex_);
  if (stopping_ || !(header->flags & kWaveHeaderPrepared) || (header->flags & kWaveHeaderInQueue)) {
    return false;
  }
  header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
  queue_.push_back(header);
  changed_.notify_all();
  return true;
}

void CWaveDevice::Pause() {
  std::lock_guard lock(mutex_);
  if (paused_) return;
  const uint64_t now = Position();
  played_.store(now);
  ahead_.store(now);
  clockRuns_.store(false);
  paused_ = true;
}

void CWaveDevice::Restart() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void CWaveDevice::Reset() {
  std::vector<WaveHeader*> returned;
  {
    std::lock_guard lock(mutex_);
    returned.swap(queue_);
    ++generation_;
    clockRuns_.store(false);
    played_.store(0);
    ahead_.store(0);
    OnReset();
    changed_.notify_all();
  }
  for (WaveHeader* h : returned) Deliver(h);
}

uint64_t CWaveDevice::Position() const noexcept {
  const uint64_t played = played_.load(std::memory_order_acquire);
  if (!clockRuns_.load(std::memory_order_acquire)) return played;
  const int64_t elapsedNs = NowNs() - reportNs_.load(std::memory_order_acquire);
  const uint64_t extra =
      elapsedNs > 0 ? static_cast<uint64_t>(elapsedNs) * format_.samplesPerSec / 1000000000u : 0;
  return std::min(played + extra, std::max(played, ahead_.load(std::memory_order_acquire)));
}

WaveHeader* CWaveDevice::WaitForNext(uint64_t& generation) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || (!paused_ && !queue_.empty()); });
  if (stopping_) return nullptr;
  generation = generation_;
  return queue_.front();
}

bool CWaveDevice::IsReset(uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation != generation_ || stopping_;
}

bool CWaveDevice::IsCurrent(uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation == generation_ && !paused_ && !stopping_;
}

void CWaveDevice::Finish(WaveHeader* header, uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    // A reset in between has already handed the buffer back.
    if (generation != generation_ || queue_.empty() || queue_.front() != header) return;
    queue_.erase(queue_.begin());
  }
  Deliver(header);
}

void CWaveDevice::Deliver(WaveHeader* header) {
  header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
  if (callback_) callback_(header);
}

void CWaveDevice::ReportPlayed(uint64_t played, uint64_t ahead) noexcept {
  reportNs_.store(NowNs(), std::memory_order_release);
  ahead_.store(ahead, std::memory_order_release);
  played_.store(played, std::memory_order_release);
  clockRuns_.store(true, std::memory_order_release);
}

void CWaveDevice::StopQueue() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  clockRuns_.store(false);
  changed_.notify_all();
}

// ---- Capture --------------------------------------------------------------------------

CCaptureWaveDevice::CCaptureWaveDevice(const WaveFormat& format) : CWaveDevice(format) {
  description_ = "capture";
  queue_.reserve(16);
}

size_t CCaptureWaveDevice::Advance(size_t frames) {
  const uint32_t frameBytes = std::max<uint32_t>(1, format_.blockAlign);
  size_t done = 0;
  while (done < frames) {
    WaveHeader* finished = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (paused_ || stopping_ || queue_.empty()) break;
      WaveHeader* h = queue_.front();
      const uint32_t leftBytes = h->bufferLength > offsetBytes_ ? h->bufferLength - offsetBytes_ : 0;
      const size_t take = std::min<size_t>(frames - done, leftBytes / frameBytes);
      // What the writer has not reached yet plays as silence, as a late sound card would.
      const size_t fresh = Fresh(AcquireData(), played_.load(), take);
      const auto* samples = reinterpret_cast<const int16_t*>(h->data + offsetBytes_);
      captured_.insert(captured_.end(), samples, samples + fresh * frameBytes / 2);
      captured_.insert(captured_.end(), (take - fresh) * frameBytes / 2, int16_t{0});
      offsetBytes_ += static_cast<uint32_t>(take * frameBytes);
      done += take;
      played_.store(played_.load() + take);
      if (offsetBytes_ + frameBytes > h->bufferLength) {
        queue_.erase(queue_.begin());
        offsetBytes_ = 0;
        finished = h;
      }
    }
    if (finished) Deliver(finished);
  }
  return done;
}

void CCaptureWaveDevice::OnReset() { offsetBytes_ = 0; }

bool CCaptureWaveDevice::Close() {
  Reset();
  StopQueue();
  CCaptureWaveDevice* self = this;
  g_lastCapture.compare_exchange_strong(self, nullptr);
  return true;
}

CCaptureWaveDevice::~CCaptureWaveDevice() {
  CCaptureWaveDevice* self = this;
  g_lastCapture.compare_exchange_strong(self, nullptr);
}

// ---- WAV file in real time --------------------------------------------------------------

namespace {

class CWavFileWaveDevice final : public CWaveDevice {
 public:
  explicit CWavFileWaveDevice(const WaveFormat& format) : CWaveDevice(format) {
    queue_.reserve(16);
  }
  ~CWavFileWaveDevice() override { Close(); }

  bool Open(const std::string& path) {
    if (!writer_.Open(path, format_.channels, static_cast<int>(format_.samplesPerSec))) return false;
    description_ = "WAV file " + path;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  bool Close() override {
    if (!thread_.joinable()) return !failed_;
    Reset();
    StopQueue();
    thread_.join();
    const bool closed = writer_.Close();
    return closed && !failed_;
  }

 private:
  // Plays each buffer when its time has come by the clock, then appends it to the file.
  void Run() {
    using Clock = std::chrono::steady_clock;
    const uint32_t frameBytes = std::max<uint32_t>(1, format_.blockAlign);
    uint64_t generation = 0, currentGeneration = ~0ull;
    uint64_t played = 0;
    Clock::time_point anchor{};
    uint64_t anchorFrames = 0;
    for (;;) {
      WaveHeader* h = WaitForNext(generation);
      if (!h) return;
      if (generation != currentGeneration) {
        currentGeneration = generation;
        played = 0;
        anchor = Clock::time_point{};
      }
      const uint64_t frames = h->bufferLength / frameBytes;
      const auto rate = format_.samplesPerSec;
      auto due = [&](uint64_t at) {
        return anchor + std::chrono::nanoseconds((at - anchorFrames) * 1000000000ull / rate);
      };
      // Late because the device was paused or ran dry: the clock starts again from now.
      if (anchor == Clock::time_point{} || due(played) + std::chrono::milliseconds(20) < Clock::now()) {
        anchor = Clock::now();
        anchorFrames = played;
      }
      ReportPlayed(played, played + frames);
      {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, due(played + frames), [&] { return stopping_; });
      }
      if (!IsCurrent(generation)) continue;
      // Frames the writer has not reached by their time play as silence: never old audio.
      const uint64_t fresh = Fresh(AcquireData(), played, frames);
      if (!writer_.Write(reinterpret_cast<const int16_t*>(h->data), fresh)) failed_ = true;
      if (fresh < frames) {
        silence_.assign((frames - fresh) * format_.channels, 0);
        if (!writer_.Write(silence_.data(), frames - fresh)) failed_ = true;
      }
      played += frames;
      ReportPlayed(played, played);
      Finish(h, generation);
    }
  }

  CWavFileWriter writer_;
  std::vector<int16_t> silence_;
  std::thread thread_;
  std::atomic<bool> failed_{false};
};

#if VMP_HAVE_ALSA_PCM
// The card's writer keeps the card fed while other programs load the processor: it runs at
// a real-time priority just below the host's render thread when the system grants one.
void RaiseDevicePriority() {
  sched_param param{};
  param.sched_priority = std::max(sched_get_priority_max(SCHED_FIFO) - 2, sched_get_priority_min(SCHED_FIFO));
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

// Opening a device may start threads of the library's own that carry the stream on (a sound
// server's client does): they start with the opening thread's priority, so the opening
// thread takes the writer's for that moment.
class CWriterPriorityWhileOpening {
 public:
  CWriterPriorityWhileOpening() {
    raised_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0;
    if (raised_) RaiseDevicePriority();
  }
  ~CWriterPriorityWhileOpening() {
    if (raised_) pthread_setschedparam(pthread_self(), policy_, &param_);
  }
  CWriterPriorityWhileOpening(const CWriterPriorityWhileOpening&) = delete;
  CWriterPriorityWhileOpening& operator=(const CWriterPriorityWhileOpening&) = delete;

 private:
  bool raised_ = false;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
};

// The library's own error lines would go to stderr; failures are reported by the caller.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The sound card: a thread writes each queued buffer with a blocking write.
class CAlsaWaveDevice final : public CWaveDevice {
 public:
  explicit CAlsaWaveDevice(const WaveFormat& format) : CWaveDevice(format) { queue_.reserve(16); }
  ~CAlsaWaveDevice() override { Close(); }

  // Opens the PCM device with about 50 ms of buffering; false (and `error`) when it fails.
  bool Open(const std::string& name, std::string& error) {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
    const CWriterPriorityWhileOpening priority;
    int rc = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc >= 0) {
      rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                              format_.channels, format_.samplesPerSec, 1, 50000);
    }
    if (rc < 0) {
      error = "ALSA " + name + ": " + snd_strerror(rc);
      if (pcm_) snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    description_ = "ALSA " + name;
    return true;
  }
  void Start() { thread_ = std::thread([this] { Run(); }); }

  bool Close() override {
    if (!pcm_) return true;
    Reset();
    StopQueue();
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    const bool ok = snd_pcm_close(pcm_) == 0;
    pcm_ = nullptr;
    return ok;
  }

 private:
  void Run() {
    RaiseDevicePriority();
    const uint32_t frameBytes = std::max<uint32_t>(1, format_.blockAlign);
    uint64_t generation = 0, currentGeneration = ~0ull;
    uint64_t written = 0;
    for (;;) {
      WaveHeader* h = WaitForNext(generation);
      if (!h) return;
      if (generation != currentGeneration) {
        currentGeneration = generation;
        written = 0;
      }
      const uint8_t* p = h->data;
      snd_pcm_uframes_t left = h->bufferLength / frameBytes;
      while (left > 0) {
        // Only frames the writer has reached go to the card: the rest of a queued buffer
        // still holds what was played a turn of the ring ago. Until they come the card plays
        // what it holds; one that waits for a full buffer before it starts is started.
        const auto fresh = static_cast<snd_pcm_uframes_t>(Fresh(AcquireData(), written, left));
        if (fresh == 0) {
          if (IsReset(generation)) break;
          if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED && written > 0) snd_pcm_start(pcm_);
          ReportPosition(written);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, fresh);
        if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (n < 0) break;  // the device is gone; the buffer counts as played
        p += static_cast<size_t>(n) * frameBytes;
        left -= static_cast<snd_pcm_uframes_t>(n);
        written += static_cast<uint64_t>(n);
      }
      ReportPosition(written);
      Finish(h, generation);
    }
  }

  // The frames heard so far: those written less what the card still holds.
  void ReportPosition(uint64_t written) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
    const uint64_t played = written > static_cast<uint64_t>(delay) ? written - static_cast<uint64_t>(delay) : 0;
    ReportPlayed(played, written);
  }

  snd_pcm_t* pcm_ = nullptr;
  std::thread thread_;
};
#endif

std::string DefaultWavPath(const WaveOutSettings& settings) {
  if (!settings.wavPath.empty()) return settings.wavPath;
  const std::string folder = UserFolder();
  return JoinPath(folder.empty() ? "." : folder, kDefaultSingingWavName);
}

WaveDeviceOpenResult OpenAlsa(const std::string& name, const WaveFormat& format, bool query) {
  WaveDeviceOpenResult result;
#if VMP_HAVE_ALSA_PCM
  auto device = std::make_unique<CAlsaWaveDevice>(format);
  if (!device->Open(name, result.detail)) return result;
  if (query) {
    device->Close();
    return result;
  }
  device->Start();
  result.device = std::move(device);
#else
  (void)format, (void)query;
  result.detail = "ALSA " + name + ": built without ALSA";
#endif
  return result;
}

WaveDeviceOpenResult OpenWavFile(const std::string& path, const WaveFormat& format, bool query) {
  WaveDeviceOpenResult result;
  if (format.formatTag != 1 || format.bitsPerSample != 16) {
    result.detail = "WAV file: only 16-bit PCM";
    return result;
  }
  if (query) return result;
  auto device = std::make_unique<CWavFileWaveDevice>(format);
  if (!device->Open(path)) {
    result.detail = "WAV: " + path;
    return result;
  }
  result.device = std::move(device);
  return result;
}

}  // namespace

WaveOutSettings GetWaveOutSettings() {
  std::lock_guard lock(g_settingsMutex);
  return g_settings;
}

void SetWaveOutSettings(const WaveOutSettings& settings) {
  std::lock_guard lock(g_settingsMutex);
  g_settings = settings;
}

CCaptureWaveDevice* LastCaptureDevice() { return g_lastCapture.load(); }

WaveDeviceOpenResult OpenWaveDevice(int deviceId, const WaveFormat& format, bool query) {
  const WaveOutSettings settings = GetWaveOutSettings();
  std::string choice = settings.device;
  if (deviceId == 0) choice = "alsa";
  else if (deviceId == 1) choice = "file";
  else if (deviceId != -1) return {nullptr, "no wave output device " + std::to_string(deviceId), {}};

  if (choice == "capture") {
    WaveDeviceOpenResult result;
    if (query) return result;
    auto device = std::make_unique<CCaptureWaveDevice>(format);
    g_lastCapture.store(device.get());
    result.device = std::move(device);
    return result;
  }
  if (choice == "file") return OpenWavFile(DefaultWavPath(settings), format, query);
  if (choice == "alsa" || choice.rfind("alsa:", 0) == 0) {
    return OpenAlsa(choice.size() > 5 ? choice.substr(5) : "default", format, query);
  }
  // "auto": the sound card, else the WAV file in its place.
  auto succeeded = [&](const WaveDeviceOpenResult& r) { return query ? r.detail.empty() : r.device != nullptr; };
  WaveDeviceOpenResult result = OpenAlsa("default", format, query);
  if (succeeded(result)) return result;
  const std::string alsaError = result.detail;
  result = OpenWavFile(DefaultWavPath(settings), format, query);
  if (!succeeded(result)) result.detail = alsaError + "; " + result.detail;
  else if (result.device) result.wavPath = DefaultWavPath(settings);
  return result;
}

}  // namespace vmp
