// The rows of the style table: one row per style with its main values and description, and
// the presets the rows name. Names and descriptions are written in UTF-8 here; the records
// hold them as Shift-JIS.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "styles/style_params.h"

namespace vmp::detail {

// Knowledge-base file set: "PATTERN.DB"/"RESOLUT.DB", the "DB2" pair or the "DBB" pair.
enum class Files { DB, DB2, DBB };
enum class Feel { Straight, Triplet };

// Mix of the parts (volume, chorus, reverb, pan per channel), by the kind of ensemble.
enum class Mix { Band, Acoustic, Jazz, Orchestra, Piano, Ethnic, Healing, Techno };

// Channels whose programs a row lists, in this order.
inline constexpr int kRowChannels[8] = {1, 2, 3, 4, 5, 7, 9, 15};

struct StyleRow {
  int genre;
  int slot;
  const char* nameJa;
  const char* nameEn;
  int32_t tempoMicros;
  Meter meter;
  KeyMode mode;
  Files files;
  std::array<int32_t, 8> programs;  // channels 1, 2, 3, 4, 5, 7, 9, 15
  std::array<int32_t, 3> types;     // pattern type of channels 3 and 7, bass type
  int32_t drums;
  Feel feel;
  int32_t bars;
  int32_t kbVariant;
  Mix mix;
  std::array<int32_t, kGenerationEntries> generation;  // channel 1's generation values
  const char* description;
  void (*extra)(CStyleParams&);  // the style's remaining values, or nullptr
};

std::span<const StyleRow> StyleRows();

// Stored tempo of a BPM: 60000 / bpm * 1000, integer division.
constexpr int32_t Bpm(int bpm) { return 60000 / bpm * 1000; }

}  // namespace vmp::detail
