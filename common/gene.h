// The general-services error table (module tag GENE, code base 0x01000000).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/message_sink.h"

namespace vmp {

namespace gene {
inline constexpr uint32_t kOutOfMemory = 0x01000002;       // ends the program
inline constexpr uint32_t kPerformance = 0x01000004;
inline constexpr uint32_t kCannotOpen = 0x01000007;        // ends the program
inline constexpr uint32_t kDataTooLarge = 0x0100000A;
inline constexpr uint32_t kWrongParameter = 0x0100000B;
inline constexpr uint32_t kFileSize = 0x0100000D;
inline constexpr uint32_t kTimeSignature = 0x0100000E;
inline constexpr uint32_t kBpmConversion = 0x01000012;
inline constexpr uint32_t kTempoConversion = 0x01000013;
}  // namespace gene

const ModuleTable& GeneTable();

// Shows "GENE%08X %s" (or "GENE%08X %s [%s]" with a detail such as a path). Codes
// 0x01000002 and 0x01000007 then ask the sink to end the program.
void ReportGene(uint32_t code, std::string_view detail = {});

}  // namespace vmp
