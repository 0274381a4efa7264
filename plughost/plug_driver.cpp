/*
 * Implements the driver whose call order the header describes, holding one plug-in's effect
 * pointer, audio buffers, event list and time block. A file-scope pointer set by the constructor
 * lets the static host callback reach the driver, because the callback gets no context of its own.
 * Load must succeed before the other methods act: each checks effect_ first and otherwise returns
 * zero, empty text or silence. Process fills events_ and time_ for each block just before the
 * plug-in's process call, so callbacks made during that call see the current block.
 */
#include "plughost/plug_driver.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "plughost/elf_check.h"

namespace vmp::plughost {

namespace {

// The driver of this process: the host callback reaches it from any plug-in call.
CPlugDriver* g_driver = nullptr;

constexpr const char* kHostVendor = "VelmorantPlayer";
constexpr const char* kHostProduct = "velmorant-plughost";
constexpr int kHostVersion = 2400;
// Returned as the host language for the language query in HostCallback.
constexpr int kJapanese = 6;
// Clamps a plug-in's declared channel counts; a negative count becomes 0.
constexpr int kMaxChannels = 256;  // inputs or outputs a plug-in may declare

// What this host does, as asked through audioMasterCanDo.
constexpr const char* kHostCanDo[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "supplyIdle",
                                      "startStopProcess"};

// Name queries: the plug-in writes into a buffer far larger than any name it should write.
constexpr int32_t kTextOpcodes[] = {vst::kEffGetProgramName,   vst::kEffGetParamLabel,
                                    vst::kEffGetParamDisplay,  vst::kEffGetParamName,
                                    vst::kEffGetProgramNameIndexed, vst::kEffGetEffectName,
                                    vst::kEffGetVendorString,  vst::kEffGetProductString};
// Dispatcher calls without a pointer that the player may ask for.
constexpr int32_t kPlainOpcodes[] = {vst::kEffSetProgram,       vst::kEffGetProgram,    vst::kEffGetPlugCategory,
                                     vst::kEffGetVendorVersion, vst::kEffGetVstVersion, vst::kEffGetTailSize};

// Writes at most kNameBytes - 1 characters and always terminates, so the plug-in's buffer must
// hold kNameBytes.
void CopyName(void* ptr, const char* text) {
  if (!ptr) return;
  std::strncpy(static_cast<char*>(ptr), text, kNameBytes - 1);
  static_cast<char*>(ptr)[kNameBytes - 1] = '\0';
}

std::string Printable(const char* text, size_t capacity) {
  std::string out;
  for (size_t i = 0; i < capacity && text[i] && out.size() < size_t(kNameBytes - 1); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  return out;
}

template <size_t N>
bool Contains(const int32_t (&list)[N], int32_t value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

}  // namespace

// The driver constructed last is the one the callback sees.
CPlugDriver::CPlugDriver() { g_driver = this; }

// g_driver is cleared only if no later driver has replaced it.
CPlugDriver::~CPlugDriver() {
  Close();
  if (g_driver == this) g_driver = nullptr;
}

// With no effect, or an effect without a dispatcher, every call returns 0, so callers need no
// checks of their own.
intptr_t CPlugDriver::Call(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  if (!effect_ || !effect_->dispatcher) return 0;
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

Status CPlugDriver::Load(const std::string& path, double sampleRate, int blockFrames, std::string& why) {
  // Any earlier plug-in is switched off and closed first. info_ is reset, so a failed load reports
  // no leftover data.
  Close();
  info_ = LoadInfo{};
  // dlopen treats a name with a slash as a path; without one, it would search the library paths.
  if (path.find('/') == std::string::npos) {
    why = "a plug-in is named by its path";
    return Status::kNotLoadable;
  }
  if (!CheckSharedObject(path, why)) return Status::kNotLoadable;
  // RTLD_NOW resolves every symbol here, so a missing symbol fails the load instead of failing
  // inside a later call.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    const char* error = dlerror();
    why = error ? error : "dlopen failed";
    return Status::kNotLoadable;
  }
  void* entry = dlsym(library_, "VSTPluginMain");
  if (!entry) entry = dlsym(library_, "main");
  if (!entry) return Status::kNoEntry;
  vst::EntryProc main = nullptr;
  static_assert(sizeof main == sizeof entry);
  // An object pointer cannot portably be cast to a function pointer; the bytes are copied, and the
  // static_assert guarantees equal sizes.
  std::memcpy(&main, &entry, sizeof main);

  // Zero, a negative rate or NaN falls back to 44100. A blockFrames of 0 becomes 1.
  sampleRate_ = sampleRate > 0 ? sampleRate : 44100;
  blockFrames_ = std::clamp(blockFrames, 1, kMaxBlockFrames);
  // The rate and block size are set before the entry call, because the plug-in may ask the
  // callback for them while it builds itself.
  vst::Effect* effect = main(&CPlugDriver::HostCallback);
  if (!effect) return Status::kNoInstance;
  // effect_ is stored only after the magic check, so Call never reaches an unchecked struct.
  if (effect->magic != vst::kEffectMagic) return Status::kNotVst;
  effect_ = effect;

  Call(vst::kEffOpen);
  Call(vst::kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate_));
  Call(vst::kEffSetBlockSize, 0, blockFrames_);
  const int inputs = std::clamp(effect_->numInputs, 0, kMaxChannels);
  const int outputs = std::clamp(effect_->numOutputs, 0, kMaxChannels);
  // The pointer arrays are rebuilt after the buffers are sized, because data() addresses change
  // when a vector is reassigned.
  inputs_.assign(size_t(inputs), std::vector<float>(size_t(blockFrames_), 0.0f));
  outputs_.assign(size_t(outputs), std::vector<float>(size_t(blockFrames_), 0.0f));
  inputPointers_.clear();
  outputPointers_.clear();
  for (auto& b : inputs_) inputPointers_.push_back(b.data());
  for (auto& b : outputs_) outputPointers_.push_back(b.data());
  // Fixed at kMaxBlockEvents entries, because events_ holds pointers into this storage that must
  // stay valid.
  eventStore_.assign(kMaxBlockEvents, vst::MidiEvent{});

  info_.magic = effect_->magic;
  info_.uniqueId = effect_->uniqueId;
  info_.version = effect_->version;
  info_.flags = effect_->flags;
  // Negative counts become 0; numParams bounds the indexes that SetParameter and GetParameter
  // accept.
  info_.numPrograms = std::max(0, effect_->numPrograms);
  info_.numParams = std::max(0, effect_->numParams);
  info_.numInputs = inputs;
  info_.numOutputs = outputs;
  info_.initialDelay = std::max(0, effect_->initialDelay);
  info_.category = static_cast<int32_t>(Call(vst::kEffGetPlugCategory));
  info_.vendorVersion = Call(vst::kEffGetVendorVersion);
  info_.vstVersion = Call(vst::kEffGetVstVersion);
  const std::string name = GetText(vst::kEffGetEffectName, 0);
  const std::string vendor = GetText(vst::kEffGetVendorString, 0);
  const std::string product = GetText(vst::kEffGetProductString, 0);
  // GetText already limits each string to kNameBytes - 1 characters, and info_ was zeroed above,
  // so the bytes after the copy stay zero.
  std::strncpy(info_.name, name.c_str(), kNameBytes - 1);
  std::strncpy(info_.vendor, vendor.c_str(), kNameBytes - 1);
  std::strncpy(info_.product, product.c_str(), kNameBytes - 1);
  for (int i = 0; i < kCanDoCount; ++i) info_.canDo[i] = static_cast<int32_t>(CanDo(kCanDoQuestions[i]));
  return Status::kOk;
}

intptr_t CPlugDriver::Dispatch(int32_t opcode, int32_t index, intptr_t value, float opt, bool& allowed) {
  // Only opcodes in kPlainOpcodes pass, and always with a null pointer.
  allowed = effect_ && Contains(kPlainOpcodes, opcode);
  return allowed ? Call(opcode, index, value, nullptr, opt) : 0;
}

std::string CPlugDriver::GetText(int32_t opcode, int32_t index) {
  if (!effect_ || !Contains(kTextOpcodes, opcode)) return {};
  // The oversized zeroed buffer absorbs a plug-in that writes more than a name. The last byte is
  // forced to nul in case none was written.
  char buffer[1024] = {};
  Call(opcode, index, opcode == vst::kEffGetProgramNameIndexed ? -1 : 0, buffer);
  buffer[sizeof buffer - 1] = '\0';
  return Printable(buffer, sizeof buffer);
}

intptr_t CPlugDriver::CanDo(const char* question) {
  if (!effect_ || !question) return 0;
  // The question is copied into a writable array of kNameBytes, cut to kNameBytes - 1 characters,
  // so the plug-in never gets the caller's buffer.
  char text[kNameBytes] = {};
  std::strncpy(text, question, sizeof text - 1);
  return Call(vst::kEffCanDo, 0, 0, text);
}

void CPlugDriver::SetParameter(int32_t index, float value) {
  // Indexes outside 0..numParams-1 are ignored; GetParameter returns 0 for them.
  if (effect_ && effect_->setParameter && index >= 0 && index < info_.numParams) {
    effect_->setParameter(effect_, index, value);
  }
}

float CPlugDriver::GetParameter(int32_t index) {
  if (effect_ && effect_->getParameter && index >= 0 && index < info_.numParams) {
    return effect_->getParameter(effect_, index);
  }
  return 0.0f;
}

void CPlugDriver::SetMains(bool on) {
  // A repeated request for the current state sends nothing.
  if (!effect_ || on == mains_) return;
  if (on) {
    Call(vst::kEffMainsChanged, 0, 1);
    Call(vst::kEffStartProcess);
  } else {
    Call(vst::kEffStopProcess);
    Call(vst::kEffMainsChanged, 0, 0);
  }
  mains_ = on;
}

void CPlugDriver::UpdateTime(const Transport& t, int block) {
  vst::TimeInfo& time = time_;
  time = vst::TimeInfo{};
  // Example: block 2 with 512 frames adds 1024 frames to the request's samplePos.
  time.samplePos = t.samplePos + double(block) * blockFrames_;
  time.sampleRate = sampleRate_;
  time.nanoSeconds = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  // The signature is fixed at 4/4, which is why a bar below is 4 quarter notes.
  time.timeSigNumerator = 4;
  time.timeSigDenominator = 4;
  time.flags = vst::kNanosValid | vst::kTimeSigValid | (t.playing ? vst::kTransportPlaying : 0);
  if (t.tempoBpm > 0) {
    // At 48000 Hz and 120 bpm, block 2 of 512 frames adds 1024 / 48000 * 2 ≈ 0.043 beats.
    const double blockBeats = double(block) * blockFrames_ / sampleRate_ * t.tempoBpm / 60.0;
    // A negative ppqPos means the position is unknown, so it is derived from the sample position
    // and tempo. Starting from ppqPos 10, ppq becomes about 10.043, and barStartPos is
    // floor(10.043 / 4) * 4 = 8.
    const double ppq = t.ppqPos >= 0 ? t.ppqPos + blockBeats : time.samplePos / sampleRate_ * t.tempoBpm / 60.0;
    time.tempo = t.tempoBpm;
    time.ppqPos = ppq;
    time.barStartPos = std::floor(ppq / 4.0) * 4.0;
    time.flags |= vst::kTempoValid | vst::kPpqPosValid | vst::kBarsValid;
  }
}

int CPlugDriver::Process(const BlockEvent* events, int count, int blocks, const Transport& transport, float* mono,
                         int monoFrames) {
  // With 512-frame blocks and 4096 frames in `mono`, at most 8 blocks are rendered, whatever the
  // request asks.
  blocks = std::clamp(blocks, 0, monoFrames / std::max(blockFrames_, 1));
  count = std::clamp(count, 0, kMaxRequestEvents);
  const size_t frames = size_t(blocks) * size_t(blockFrames_);
  if (!effect_ || !mains_) {
    std::fill(mono, mono + frames, 0.0f);
    return 0;
  }
  const bool replacing = (effect_->flags & vst::kFlagCanReplacing) && effect_->processReplacing;
  int next = 0;
  // While this is set, the callback reports the realtime process level.
  inProcess_ = true;
  for (int b = 0; b < blocks; ++b) {
    const int64_t start = int64_t(b) * blockFrames_;
    const int64_t end = start + blockFrames_;
    int listed = 0;
    // Example: for block 1 of 512 frames (start 512, end 1024), an event at frame 700 gets
    // deltaFrames 188. When the list is full, the loop stops without advancing `next`, so the
    // remaining events go to the next block. Events at or past the last block's end are not
    // delivered.
    for (; next < count && events[next].frame < end && listed < kMaxBlockEvents; ++next) {
      vst::MidiEvent& m = eventStore_[size_t(listed)];
      m = vst::MidiEvent{};
      m.type = vst::kMidiType;
      m.byteSize = sizeof(vst::MidiEvent);
      // An event earlier than this block's start lands at offset 0.
      m.deltaFrames = static_cast<int32_t>(std::clamp<int64_t>(events[next].frame - start, 0, blockFrames_ - 1));
      std::memcpy(m.midiData, events[next].data, 3);
      events_.events[listed++] = reinterpret_cast<vst::Event*>(&m);
    }
    UpdateTime(transport, b);
    if (listed > 0) {
      events_.numEvents = listed;
      // Events go before the audio call, so they take effect in the same block.
      Call(vst::kEffProcessEvents, 0, 0, events_.Head());
    }
    // Inputs are zeroed every block because a plug-in may write into them.
    for (auto& in : inputs_) std::fill(in.begin(), in.end(), 0.0f);
    float* out = mono + start;
    if (replacing && !outputs_.empty()) {
      effect_->processReplacing(effect_, inputPointers_.data(), outputPointers_.data(), blockFrames_);
      // Example: outputs 0.5 and 0.3 give 0.4. A NaN or infinite mean is written as 0.
      const float scale = 1.0f / static_cast<float>(outputs_.size());
      for (int i = 0; i < blockFrames_; ++i) {
        float sum = 0.0f;
        for (const auto& o : outputs_) sum += o[size_t(i)];
        const float v = sum * scale;
        out[i] = std::isfinite(v) ? v : 0.0f;
      }
    } else {
      // Plug-ins without processReplacing produce silence.
      std::fill(out, out + blockFrames_, 0.0f);
    }
  }
  inProcess_ = false;
  return blocks;
}

void CPlugDriver::Close() {
  // A second Close returns at once. SetMains must run before effect_ is cleared, since it checks
  // effect_.
  if (!effect_) return;
  SetMains(false);
  Call(vst::kEffClose);
  effect_ = nullptr;
}

// The effect argument is ignored; the answers come from the driver in g_driver, and with none,
// most queries return 0.
intptr_t CPlugDriver::HostCallback(vst::Effect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
  CPlugDriver* d = g_driver;
  switch (opcode) {
    case vst::kHostVersion:
      return kHostVersion;
    case vst::kHostIdle:
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    case vst::kHostGetTime:
      // The pointer stays valid while the driver lives; it holds whatever UpdateTime wrote last.
      return d ? reinterpret_cast<intptr_t>(&d->time_) : 0;
    case vst::kHostGetSampleRate:
      // The rate is truncated to an integer, so 44100.5 is returned as 44100.
      return d ? static_cast<intptr_t>(d->sampleRate_) : 0;
    case vst::kHostGetBlockSize:
      return d ? d->blockFrames_ : 0;
    case vst::kHostGetCurrentProcessLevel:
      return d && d->inProcess_ ? vst::kProcessLevelRealtime : vst::kProcessLevelUser;
    case vst::kHostGetAutomationState:
      return vst::kAutomationOff;
    case vst::kHostGetVendorString:
      CopyName(ptr, kHostVendor);
      return ptr ? 1 : 0;
    case vst::kHostGetProductString:
      CopyName(ptr, kHostProduct);
      return ptr ? 1 : 0;
    case vst::kHostGetVendorVersion:
      return 1;
    case vst::kHostCanDo: {
      if (!ptr) return 0;
      const char* what = static_cast<const char*>(ptr);
      for (const char* yes : kHostCanDo) {
        // The comparison is bounded by kNameBytes in case the plug-in's string lacks a terminator.
        if (std::strncmp(what, yes, kNameBytes) == 0) return 1;
      }
      return 0;
    }
    case vst::kHostGetLanguage:
      return kJapanese;
    default:
      return 0;
  }
}

}  // namespace vmp::plughost
