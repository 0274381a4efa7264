#include "voice/vst_host.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/message_sink.h"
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

}  // namespace

// ---- CPlugin --------------------------------------------------------------------------

CPlugin::CPlugin(float rate, int frames) : blockSize(frames), sampleRate(rate) {}

CPlugin::~CPlugin() {
  if (library) dlclose(library);
}

void CPlugin::TakeEffect(vst::Effect* e) {
  effect = e;
  numParams = std::max(0, e->numParams);
  numPrograms = std::max(0, e->numPrograms);
  inputs = std::max(0, e->numInputs);
  outputs = std::max(0, e->numOutputs);
  inputBuffers.assign(size_t(inputs), std::vector<float>(size_t(blockSize), 0.0f));
  outputBuffers.assign(size_t(outputs), std::vector<float>(size_t(blockSize), 0.0f));
  inputPointers.clear();
  outputPointers.clear();
  for (auto& b : inputBuffers) inputPointers.push_back(b.data());
  for (auto& b : outputBuffers) outputPointers.push_back(b.data());
}

intptr_t CPlugin::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) noexcept {
  if (!effect || !effect->dispatcher) return 0;
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// ---- CVstHostMain ---------------------------------------------------------------------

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
      waveOut_(device, format_, bufferBytes, bufferCount),
      writePos_(bufferBytes, bufferCount, format_),
      targetPos_(bufferBytes, bufferCount, format_),
      mix_(size_t(std::max(blockFrames_, 1)), 0),
      captureBuffer_(captureBuffer),
      captureCapacity_(captureCapacity),
      ring_(new vst::MidiEvent[size_t(kSlots) * kEventsPerSlot]()) {
  for (auto& l : levels_) l.store(kSilenceDb);
}

CVstHostMain::~CVstHostMain() {
  StopAudio();
  for (int c = 0; c < kSlots; ++c) UnloadPlugin(c);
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
  waveOut_.Restart();
  writePos_.Set(0);
  writeAbsolute_.store(0);
  running_.store(true);
  if (renderThreadEnabled_) renderThread_ = std::thread([this] { RenderLoop(); });
  return true;
}

void CVstHostMain::StopAudio() {
  running_.store(false);
  if (renderThread_.joinable()) renderThread_.join();
  if (!waveOut_.IsOpen()) return;
  waveOut_.Reset();
  if (!waveOut_.Close()) ShowMessage(kVstCloseFailed);
}

void CVstHostMain::RequeueBuffer(WaveHeader* header) {
  if (running_.load()) waveOut_.Requeue(header);
}

void CVstHostMain::RenderLoop() {
  RaisePriority();
  while (running_.load(std::memory_order_acquire)) {
    RenderBlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
  }
}

// ---- Plug-ins -------------------------------------------------------------------------

intptr_t CVstHostMain::HostCallback(vst::Effect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  switch (opcode) {
    case vst::kHostVersion:
      return 2400;
    case vst::kHostIdle:
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    case vst::kHostCanDo: {
      if (!ptr) return 0;
      const char* what = static_cast<const char*>(ptr);
      for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "supplyIdle"}) {
        if (std::strncmp(what, yes, 64) == 0) return 1;
      }
      return 0;
    }
    case vst::kHostGetLanguage:
      return 6;  // Japanese
    default:
      return 0;
  }
}

bool CVstHostMain::Fail(PluginLoadError error, const char* message) {
  lastLoadError_ = error;
  ShowMessage(message);
  return false;
}

bool CVstHostMain::LoadPlugin(int channel, const std::string& path) {
  lastLoadError_ = PluginLoadError::None;
  if (channel < 0 || channel >= kSlots) return Fail(PluginLoadError::BadChannel, kVstBadChannel);
  UnloadPlugin(channel);
  auto plugin = std::make_unique<CPlugin>(static_cast<float>(kSampleRate), blockFrames_);

  plugin->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!plugin->library) return Fail(PluginLoadError::NotLoadable, kVstLoadFailed);
  void* entry = dlsym(plugin->library, "VSTPluginMain");
  if (!entry) entry = dlsym(plugin->library, "main");
  if (!entry) return Fail(PluginLoadError::NoEntry, kVstNoEntry);
  vst::EntryProc main = nullptr;
  static_assert(sizeof(main) == sizeof(entry));
  std::memcpy(&main, &entry, sizeof main);
  vst::Effect* effect = main(&CVstHostMain::HostCallback);
  if (!effect) return Fail(PluginLoadError::NoInstance, kVstNoInstance);
  if (effect->magic != vst::kEffectMagic) return Fail(PluginLoadError::NotVst, kVstNotVst);

  plugin->effect = effect;
  plugin->Dispatch(vst::kEffOpen);
  plugin->Dispatch(vst::kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(kSampleRate));
  plugin->Dispatch(vst::kEffSetBlockSize, 0, blockFrames_);
  plugin->TakeEffect(effect);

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
  plugin->Dispatch(vst::kEffClose);
  // The effect is gone after effClose; the library goes with the CPlugin.
  plugin->effect = nullptr;
}

void CVstHostMain::Resume(int channel) {
  std::lock_guard slots(slotMutex_);
  if (CPlugin* p = Plugin(channel)) p->Dispatch(vst::kEffMainsChanged, 0, 1);
}

void CVstHostMain::Suspend(int channel) {
  std::lock_guard slots(slotMutex_);
  if (CPlugin* p = Plugin(channel)) p->Dispatch(vst::kEffMainsChanged, 0, 0);
}

void CVstHostMain::SetProgram(int channel, int program) {
  std::lock_guard slots(slotMutex_);
  if (CPlugin* p = Plugin(channel)) p->Dispatch(vst::kEffSetProgram, 0, program);
}

void CVstHostMain::SetParameter(int channel, int index, float value) {
  std::lock_guard slots(slotMutex_);
  CPlugin* p = Plugin(channel);
  if (p && index >= 0 && index < p->numParams && p->effect->setParameter) {
    p->effect->setParameter(p->effect, index, value);
  }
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
      vst::MidiEvent& e = ring_[w % (uint32_t(kSlots) * kEventsPerSlot)];
      e = vst::MidiEvent{};
      e.type = vst::kMidiType;
      e.byteSize = sizeof(vst::MidiEvent);
      // Where the device will be when this block is heard, from the start of the next block.
      e.deltaFrames = static_cast<int32_t>(waveOut_.Position() + static_cast<uint32_t>(leadFrames_) -
                                           writeAbsolute_.load(std::memory_order_acquire));
      e.midiData[0] = status;
      e.midiData[1] = data1;
      e.midiData[2] = data2;
      ringWrite_.store(w + 1, std::memory_order_release);
    } else {
      full = capacity != 0;
    }
  }
  if (full) ShowMessage(kVstQueueFull);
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

void CVstHostMain::TakeQueuedEvents(int frames) noexcept {
  const uint32_t end = ringWrite_.load(std::memory_order_acquire);
  uint32_t r = ringRead_.load(std::memory_order_relaxed);
  for (; r != end; ++r) {
    const vst::MidiEvent& e = ring_[r % (uint32_t(kSlots) * kEventsPerSlot)];
    CPlugin* p = slots_[e.midiData[0] & 0x0F].get();
    if (!p || p->events.numEvents >= CPlugin::kMaxEvents) continue;
    vst::MidiEvent& copy = p->eventStore[size_t(p->events.numEvents)];
    copy = e;
    // A plug-in expects every event inside the block it is given.
    copy.deltaFrames = std::clamp(copy.deltaFrames, 0, std::max(frames - 1, 0));
    p->events.events[p->events.numEvents++] = reinterpret_cast<vst::Event*>(&copy);
  }
  ringRead_.store(r, std::memory_order_release);
}

// ---- Rendering ------------------------------------------------------------------------

int CVstHostMain::RenderBlock() noexcept {
  std::unique_lock slots(slotMutex_, std::try_to_lock);
  if (!slots.owns_lock()) return 0;  // the UI thread is changing a plug-in: next block

  // 1-2. Up to where the block goes, and how far that is.
  targetPos_.Set(waveOut_.Position() + static_cast<uint32_t>(leadFrames_));
  int n = std::min(writePos_.FramesTo(targetPos_), blockFrames_);
  if (n <= 0) return 0;

  // 3. Events, then the plug-ins' audio.
  TakeQueuedEvents(n);
  for (auto& slot : slots_) {
    CPlugin* p = slot.get();
    if (!p || !p->effect) continue;
    if (p->events.numEvents > 0) {
      p->Dispatch(vst::kEffProcessEvents, 0, 0, p->events.Head());
      p->events.numEvents = 0;
    }
    if ((p->effect->flags & vst::kFlagCanReplacing) && p->effect->processReplacing) {
      p->effect->processReplacing(p->effect, p->inputPointers.data(), p->outputPointers.data(), n);
    }
  }

  // 4-5. Mix: each plug-in's outputs averaged, summed, gain, clip, 16 bits.
  const double gain = gain_.load(std::memory_order_relaxed);
  double peak = 0.0;
  for (int i = 0; i < n; ++i) {
    double v = 0.0;
    for (auto& slot : slots_) {
      CPlugin* p = slot.get();
      if (!p || !p->effect || p->outputs == 0) continue;
      double sum = 0.0;
      for (int o = 0; o < p->outputs; ++o) sum += p->outputBuffers[size_t(o)][size_t(i)];
      v += sum / p->outputs;
    }
    v *= gain;
    if (!std::isfinite(v)) v = 0.0;
    peak = std::max(peak, std::fabs(v));
    v = std::clamp(v, -1.0, 1.0);
    mix_[size_t(i)] = static_cast<int16_t>(v * 32767.0);
  }
  slots.unlock();

  // 6. Into the ring; the write position moves to the target.
  waveOut_.Write(writePos_.index, writePos_.offset, mix_.data(), n);
  writePos_.CopyFrom(targetPos_);
  writeAbsolute_.store(writePos_.absolute, std::memory_order_release);

  // 7. The level, in a slot of its own so the posted address stays stable for a while.
  const int li = (levelIndex_.load(std::memory_order_relaxed) + 1) % kLevelSlots;
  levels_[size_t(li)].store(peak > 0.0 ? 20.0 * std::log10(peak) : kSilenceDb, std::memory_order_release);
  levelIndex_.store(li, std::memory_order_release);
  if (notify_) {
    notify_->Post(kSingLevelMessage, reinterpret_cast<uintptr_t>(&levels_[size_t(li)]), 0);
  }
  return n;
}

double CVstHostMain::LevelDb() const noexcept {
  return levels_[size_t(levelIndex_.load(std::memory_order_acquire))].load(std::memory_order_acquire);
}

}  // namespace vmp
