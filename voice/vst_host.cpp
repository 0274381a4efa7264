#include "voice/vst_host.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/folders.h"
#include "platform/message_sink.h"
#include "voice/plugin_folder.h"
#include "voice/singing_cc.h"

namespace vmp {

namespace {

constexpr double kSilenceDb = -1.7e308;
// The window reads a posted level through a plain double pointer.
static_assert(sizeof(std::atomic<double>) == sizeof(double) && std::atomic<double>::is_always_lock_free);

// Raises the calling thread to the highest real-time priority the system grants; a thread
// without that right keeps its normal priority.
void RaisePriority() {
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The largest power of two not above `frames` (at least 1).
int PowerOfTwoBelow(int frames) {
  int p = 1;
  while (p * 2 <= frames && p * 2 <= plughost::kMaxBlockFrames) p *= 2;
  return p;
}

}  // namespace

CVstHostMain::CVstHostMain(CVstHostNotify* notify, int device, int bufferBytes, int bufferCount,
                           int latencyMs, int intervalMs, void* captureBuffer, int captureCapacity)
    : notify_(notify),
      device_(device),
      bufferBytes_(bufferBytes),
      bufferCount_(bufferCount),
      latencyMs_(latencyMs),
      intervalMs_(intervalMs),
      leadFrames_(static_cast<int>((latencyMs + intervalMs) / 1000.0 * kSampleRate)),
      blockFrames_(intervalMs * kSampleRate / 1000 * 2),
      processFrames_(PowerOfTwoBelow(blockFrames_)),
      answerDeadlineNs_(int64_t{kAnswerDeadlineBlocks} * processFrames_ * 1'000'000'000 / kSampleRate),
      waveOut_(device, format_, bufferBytes, bufferCount),
      writePos_(bufferBytes, bufferCount, format_),
      mix_(size_t(processFrames_), 0),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      captureBuffer_(captureBuffer),
      captureCapacity_(captureCapacity),
      ring_(new QueuedEvent[kRingEvents]()) {
  for (auto& l : levels_) l.store(kSilenceDb);
}

CVstHostMain::~CVstHostMain() {
  StopAudio();
  for (int c = 0; c < kSlots; ++c) UnloadPlugin(c);
  if (wakeFd_ >= 0) close(wakeFd_);
}

// ---- Audio ----------------------------------------------------------------------------

bool CVstHostMain::StartAudio() {
  if (running_.load()) return true;
  if (!waveOut_.CheckFormat()) return false;
  auto notify = [this](WaveHeader* header) {
    if (notify_) notify_->Post(kWaveBufferDoneMessage, 0, reinterpret_cast<intptr_t>(header));
    else RequeueBuffer(header);
  };
  if (!waveOut_.Open(notify)) return false;
  if (!waveOut_.QueueAll()) {
    waveOut_.Close();  // stopped means closed: a later start can open it again
    return false;
  }
  // The device plays only what the render thread has written: nothing yet.
  waveOut_.Publish(0);
  waveOut_.Restart();
  writePos_.Set(0);
  writeAbsolute_.store(0);
  // Events queued for the device that has closed would lie in its time, not the new one's.
  DropQueuedEvents();
  running_.store(true);
  if (renderThreadEnabled_) renderThread_ = std::thread([this] { RenderLoop(); });
  return true;
}

void CVstHostMain::StopAudio() {
  running_.store(false);
  if (renderThread_.joinable()) renderThread_.join();
  SettleInFlight();
  if (!waveOut_.IsOpen()) return;
  waveOut_.Reset();
  if (!waveOut_.Close()) ShowMessage(kVstCloseFailed);
}

void CVstHostMain::RequeueBuffer(WaveHeader* header) {
  if (running_.load()) waveOut_.Requeue(header);
}

int CVstHostMain::RenderWait() const noexcept {
  if (inFlight_) return intervalMs_;  // woken by the answer; looks at the deadline meanwhile
  // Until the next block lies within the lead, at most one interval.
  const auto due = static_cast<int32_t>(writeAbsolute_.load(std::memory_order_relaxed) +
                                        static_cast<uint32_t>(processFrames_) -
                                        (waveOut_.Position() + static_cast<uint32_t>(leadFrames_)));
  return std::clamp(static_cast<int>(int64_t{due} * 1000 / kSampleRate), 1, intervalMs_);
}

void CVstHostMain::RenderLoop() {
  RaisePriority();
  while (running_.load(std::memory_order_acquire)) {
    RenderBlock();
    plughost::WaitEvent(wakeFd_, RenderWait());
  }
}

// ---- Plug-ins -------------------------------------------------------------------------

bool CVstHostMain::Fail(PluginLoadError error, const char* message, const std::string& detail) {
  lastLoadError_ = error;
  ShowMessage(detail.empty() ? std::string(message) : std::string(message) + " [" + detail + "]");
  return false;
}

bool CVstHostMain::LoadPlugin(int channel, const std::string& path) {
  lastLoadError_ = PluginLoadError::None;
  if (channel < 0 || channel >= kSlots) return Fail(PluginLoadError::BadChannel, kVstBadChannel);
  UnloadPlugin(channel);
  // A bare name is a file of the plug-in folder, never a name for the library search.
  const std::string file = path.find('/') == std::string::npos ? JoinPath(PluginFolder(), path) : path;
  auto plugin = std::make_unique<CPlugin>(static_cast<float>(kSampleRate), processFrames_, wakeFd_);
  plugin->SetStopHandler([this](const std::string& reason) {
    ShowMessage(std::string(kVstPluginStopped) + " [" + reason + "]");
  });
  std::string detail;
  switch (plugin->Load(file, detail)) {
    case PluginLoadError::None:
      break;
    case PluginLoadError::NoEntry:
      return Fail(PluginLoadError::NoEntry, kVstNoEntry);
    case PluginLoadError::NoInstance:
      return Fail(PluginLoadError::NoInstance, kVstNoInstance);
    case PluginLoadError::NotVst:
      return Fail(PluginLoadError::NotVst, kVstNotVst);
    default:
      return Fail(PluginLoadError::NotLoadable, kVstLoadFailed, detail);
  }

  std::lock_guard slots(slotMutex_);
  slots_[size_t(channel)] = std::move(plugin);
  ++slotCount_;
  // The queue is sized anew for the slots in use; what was queued is dropped.
  {
    std::lock_guard producers(producerMutex_);
    ringRead_.store(ringWrite_.load());
    capacity_.store(std::min(slotCount_, kSlots) * kEventsPerSlot);
  }
  return true;
}

void CVstHostMain::UnloadPlugin(int channel) {
  if (channel < 0 || channel >= kSlots) return;
  std::unique_ptr<CPlugin> plugin;
  {
    std::lock_guard slots(slotMutex_);
    if (!slots_[size_t(channel)]) return;
    plugin = std::move(slots_[size_t(channel)]);
    --slotCount_;
    std::lock_guard producers(producerMutex_);
    ringRead_.store(ringWrite_.load());
    capacity_.store(slotCount_ * kEventsPerSlot);
  }
  // Closes the plug-in in its process (effClose) and ends that process.
  plugin.reset();
}

void CVstHostMain::Resume(int channel) {
  if (CPlugin* p = Plugin(channel)) p->SetMains(true);
}

void CVstHostMain::Suspend(int channel) {
  if (CPlugin* p = Plugin(channel)) p->SetMains(false);
}

void CVstHostMain::SetProgram(int channel, int program) {
  if (CPlugin* p = Plugin(channel)) p->Dispatch(vst::kEffSetProgram, 0, program);
}

void CVstHostMain::SetParameter(int channel, int index, float value) {
  CPlugin* p = Plugin(channel);
  if (p && index >= 0 && index < p->numParams) p->SetParameter(index, value);
}

bool CVstHostMain::LoadSingingPlugin(int channel, const std::string& path) {
  Suspend(channel);
  StopAudio();
  if (!LoadPlugin(channel, path)) return false;
  Resume(channel);
  SetProgram(channel, 0);
  StartAudio();
  return true;
}

void CVstHostMain::Shutdown(int waitMs) {
  StopAudio();
  const int loaded = slotCount_;
  for (int c = 0; c < loaded; ++c) Suspend(c);
  if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  for (int c = 0; c < kSlots; ++c) UnloadPlugin(c);
}

// ---- Events ---------------------------------------------------------------------------

void CVstHostMain::QueueMidi(uint8_t status, uint8_t data1, uint8_t data2) {
  bool full = false;
  {
    std::lock_guard producers(producerMutex_);
    const int capacity = capacity_.load();
    const uint32_t w = ringWrite_.load(std::memory_order_relaxed);
    const uint32_t queued = w - ringRead_.load(std::memory_order_acquire);
    if (queued < static_cast<uint32_t>(capacity)) {
      // Where the device will be when this is heard: the lead after its play position.
      ring_[w % kRingEvents] = {waveOut_.Position() + static_cast<uint32_t>(leadFrames_), status, data1, data2};
      ringWrite_.store(w + 1, std::memory_order_release);
    } else {
      full = capacity != 0;
    }
  }
  if (full) ShowMessage(kVstQueueFull);
}

void CVstHostMain::DropQueuedEvents() {
  std::lock_guard producers(producerMutex_);
  ringRead_.store(ringWrite_.load());
}

bool SingingControlChange(const CMidiEvent& event, int singingChannel, uint8_t message[3]) noexcept {
  if (event.channel != singingChannel || event.kind != EventKind::ControlChange) return false;
  message[0] = static_cast<uint8_t>(0xB0 + (singingChannel & 0x0F));
  message[1] = event.subtype;
  message[2] = static_cast<uint8_t>(event.value >= 128 || event.value < 0 ? 0 : event.value);
  return true;
}

void CVstHostMain::OnSingingEvent(CMidiEvent* event, int singingChannel) {
  if (!event || event->channel != singingChannel) return;
  uint8_t message[3];
  if (SingingControlChange(*event, singingChannel, message)) QueueMidi(message[0], message[1], message[2]);
  event->kind = EventKind::Dropped;
}

void CVstHostMain::SendTestSyllable(int voiceValue, std::string_view phoneme) {
  SetGain(1.0);
  for (const CcPair& p : VoiceSetupPairs(voiceValue)) QueueMidi(0xB0, p.controller, p.value);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const CcPair& p : NoteSequencePairs(60, 500, phoneme)) QueueMidi(0xB0, p.controller, p.value);
  for (const CcPair& p : NoteEndPairs()) QueueMidi(0xB0, p.controller, p.value);
}

void CVstHostMain::TakeQueuedEvents(uint32_t blockStart) noexcept {
  const uint32_t blockEnd = blockStart + static_cast<uint32_t>(processFrames_);
  const uint32_t end = ringWrite_.load(std::memory_order_acquire);
  uint32_t r = ringRead_.load(std::memory_order_relaxed);
  for (; r != end; ++r) {
    const QueuedEvent& e = ring_[r % kRingEvents];
    if (static_cast<int32_t>(e.frame - blockEnd) >= 0) break;  // a later block's
    CPlugin* p = slots_[e.status & 0x0F].get();
    if (!p || p->Stopped()) continue;
    if (p->PendingEvents() >= CPlugin::kMaxEvents) break;  // a full list: the rest go next block
    // An event late for its frame sounds at the start of the block.
    const int32_t offset = std::max<int32_t>(static_cast<int32_t>(e.frame - blockStart), 0);
    p->AddEvent(offset, e.status, e.data1, e.data2);
  }
  ringRead_.store(r, std::memory_order_release);
}

// ---- Rendering ------------------------------------------------------------------------

int CVstHostMain::RenderBlock() noexcept {
  std::unique_lock slots(slotMutex_, std::try_to_lock);
  if (!slots.owns_lock()) return 0;  // the UI thread is changing a slot: next turn

  // 1. The block in flight, once every plug-in has answered or been given up.
  int written = 0;
  if (inFlight_) {
    const bool late = NowNs() - sentAtNs_ > answerDeadlineNs_;
    for (auto& slot : slots_) {
      CPlugin* p = slot.get();
      if (!p || !p->InFlight() || p->Answered()) continue;
      if (!late && !p->Stopped()) return 0;
      p->GiveUp();  // silent from now on; its stop is reported with the reason
    }
    written = WriteBlock();
  }

  // 2. The next block once it lies wholly within the lead. A write position the device has
  // passed (the plug-ins were late) moves up to the device: what is played is not rendered.
  const uint32_t position = waveOut_.Position();
  uint32_t start = writeAbsolute_.load(std::memory_order_relaxed);
  if (static_cast<int32_t>(start - position) < 0) {
    // The part passed over is silence in the ring, never what it held a turn ago.
    std::fill(mix_.begin(), mix_.end(), int16_t{0});
    const auto ringFrames = static_cast<uint32_t>(writePos_.FramesPerBuffer() * std::max(bufferCount_, 0));
    for (uint32_t left = std::min(position - start, ringFrames); left > 0;) {
      const int n = static_cast<int>(std::min<uint32_t>(left, static_cast<uint32_t>(processFrames_)));
      waveOut_.Write(writePos_.index, writePos_.offset, mix_.data(), n);
      writePos_.Set(writePos_.absolute + static_cast<uint32_t>(n));
      left -= static_cast<uint32_t>(n);
    }
    start = position;
    writePos_.Set(start);
    writeAbsolute_.store(start, std::memory_order_release);
  }
  const uint32_t target = position + static_cast<uint32_t>(leadFrames_);
  if (static_cast<int32_t>(target - (start + static_cast<uint32_t>(processFrames_))) < 0) return written;

  TakeQueuedEvents(start);
  plughost::Transport transport;
  transport.samplePos = start;
  transport.tempoBpm = tempoBpm_.load(std::memory_order_relaxed);
  transport.playing = true;
  bool sent = false;
  for (auto& slot : slots_) {
    if (CPlugin* p = slot.get(); p && p->Send(1, transport)) sent = true;
  }
  if (sent) {
    inFlight_ = true;
    sentAtNs_ = NowNs();
    return written;
  }
  return written + WriteBlock();  // no plug-in plays: silence, at once
}

int CVstHostMain::WriteBlock() noexcept {
  inFlight_ = false;
  // 4-5. Mix: each plug-in's answer (the mean of its outputs), summed, gain, clip, 16 bits.
  std::array<const float*, kSlots> answers{};
  int answerCount = 0;
  for (auto& slot : slots_) {
    if (CPlugin* p = slot.get()) {
      if (const float* a = p->TakeOutput()) answers[size_t(answerCount++)] = a;
    }
  }
  const double gain = gain_.load(std::memory_order_relaxed);
  double peak = 0.0;
  for (int i = 0; i < processFrames_; ++i) {
    double v = 0.0;
    for (int a = 0; a < answerCount; ++a) v += answers[size_t(a)][i];
    v *= gain;
    if (!std::isfinite(v)) v = 0.0;
    peak = std::max(peak, std::fabs(v));
    v = std::clamp(v, -1.0, 1.0);
    mix_[size_t(i)] = static_cast<int16_t>(v * 32767.0);
  }

  // 6. Into the ring at the write position, which moves on by the block; the device may
  // play it from now on.
  waveOut_.Write(writePos_.index, writePos_.offset, mix_.data(), processFrames_);
  const uint32_t end = writeAbsolute_.load(std::memory_order_relaxed) + static_cast<uint32_t>(processFrames_);
  writePos_.Set(end);
  writeAbsolute_.store(end, std::memory_order_release);
  waveOut_.Publish(end);

  // 7. The level, in a slot of its own so the posted address stays stable for a while.
  const int li = (levelIndex_.load(std::memory_order_relaxed) + 1) % kLevelSlots;
  levels_[size_t(li)].store(peak > 0.0 ? 20.0 * std::log10(peak) : kSilenceDb, std::memory_order_release);
  levelIndex_.store(li, std::memory_order_release);
  if (notify_) {
    notify_->Post(kSingLevelMessage, reinterpret_cast<uintptr_t>(&levels_[size_t(li)]), 0);
  }
  return processFrames_;
}

bool CVstHostMain::AwaitBlock(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const int64_t answerDeadlineNs = sentAtNs_ + answerDeadlineNs_;
  for (;;) {
    bool waiting = false;
    // Past the answer deadline the next RenderBlock gives up whoever has not answered.
    if (inFlight_ && NowNs() <= answerDeadlineNs) {
      std::lock_guard slots(slotMutex_);
      for (auto& slot : slots_) {
        CPlugin* p = slot.get();
        if (p && p->InFlight() && !p->Answered() && !p->Stopped()) waiting = true;
      }
    }
    if (!waiting) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    plughost::WaitEvent(wakeFd_, static_cast<int>(std::min<int64_t>(left.count(), 10)));
  }
}

void CVstHostMain::SettleInFlight() {
  // The render thread has stopped: an answer still on its way is waited for and dropped, so
  // that the next start sends afresh.
  if (!inFlight_) return;
  AwaitBlock(static_cast<int>(answerDeadlineNs_ / 1'000'000) + 100);
  std::lock_guard slots(slotMutex_);
  for (auto& slot : slots_) {
    if (CPlugin* p = slot.get(); p && p->InFlight() && !p->TakeOutput()) p->GiveUp();
  }
  inFlight_ = false;
}

double CVstHostMain::LevelDb() const noexcept {
  return levels_[size_t(levelIndex_.load(std::memory_order_acquire))].load(std::memory_order_acquire);
}

}  // namespace vmp
