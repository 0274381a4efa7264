// The arrangement engine's error reporter (module tag ZOAC, codes 0xff010000 + n). It shows
// "ZOAC%08X %s" on the message sink, pauses, and returns; it never ends the program. The
// knowledge-base loading and the engine's passes share it.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/message_sink.h"

namespace vmp {

namespace zoac {
inline constexpr uint32_t kDrumPattern = 0xff010001;
inline constexpr uint32_t kDrumSound = 0xff010002;
inline constexpr uint32_t kEditInit = 0xff010010;
inline constexpr uint32_t kRootNote = 0xff010022;
inline constexpr uint32_t kThird = 0xff010023;
inline constexpr uint32_t kFifth = 0xff010024;
inline constexpr uint32_t kSeventh = 0xff010025;
inline constexpr uint32_t kAccompanimentPattern = 0xff010027;
inline constexpr uint32_t kTrackInformation = 0xff010028;
inline constexpr uint32_t kMelodyNoteLength = 0xff010029;
inline constexpr uint32_t kPatternFile = 0xff010035;
inline constexpr uint32_t kCadenceFile = 0xff010036;
inline constexpr uint32_t kCadenceTimeChartFile = 0xff010037;
inline constexpr uint32_t kTimeChartFile = 0xff010038;
inline constexpr uint32_t kSevenEight = 0xff01003c;
inline constexpr uint32_t kMelodyPoints = 0xff01006f;
inline constexpr uint32_t kMeter = 0xff010133;
inline constexpr uint32_t kNoteMemory = 0xff010134;
inline constexpr uint32_t kInstrument = 0xff010156;
inline constexpr uint32_t kDataCheck = 0xff0101aa;
inline constexpr uint32_t kMelodyGeneration = 0xff0101ab;
inline constexpr uint32_t kAlgorithm = 0xff0101b2;
inline constexpr uint32_t kMelodyDataType = 0xff0101b4;
inline constexpr uint32_t kChordProgression = 0xff0101c6;
inline constexpr uint32_t kOrnament = 0xff0101ce;
inline constexpr uint32_t kBassRiff = 0xff0101cf;
inline constexpr uint32_t kDrumSections = 0xff0101d0;
inline constexpr uint32_t kMeterDivision = 0xff0101d4;
inline constexpr uint32_t kNoteTiming = 0xff0101dc;
inline constexpr uint32_t kPitchBend = 0xff0101dd;
}  // namespace zoac

const ModuleTable& ZoacTable();

// Shows "ZOAC%08X %s" (an unknown code shows the undefined-error text), waits the report
// pause and returns 0. Any thread; the engine calls it from the arrangement thread.
int ReportEngineError(uint32_t code);

// The pause after each report; 500 ms unless changed (tests set 0).
void SetEngineReportPause(std::chrono::milliseconds pause);
std::chrono::milliseconds EngineReportPause();

}  // namespace vmp
