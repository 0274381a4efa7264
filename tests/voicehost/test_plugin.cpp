// A VST 2 instrument for the host's tests. It runs in the host's plug-in process, so it tells
// the tests what it received through a log file: one line per call, written at once (a
// crash loses nothing). Two outputs hold a level set by parameter 0, or a ramp that counts
// the frames it has rendered. Built in variants that fail the host's checks, and on request
// it crashes, aborts or hangs.
//
// Environment (inherited from the test through the host process):
//   VMP_TEST_PLUGIN_LOG     the log file (appended to)
//   VMP_TEST_PLUGIN_SIGNAL  "ramp": frame f sounds as the 16-bit value f x 37 (RampSample)
//   VMP_TEST_PLUGIN_FAULT   "abort@open", "segv@open", "hang@open", or the same "@process:N"
//                           (in the N-th block from 0); "exit@process:N" ends with code 3
//   VMP_TEST_PLUGIN_DELAY   the latency it declares (initialDelay), in frames
//
// Log lines: "host <name>=<answer> ..." (the host callback's answers, asked at effOpen),
// "open", "rate R", "block N", "mains 0|1", "start", "stop", "program N",
// "param I V", "event B DELTA S D1 D2" (B: blocks processed before it arrived),
// "process B FRAMES SAMPLEPOS TIMEFLAGS TEMPO" and "close".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "voice/vst_abi.h"

namespace vst = vmp::vst;

namespace {

struct State {
  vst::Effect effect{};
  vst::HostCallback host = nullptr;
  int log = -1;
  int blocks = 0;
  float level = 0.0f;
  bool ramp = false;
  long long frames = 0;
  std::string fault;  // "abort", "segv", "hang", "exit"
  std::string where;  // "open", "process"
  int faultBlock = 0;
};

State* Self(vst::Effect* e) { return static_cast<State*>(e->object); }

void Log(State* s, const char* format, ...) {
  if (s->log < 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n <= 0) return;
  const size_t length = std::min<size_t>(size_t(n), sizeof line - 2);
  line[length] = '\n';
  (void)!write(s->log, line, length + 1);
}

void Fail(State* s) {
  Log(s, "fault %s@%s", s->fault.c_str(), s->where.c_str());
  if (s->fault == "abort") std::abort();
  if (s->fault == "segv") std::raise(SIGSEGV);
  if (s->fault == "exit") std::_Exit(3);
  if (s->fault == "hang") {
    static std::atomic<unsigned long> spin{0};
    for (;;) spin.fetch_add(1, std::memory_order_relaxed);
  }
}

intptr_t Ask(State* s, int32_t opcode, const char* text = nullptr) {
  return s->host(&s->effect, opcode, 0, 0, const_cast<char*>(text), 0);
}

intptr_t Dispatcher(vst::Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  State* s = Self(e);
  switch (opcode) {
    case vst::kEffOpen: {
      Log(s, "host version=%ld language=%ld rate=%ld block=%ld sendVstEvents=%ld sendVstMidiEvent=%ld "
             "supplyIdle=%ld sendVstTimeInfo=%ld startStopProcess=%ld receiveVstTimeInfo=%ld opcode99=%ld",
          long(Ask(s, vst::kHostVersion)), long(Ask(s, vst::kHostGetLanguage)), long(Ask(s, vst::kHostGetSampleRate)),
          long(Ask(s, vst::kHostGetBlockSize)), long(Ask(s, vst::kHostCanDo, "sendVstEvents")),
          long(Ask(s, vst::kHostCanDo, "sendVstMidiEvent")), long(Ask(s, vst::kHostCanDo, "supplyIdle")),
          long(Ask(s, vst::kHostCanDo, "sendVstTimeInfo")), long(Ask(s, vst::kHostCanDo, "startStopProcess")),
          long(Ask(s, vst::kHostCanDo, "receiveVstTimeInfo")), long(Ask(s, 99)));
      Log(s, "open");
      if (s->where == "open") Fail(s);
      return 0;
    }
    case vst::kEffClose:
      Log(s, "close");
      if (s->log >= 0) close(s->log);
      delete s;
      return 0;
    case vst::kEffSetSampleRate:
      Log(s, "rate %.0f", double(opt));
      return 0;
    case vst::kEffSetBlockSize:
      Log(s, "block %ld", long(value));
      return 0;
    case vst::kEffMainsChanged:
      Log(s, "mains %ld", long(value));
      return 0;
    case vst::kEffStartProcess:
      Log(s, "start");
      return 0;
    case vst::kEffStopProcess:
      Log(s, "stop");
      return 0;
    case vst::kEffSetProgram:
      Log(s, "program %ld", long(value));
      return 0;
    case vst::kEffGetPlugCategory:
      return vst::kCategorySynth;
    case vst::kEffCanDo:
      return ptr && std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : -1;
    case vst::kEffProcessEvents: {
      const auto* list = static_cast<const vst::EventsHead*>(ptr);
      for (int i = 0; list && i < list->numEvents; ++i) {
        const vst::Event* ev = list->events[i];
        if (ev->type != vst::kMidiType) continue;
        const auto* m = reinterpret_cast<const vst::MidiEvent*>(ev);
        Log(s, "event %d %d %d %d %d", s->blocks, m->deltaFrames, m->midiData[0], m->midiData[1], m->midiData[2]);
      }
      return 1;
    }
    case vst::kEffGetEffectName:
      if (ptr) std::strcpy(static_cast<char*>(ptr), "Recorder");
      return 1;
    case vst::kEffGetParamName:
      if (ptr) std::snprintf(static_cast<char*>(ptr), 8, "Level%d", index);
      return 1;
    default:
      return 0;
  }
}

void SetParameter(vst::Effect* e, int32_t index, float value) {
  if (index != 0) return;
  Self(e)->level = (value - 0.5f) * 4.0f;
  Log(Self(e), "param %d %.3f", index, double(value));
}

float GetParameter(vst::Effect* e, int32_t index) { return index == 0 ? Self(e)->level / 4.0f + 0.5f : 0.0f; }

// Frame f of the ramp: the 16-bit value f x 37 (so f can be read back from any sample, and
// a block from a turn of the ring ago differs), placed half-way between two integers so that
// the host's conversion to 16 bits (x 32767, truncated) gives exactly that value.
float RampSample(long long frame) {
  int value = static_cast<int16_t>(static_cast<uint16_t>(frame * 37));
  value = std::max(value, -32767);
  return static_cast<float>((value + (value >= 0 ? 0.5 : -0.5)) / 32767.0);
}

void ProcessReplacing(vst::Effect* e, float**, float** outputs, int32_t frames) {
  State* s = Self(e);
  if (s->where == "process" && s->blocks == s->faultBlock) Fail(s);
  const auto* time = reinterpret_cast<const vst::TimeInfo*>(s->host(e, vst::kHostGetTime, 0, 0, nullptr, 0));
  Log(s, "process %d %d %.0f %d %.1f", s->blocks, frames, time ? time->samplePos : -1.0, time ? time->flags : -1,
      time ? time->tempo : -1.0);
  for (int o = 0; o < s->effect.numOutputs; ++o) {
    for (int i = 0; i < frames; ++i) {
      outputs[o][i] = s->ramp ? RampSample(s->frames + i) : s->level;
    }
  }
  s->frames += frames;
  ++s->blocks;
}

[[maybe_unused]] vst::Effect* Create(vst::HostCallback host) {
  // A record with a wrong magic is never closed by the host: keep it static.
  static State rejected;
  auto* s = TEST_PLUGIN_VARIANT == 3 ? &rejected : new (std::nothrow) State();
  if (!s) return nullptr;
  s->host = host;
  if (const char* path = std::getenv("VMP_TEST_PLUGIN_LOG")) {
    s->log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (const char* signal = std::getenv("VMP_TEST_PLUGIN_SIGNAL")) s->ramp = std::strcmp(signal, "ramp") == 0;
  if (const char* fault = std::getenv("VMP_TEST_PLUGIN_FAULT")) {
    const std::string text = fault;
    const size_t at = text.find('@');
    if (at != std::string::npos) {
      s->fault = text.substr(0, at);
      s->where = text.substr(at + 1);
      const size_t colon = s->where.find(':');
      if (colon != std::string::npos) {
        s->faultBlock = std::atoi(s->where.c_str() + colon + 1);
        s->where.resize(colon);
      }
    }
  }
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
  if (const char* delay = std::getenv("VMP_TEST_PLUGIN_DELAY")) e.initialDelay = std::atoi(delay);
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
