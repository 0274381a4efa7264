// The binary interface between a host and a VST 2 instrument plug-in, as far as this
// program uses it: the effect record a plug-in's entry point returns, the dispatcher
// operation codes, the event records handed over before each block and the host callback.
//
// A plug-in is a shared object whose entry point ("VSTPluginMain", older ones "main") takes
// the host callback and returns a pointer to its effect record. Everything after that goes
// through the record's function pointers. The layout below is the one plug-ins are built
// against on 64-bit Linux: 32-bit integers, pointer-sized integers where a pointer may be
// passed, natural alignment. The static_asserts pin the offsets a plug-in relies on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmp::vst {

struct Effect;

// The host callback: (effect, opcode, index, value, pointer, float option) -> result.
using HostCallback = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
using DispatcherProc = intptr_t (*)(Effect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt);
using ProcessProc = void (*)(Effect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(Effect* effect, double** inputs, double** outputs,
                                   int32_t frames);
using SetParameterProc = void (*)(Effect* effect, int32_t index, float value);
using GetParameterProc = float (*)(Effect* effect, int32_t index);
// The shared object's entry point.
using EntryProc = Effect* (*)(HostCallback host);

// 'VstP': the first field of every effect record.
inline constexpr int32_t kEffectMagic = 0x56737450;

// The effect record.
struct Effect {
  int32_t magic;
  DispatcherProc dispatcher;
  ProcessProc process;  // accumulating process of old plug-ins; unused by this host
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;  // the plug-in's own instance
  void* user;    // free for the host
  int32_t uniqueId;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  char future[56];
};
static_assert(offsetof(Effect, numPrograms) == 40);
static_assert(offsetof(Effect, flags) == 56);
static_assert(offsetof(Effect, object) == 96);
static_assert(offsetof(Effect, processReplacing) == 120);
static_assert(sizeof(Effect) == 192);

// Effect flags.
inline constexpr int32_t kFlagHasEditor = 1 << 0;
inline constexpr int32_t kFlagCanReplacing = 1 << 4;
inline constexpr int32_t kFlagProgramChunks = 1 << 5;
inline constexpr int32_t kFlagIsSynth = 1 << 8;
inline constexpr int32_t kFlagNoSoundInStop = 1 << 9;
inline constexpr int32_t kFlagCanDoubleReplacing = 1 << 12;

// Dispatcher operation codes (host to plug-in).
inline constexpr int32_t kEffOpen = 0;
inline constexpr int32_t kEffClose = 1;
inline constexpr int32_t kEffSetProgram = 2;
inline constexpr int32_t kEffGetProgram = 3;
inline constexpr int32_t kEffGetProgramName = 5;
inline constexpr int32_t kEffGetParamLabel = 6;
inline constexpr int32_t kEffGetParamDisplay = 7;
inline constexpr int32_t kEffGetParamName = 8;
inline constexpr int32_t kEffSetSampleRate = 10;
inline constexpr int32_t kEffSetBlockSize = 11;
inline constexpr int32_t kEffMainsChanged = 12;
inline constexpr int32_t kEffProcessEvents = 25;
inline constexpr int32_t kEffGetProgramNameIndexed = 29;
inline constexpr int32_t kEffGetPlugCategory = 35;
inline constexpr int32_t kEffGetEffectName = 45;
inline constexpr int32_t kEffGetVendorString = 47;
inline constexpr int32_t kEffGetProductString = 48;
inline constexpr int32_t kEffGetVendorVersion = 49;
inline constexpr int32_t kEffCanDo = 51;
inline constexpr int32_t kEffGetTailSize = 52;
inline constexpr int32_t kEffGetVstVersion = 58;
inline constexpr int32_t kEffStartProcess = 71;
inline constexpr int32_t kEffStopProcess = 72;

// Plug-in categories (the answer to kEffGetPlugCategory).
inline constexpr int32_t kCategoryUnknown = 0;
inline constexpr int32_t kCategoryEffect = 1;
inline constexpr int32_t kCategorySynth = 2;
inline constexpr int32_t kCategoryAnalysis = 3;
inline constexpr int32_t kCategoryMastering = 4;
inline constexpr int32_t kCategorySpatializer = 5;
inline constexpr int32_t kCategoryRoomFx = 6;
inline constexpr int32_t kCategorySurroundFx = 7;
inline constexpr int32_t kCategoryRestoration = 8;
inline constexpr int32_t kCategoryOfflineProcess = 9;
inline constexpr int32_t kCategoryShell = 10;
inline constexpr int32_t kCategoryGenerator = 11;

// Host callback operation codes (plug-in to host).
inline constexpr int32_t kHostAutomate = 0;
inline constexpr int32_t kHostVersion = 1;
inline constexpr int32_t kHostCurrentId = 2;
inline constexpr int32_t kHostIdle = 3;
inline constexpr int32_t kHostGetTime = 7;
inline constexpr int32_t kHostProcessEvents = 8;
inline constexpr int32_t kHostIoChanged = 13;
inline constexpr int32_t kHostSizeWindow = 15;
inline constexpr int32_t kHostGetSampleRate = 16;
inline constexpr int32_t kHostGetBlockSize = 17;
inline constexpr int32_t kHostGetInputLatency = 18;
inline constexpr int32_t kHostGetOutputLatency = 19;
inline constexpr int32_t kHostGetCurrentProcessLevel = 23;
inline constexpr int32_t kHostGetAutomationState = 24;
inline constexpr int32_t kHostGetVendorString = 32;
inline constexpr int32_t kHostGetProductString = 33;
inline constexpr int32_t kHostGetVendorVersion = 34;
inline constexpr int32_t kHostCanDo = 37;
inline constexpr int32_t kHostGetLanguage = 38;
inline constexpr int32_t kHostUpdateDisplay = 42;
inline constexpr int32_t kHostBeginEdit = 43;
inline constexpr int32_t kHostEndEdit = 44;

// Answers to kHostGetCurrentProcessLevel: where the plug-in is being called from.
inline constexpr int32_t kProcessLevelUser = 1;      // the host's own (control) thread
inline constexpr int32_t kProcessLevelRealtime = 2;  // the audio thread
// Answers to kHostGetAutomationState.
inline constexpr int32_t kAutomationOff = 1;

// The transport as kHostGetTime returns it: positions in samples and quarter notes, tempo
// and meter; `flags` says which fields hold values.
struct TimeInfo {
  double samplePos;      // frames since the start of the song
  double sampleRate;
  double nanoSeconds;    // system time of the block
  double ppqPos;         // quarter notes since the start
  double tempo;          // beats per minute
  double barStartPos;    // ppqPos of the bar that holds ppqPos
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};
static_assert(sizeof(TimeInfo) == 88);
static_assert(offsetof(TimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(TimeInfo, flags) == 84);

inline constexpr int32_t kTransportChanged = 1 << 0;
inline constexpr int32_t kTransportPlaying = 1 << 1;
inline constexpr int32_t kNanosValid = 1 << 8;
inline constexpr int32_t kPpqPosValid = 1 << 9;
inline constexpr int32_t kTempoValid = 1 << 10;
inline constexpr int32_t kBarsValid = 1 << 11;
inline constexpr int32_t kTimeSigValid = 1 << 13;

// Longest name texts the plug-in may write for the name queries, with the terminator.
inline constexpr int kMaxNameBytes = 64;

// Event types.
inline constexpr int32_t kMidiType = 1;

// The common head of every event.
struct Event {
  int32_t type;
  int32_t byteSize;     // the record's size as this host fills it (32 for MIDI)
  int32_t deltaFrames;  // frames from the start of the block
  int32_t flags;
  char data[16];
};

// A short MIDI message.
struct MidiEvent {
  int32_t type;  // kMidiType
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  uint8_t midiData[4];  // status, data 1, data 2, 0
  int8_t detune;
  uint8_t noteOffVelocity;
  uint8_t reserved1;
  uint8_t reserved2;
};
static_assert(sizeof(MidiEvent) == 32);
static_assert(sizeof(Event) == 32);

// The list handed over with kEffProcessEvents: a count and that many event pointers. The
// record is declared with room for two pointers; senders allocate room for as many as they
// pass, and Events<N> does that here.
struct EventsHead {
  int32_t numEvents;
  intptr_t reserved;
  Event* events[2];
};
template <int N>
struct Events {
  int32_t numEvents = 0;
  intptr_t reserved = 0;
  Event* events[N] = {};
  EventsHead* Head() { return reinterpret_cast<EventsHead*>(this); }
};
static_assert(offsetof(EventsHead, events) == 16);
static_assert(offsetof(Events<1024>, events) == 16);

}  // namespace vmp::vst
