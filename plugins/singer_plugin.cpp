// The stand-in singer as a VST 2 instrument: one sung line, decoded from the control changes
// the singing sequence sends, rendered at the host's sample rate into two equal outputs.
//
// Events of a block are kept in a fixed list until processReplacing, which renders up to
// each event's frame, applies it and goes on; nothing allocates after effOpen.
#include <algorithm>
#include <cstring>
#include <new>

#include "plugins/singer_synth.h"
#include "voice/vst_abi.h"

namespace {

namespace vst = vmp::vst;
using vmp::singer::CSingerSynth;

constexpr int kMaxPending = 4096;
constexpr int kOutputs = 2;
constexpr int32_t kUniqueId = 0x566D5367;  // 'VmSg'

struct PendingEvent {
  int32_t frame;
  uint8_t status, data1, data2;
};

struct Singer {
  vst::Effect effect{};
  CSingerSynth synth;
  PendingEvent pending[kMaxPending];
  int pendingCount = 0;
  float volume = 0.8f;  // parameter 0
  bool on = true;
};

Singer* Self(vst::Effect* e) { return static_cast<Singer*>(e->object); }

void CopyText(void* ptr, const char* text) {
  if (!ptr) return;
  std::strncpy(static_cast<char*>(ptr), text, vst::kMaxNameBytes - 1);
  static_cast<char*>(ptr)[vst::kMaxNameBytes - 1] = '\0';
}

void Apply(Singer* s, const PendingEvent& e) {
  const int type = e.status & 0xF0;
  if (type == 0xB0) s->synth.ControlChange(e.data1, e.data2);
}

intptr_t Dispatcher(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  Singer* s = Self(e);
  switch (opcode) {
    case vst::kEffOpen:
      return 0;
    case vst::kEffClose:
      delete s;
      return 0;
    case vst::kEffSetSampleRate:
      s->synth.SetSampleRate(opt);
      return 0;
    case vst::kEffSetBlockSize:
      return 0;  // any block length works: nothing is sized by it
    case vst::kEffMainsChanged:
      s->on = value != 0;
      if (!s->on) {
        s->synth.Reset();
        s->pendingCount = 0;
      }
      return 0;
    case vst::kEffSetProgram:
    case vst::kEffGetProgram:
      return 0;
    case vst::kEffGetProgramName:
      CopyText(ptr, "Default");
      return 1;
    case vst::kEffGetProgramNameIndexed:
      if (index != 0) return 0;
      CopyText(ptr, "Default");
      return 1;
    case vst::kEffGetPlugCategory:
      return vst::kCategorySynth;
    case vst::kEffGetParamName:
      CopyText(ptr, index == 0 ? "Volume" : "");
      return 1;
    case vst::kEffProcessEvents: {
      const auto* list = static_cast<const vst::EventsHead*>(ptr);
      if (!list) return 0;
      for (int i = 0; i < list->numEvents; ++i) {
        const vst::Event* ev = list->events[i];
        if (!ev || ev->type != vst::kMidiType || s->pendingCount >= kMaxPending) continue;
        const auto* m = reinterpret_cast<const vst::MidiEvent*>(ev);
        s->pending[s->pendingCount++] = {std::max(0, m->deltaFrames), m->midiData[0], m->midiData[1], m->midiData[2]};
      }
      // Kept in frame order; equal frames keep their order of arrival. The host sends them
      // in order already, so an insertion sort does no work and needs no memory.
      for (int i = 1; i < s->pendingCount; ++i) {
        const PendingEvent moving = s->pending[i];
        int j = i;
        for (; j > 0 && s->pending[j - 1].frame > moving.frame; --j) s->pending[j] = s->pending[j - 1];
        s->pending[j] = moving;
      }
      return 1;
    }
    case vst::kEffGetEffectName:
      CopyText(ptr, "Velmorant Singer");
      return 1;
    case vst::kEffGetVendorString:
      CopyText(ptr, "VelmorantPlayer");
      return 1;
    case vst::kEffGetProductString:
      CopyText(ptr, "Velmorant Singer (stand-in singing voice)");
      return 1;
    case vst::kEffGetVendorVersion:
      return 1;
    case vst::kEffCanDo: {
      if (!ptr) return 0;
      const char* what = static_cast<const char*>(ptr);
      return std::strcmp(what, "receiveVstEvents") == 0 || std::strcmp(what, "receiveVstMidiEvent") == 0 ? 1 : -1;
    }
    case vst::kEffGetVstVersion:
      return 2400;
    default:
      return 0;
  }
}

void SetParameter(vst::Effect* e, int32_t index, float value) {
  if (index == 0) Self(e)->volume = std::clamp(value, 0.0f, 1.0f);
}

float GetParameter(vst::Effect* e, int32_t index) { return index == 0 ? Self(e)->volume : 0.0f; }

void ProcessReplacing(vst::Effect* e, float** /*inputs*/, float** outputs, int32_t frames) {
  Singer* s = Self(e);
  float* out = outputs[0];
  int done = 0, next = 0;
  while (done < frames) {
    while (next < s->pendingCount && s->pending[next].frame <= done) Apply(s, s->pending[next++]);
    const int until = next < s->pendingCount ? std::min<int>(s->pending[next].frame, frames) : frames;
    s->synth.Render(out + done, until - done);
    done = until;
  }
  while (next < s->pendingCount) Apply(s, s->pending[next++]);  // frames past the block's end
  s->pendingCount = 0;
  const float gain = s->on ? s->volume / 0.8f : 0.0f;
  for (int i = 0; i < frames; ++i) out[i] *= gain;
  for (int o = 1; o < kOutputs; ++o) std::memcpy(outputs[o], out, sizeof(float) * size_t(frames));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) vst::Effect* VSTPluginMain(vst::HostCallback) {
  auto* s = new (std::nothrow) Singer();
  if (!s) return nullptr;
  vst::Effect& e = s->effect;
  e.magic = vst::kEffectMagic;
  e.dispatcher = Dispatcher;
  e.setParameter = SetParameter;
  e.getParameter = GetParameter;
  e.processReplacing = ProcessReplacing;
  e.numPrograms = 1;
  e.numParams = 1;
  e.numInputs = 0;
  e.numOutputs = kOutputs;
  e.flags = vst::kFlagCanReplacing | vst::kFlagIsSynth;
  e.uniqueId = kUniqueId;
  e.version = 1;
  e.object = s;
  return &e;
}
