// A riff: a one-bar motif of note lengths (in steps) and tone codes that repeats. Stored in
// the style's 96-byte riff area as up to 32 entries of three bytes (length, first tone,
// second tone; tone byte 255 = none); an entry of length 0 ends the riff.
#pragma once

#include <array>
#include <cstdint>

#include "common/random.h"
#include "styles/style_params.h"

namespace vmp {

inline constexpr int kRiffMaxEntries = kRiffBytes / 3;  // 32
inline constexpr int kNoTone = -1;
inline constexpr int kHighestToneCode = 11;

struct CRiffEntry {
  int lengthSteps = 0;
  int firstTone = kNoTone;   // tone code 0..11, kNoTone = rest
  int secondTone = kNoTone;  // tone code 0..11, kNoTone = none
};

struct CRiff {
  std::array<CRiffEntry, kRiffMaxEntries> entries{};
  int count = 0;  // entries before the end marker

  // Writes the entries and, when there is room, an end entry; the rest is zero.
  void StoreInto(uint8_t (&bytes)[kRiffBytes]) const;
  // Reads up to the end entry or the 32nd entry. Tone bytes outside 0..11 read as none.
  static CRiff LoadFrom(const uint8_t (&bytes)[kRiffBytes]);
  int TotalSteps() const;
};

// The two forms of the generator: the one of the pattern parts (and the catalogue's random
// riffs), and the plainer one the riff bass draws with.
enum class RiffForm { Pattern, Bass };

// Steps of one bar: 4/4 32, 3/4 24, 7/8 28; with triplet feel 4/4 24 and 3/4 18.
int RiffBarSteps(int32_t meter, int32_t subdivision);

// Draws a one-bar riff for the style's meter and subdivision; its lengths add up to
// exactly the bar length. Every draw goes through RandomBetween on `generator`.
CRiff GenerateRiff(const CStyleParams& style, RandomGenerator& generator,
                   RiffForm form = RiffForm::Pattern);

}  // namespace vmp
