// A VST 2 instrument for the host's tests: two outputs that hold a settable level, and a
// record of every event and call it receives. Built in variants that fail the host's checks.
#include <cstring>
#include <new>

#include "tests/voicehost/test_plugin.h"

using vmp::test::TestPluginState;
namespace vst = vmp::vst;

// Plug-ins closed so far (the state goes with the close).
extern "C" {
__attribute__((visibility("default"))) int g_testPluginClosed = 0;
}

namespace {

TestPluginState* State(vst::Effect* e) { return static_cast<TestPluginState*>(e->object); }

intptr_t Dispatcher(vst::Effect* e, int32_t opcode, int32_t, intptr_t value, void* ptr, float opt) {
  TestPluginState* s = State(e);
  switch (opcode) {
    case vst::kEffOpen: {
      ++s->opened;
      s->hostVersion = s->host(e, vst::kHostVersion, 0, 0, nullptr, 0);
      s->hostLanguage = s->host(e, vst::kHostGetLanguage, 0, 0, nullptr, 0);
      s->canSendEvents = s->host(e, vst::kHostCanDo, 0, 0, const_cast<char*>("sendVstEvents"), 0);
      s->canSendMidi = s->host(e, vst::kHostCanDo, 0, 0, const_cast<char*>("sendVstMidiEvent"), 0);
      s->canSupplyIdle = s->host(e, vst::kHostCanDo, 0, 0, const_cast<char*>("supplyIdle"), 0);
      s->canOther = s->host(e, vst::kHostCanDo, 0, 0, const_cast<char*>("receiveVstTimeInfo"), 0);
      s->otherOpcode = s->host(e, 7, 0, 0, nullptr, 0);
      return 0;
    }
    case vst::kEffClose:
      ++g_testPluginClosed;
      delete s;
      return 0;
    case vst::kEffSetSampleRate:
      s->sampleRate = opt;
      return 0;
    case vst::kEffSetBlockSize:
      s->blockSize = value;
      return 0;
    case vst::kEffMainsChanged:
      s->mains = value;
      return 0;
    case vst::kEffSetProgram:
      s->program = value;
      return 0;
    case vst::kEffGetProgram:
      return s->program;
    case vst::kEffProcessEvents: {
      const auto* list = static_cast<const vst::EventsHead*>(ptr);
      for (int i = 0; i < list->numEvents; ++i) {
        const vst::Event* ev = list->events[i];
        if (ev->type != vst::kMidiType || s->recordCount >= TestPluginState::kMaxRecords) continue;
        const auto* m = reinterpret_cast<const vst::MidiEvent*>(ev);
        auto& r = s->records[s->recordCount++];
        r.block = s->blocks;
        r.deltaFrames = m->deltaFrames;
        std::memcpy(r.data, m->midiData, 3);
      }
      return 1;
    }
    case vst::kEffGetEffectName:
      std::strcpy(static_cast<char*>(ptr), "Recorder");
      return 1;
    default:
      return 0;
  }
}

void SetParameter(vst::Effect* e, int32_t index, float value) {
  if (index == 0) State(e)->level = (value - 0.5f) * 4.0f;
}

float GetParameter(vst::Effect* e, int32_t index) {
  return index == 0 ? State(e)->level / 4.0f + 0.5f : 0.0f;
}

void ProcessReplacing(vst::Effect* e, float**, float** outputs, int32_t frames) {
  TestPluginState* s = State(e);
  for (int o = 0; o < s->effect.numOutputs; ++o) {
    for (int i = 0; i < frames; ++i) outputs[o][i] = s->level;
  }
  s->lastFrames = frames;
  ++s->blocks;
}

[[maybe_unused]] vst::Effect* Create(vst::HostCallback host) {
  // A record with a wrong magic is never closed by the host: keep it static.
  static TestPluginState rejected;
  auto* s = TEST_PLUGIN_VARIANT == 3 ? &rejected : new (std::nothrow) TestPluginState();
  if (!s) return nullptr;
  s->host = host;
  vst::Effect& e = s->effect;
  e.magic = TEST_PLUGIN_VARIANT == 3 ? 0x12345678 : vst::kEffectMagic;
  e.dispatcher = Dispatcher;
  e.setParameter = SetParameter;
  e.getParameter = GetParameter;
  e.processReplacing = ProcessReplacing;
  e.numPrograms = 2;
  e.numParams = 1;
  e.numInputs = 0;
  e.numOutputs = 2;
  e.flags = vst::kFlagCanReplacing | vst::kFlagIsSynth;
  e.uniqueId = 0x52656331;
  e.version = 1;
  e.object = s;
  return &e;
}

}  // namespace

// Variants: 0 a working plug-in; 1 no entry point; 2 an entry that returns null; 3 a wrong
// magic; 4 a working plug-in whose entry point has the old name "main".
#if TEST_PLUGIN_VARIANT == 0 || TEST_PLUGIN_VARIANT == 3
extern "C" __attribute__((visibility("default"))) vst::Effect* VSTPluginMain(vst::HostCallback host) {
  return Create(host);
}
#elif TEST_PLUGIN_VARIANT == 2
extern "C" __attribute__((visibility("default"))) vst::Effect* VSTPluginMain(vst::HostCallback) {
  return nullptr;
}
#elif TEST_PLUGIN_VARIANT == 4
extern "C" __attribute__((visibility("default"))) vst::Effect* OldEntry(vst::HostCallback host) __asm__("main");
extern "C" vst::Effect* OldEntry(vst::HostCallback host) { return Create(host); }
#else
extern "C" __attribute__((visibility("default"))) int NotAnEntry() { return 0; }
#endif
