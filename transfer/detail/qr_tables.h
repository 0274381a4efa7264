// The numbers ISO/IEC 18004 fixes for QR Code model 2, one row per version or level.
// Levels are indexed 0 L, 1 M, 2 Q, 3 H; versions 1..40 (index 0 unused).
#pragma once

#include <array>
#include <cstdint>

namespace vmp::qr {

inline constexpr int kMinVersion = 1;
inline constexpr int kMaxVersion = 40;

// Total codewords (data and error correction) of each version.
inline constexpr std::array<int16_t, 41> kTotalCodewords = {
    0,    26,   44,   70,   100,  134,  172,  196,  242,  292,  346,  404,  466,  532,
    581,  655,  733,  815,  901,  991,  1085, 1156, 1258, 1364, 1474, 1588, 1706, 1828,
    1921, 2051, 2185, 2323, 2465, 2611, 2761, 2876, 3034, 3196, 3362, 3532, 3706};

// Error-correction codewords per block, per level and version.
inline constexpr std::array<std::array<int8_t, 41>, 4> kEcCodewordsPerBlock = {{
    {0,  7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {0,  13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {0,  17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};

// Number of Reed-Solomon blocks, per level and version.
inline constexpr std::array<std::array<int8_t, 41>, 4> kBlockCount = {{
    {0,  1,  1,  1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8,  9,  9,  10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {0,  1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {0,  1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

// Row and column coordinates of the alignment-pattern centres (0 ends a list).
inline constexpr std::array<std::array<uint8_t, 7>, 41> kAlignmentPositions = {{
    {},
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
    {6, 26, 50, 74},
    {6, 30, 54, 78},
    {6, 30, 56, 82},
    {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94},
    {6, 26, 50, 74, 98},
    {6, 30, 54, 78, 102},
    {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114},
    {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126},
    {6, 26, 52, 78, 104, 130},
    {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142},
    {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154},
    {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166},
    {6, 30, 58, 86, 114, 142, 170},
}};

// Character-count indicator lengths per mode (numeric, alphanumeric, 8-bit, Kanji) and
// version group (1-9, 10-26, 27-40).
inline constexpr int kCountBits[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
// Mode indicators per mode.
inline constexpr uint32_t kModeIndicator[4] = {0x1, 0x2, 0x4, 0x8};
// Error-correction level bits of the format information (L 01, M 00, Q 11, H 10).
inline constexpr uint32_t kLevelFormatBits[4] = {1, 0, 3, 2};
// The format information's BCH (15,5) generator and mask; the version information's
// BCH (18,6) generator.
inline constexpr uint32_t kFormatGenerator = 0x537;
inline constexpr uint32_t kFormatMask = 0x5412;
inline constexpr uint32_t kVersionGenerator = 0x1F25;
// GF(256) primitive polynomial x^8 + x^4 + x^3 + x^2 + 1.
inline constexpr int kPrimitive = 0x11D;
// Pad codewords, alternately.
inline constexpr uint8_t kPadCodewords[2] = {236, 17};

inline constexpr int VersionGroup(int version) { return version <= 9 ? 0 : version <= 26 ? 1 : 2; }
inline constexpr int ModuleCount(int version) { return 4 * version + 17; }

// Function-module count of a version, from its patterns: the capacity check below ties
// the codeword table to the symbol geometry.
inline constexpr int DataModules(int version) {
  int n = ModuleCount(version);
  int result = n * n - 3 * 64 - 2 * (n - 16) - 31;  // finders+separators, timing, format+dark
  int count = 0;
  while (count < 7 && kAlignmentPositions[version][count] != 0) ++count;
  if (count > 0) result -= (count * count - 3) * 25 - 2 * (count - 2) * 5;
  if (version >= 7) result -= 36;
  return result;
}
inline constexpr bool TablesAgree() {
  for (int v = 1; v <= kMaxVersion; ++v) {
    if (DataModules(v) / 8 != kTotalCodewords[v]) return false;
    for (int l = 0; l < 4; ++l) {
      if (kTotalCodewords[v] - kEcCodewordsPerBlock[l][v] * kBlockCount[l][v] <= 0) return false;
    }
  }
  return true;
}
static_assert(TablesAgree(), "codeword counts agree with the symbol geometry");

// Data codewords of a version at a level.
inline constexpr int DataCodewords(int version, int level) {
  return kTotalCodewords[version] - kEcCodewordsPerBlock[level][version] * kBlockCount[level][version];
}

}  // namespace vmp::qr
