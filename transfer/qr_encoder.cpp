// The encoder's passes, in the order Encode runs them. While the matrix is built every
// cell holds flags: bit 5 a function module, bit 4 its colour, bit 1 a data bit; the last
// pass applies the mask and reduces every cell to 1 (dark) or 0 (light).
#include "transfer/qr_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "transfer/detail/qr_tables.h"

namespace vmp {
namespace {

using namespace qr;

constexpr uint8_t kFunction = 0x20;
constexpr uint8_t kFunctionDark = 0x10;
constexpr uint8_t kDataBit = 0x02;

// ---- GF(256) and the generator polynomials ---------------------------------------------

struct Galois {
  uint8_t exp[512] = {};
  uint8_t log[256] = {};
  // log of the coefficients of the generator of each degree, highest power first, without
  // the leading 1.
  uint8_t generatorLog[31][30] = {};
};

constexpr Galois MakeGalois() {
  Galois g;
  int x = 1;
  for (int i = 0; i < 255; ++i) {
    g.exp[i] = static_cast<uint8_t>(x);
    g.log[x] = static_cast<uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= kPrimitive;
  }
  for (int i = 255; i < 512; ++i) g.exp[i] = g.exp[i - 255];
  auto mul = [&g](int a, int b) -> int {
    return (a == 0 || b == 0) ? 0 : g.exp[g.log[a] + g.log[b]];
  };
  for (int degree = 1; degree <= 30; ++degree) {
    // (x - a^0)(x - a^1)...(x - a^(degree-1)), coefficients highest first, leading 1 dropped.
    int coef[30] = {};
    coef[degree - 1] = 1;
    int root = 1;
    for (int i = 0; i < degree; ++i) {
      for (int j = 0; j < degree; ++j) {
        coef[j] = mul(coef[j], root);
        if (j + 1 < degree) coef[j] ^= coef[j + 1];
      }
      root = mul(root, 2);
    }
    for (int j = 0; j < degree; ++j) g.generatorLog[degree][j] = g.log[coef[j]];
  }
  return g;
}

constexpr Galois kGalois = MakeGalois();

// ---- Format and version information ----------------------------------------------------

constexpr std::array<uint16_t, 32> MakeFormatBits() {
  std::array<uint16_t, 32> table{};
  for (int level = 0; level < 4; ++level) {
    for (int m = 0; m < 8; ++m) {
      uint32_t data = (kLevelFormatBits[level] << 3) | static_cast<uint32_t>(m);
      uint32_t rem = data;
      for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * kFormatGenerator);
      table[level * 8 + m] = static_cast<uint16_t>(((data << 10) | (rem & 0x3FF)) ^ kFormatMask);
    }
  }
  return table;
}
constexpr std::array<uint16_t, 32> kFormatBits = MakeFormatBits();

constexpr std::array<uint32_t, 41> MakeVersionBits() {
  std::array<uint32_t, 41> table{};
  for (uint32_t v = 7; v <= kMaxVersion; ++v) {
    uint32_t rem = v;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * kVersionGenerator);
    table[v] = (v << 12) | (rem & 0xFFF);
  }
  return table;
}
constexpr std::array<uint32_t, 41> kVersionBits = MakeVersionBits();
static_assert(kVersionBits[7] == 0x07C94, "version information of version 7");
static_assert(kFormatBits[1 * 8 + 5] == 0x40CE, "format information of level M mask 5");

// ---- Mask patterns -----------------------------------------------------------------------

bool MaskDark(int m, int x, int y) {  // x column j, y row i
  switch (m) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return (x * y) % 2 + (x * y) % 3 == 0;
    case 6: return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default: return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
  }
}

// Mask m's pattern as bit m of each cell, [x][y].
struct MaskTable {
  uint8_t bits[CQrEncoder::kMaxModules][CQrEncoder::kMaxModules];
  MaskTable() {
    for (int x = 0; x < CQrEncoder::kMaxModules; ++x)
      for (int y = 0; y < CQrEncoder::kMaxModules; ++y) {
        uint8_t b = 0;
        for (int m = 0; m < 8; ++m) b |= static_cast<uint8_t>(MaskDark(m, x, y) << m);
        bits[x][y] = b;
      }
  }
};
const MaskTable& Masks() {
  static const MaskTable table;
  return table;
}

// ---- Character classes and bit costs ---------------------------------------------------

constexpr int8_t kAlphanumericValue[128] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 00
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 10
    36, -1, -1, -1, 37, 38, -1, -1, -1, -1, 39, 40, -1, 41, 42, 43,  // space $ % * + - . /
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  44, -1, -1, -1, -1, -1,  // 0-9 :
    -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,  // A-O
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, -1, -1, -1, -1, -1,  // P-Z
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

bool IsKanji(uint8_t lead, uint8_t trail) {
  if (trail < 0x40) return false;
  if (lead >= 0x81 && lead <= 0x9E) return true;
  if (lead == 0x9F) return trail <= 0xFC;
  if (lead >= 0xE0 && lead <= 0xEA) return true;
  if (lead == 0xEB) return trail <= 0xBF;
  return false;
}

// Class of the character at text[i] and its width in bytes.
int ClassAt(const uint8_t* text, int i, int length, int& width) {
  width = 1;
  const uint8_t c = text[i];
  if (i + 1 < length && IsKanji(c, text[i + 1])) {
    width = 2;
    return CQrEncoder::kKanji;
  }
  if (c >= '0' && c <= '9') return CQrEncoder::kNumeric;
  if (c < 128 && kAlphanumericValue[c] >= 0) return CQrEncoder::kAlphanumeric;
  return CQrEncoder::kByte;
}

int DataBits(int mode, int count) {
  switch (mode) {
    case CQrEncoder::kNumeric: return 10 * (count / 3) + (count % 3 == 0 ? 0 : count % 3 == 1 ? 4 : 7);
    case CQrEncoder::kAlphanumeric: return 11 * (count / 2) + 6 * (count % 2);
    case CQrEncoder::kByte: return 8 * count;
    default: return 13 * count;
  }
}

int SegmentBits(int mode, int count, int group) {
  return 4 + kCountBits[mode][group] + DataBits(mode, count);
}

int SegmentBytes(const CQrEncoder::Segment& s) {
  return s.mode == CQrEncoder::kKanji ? 2 * s.count : s.count;
}

// The class that holds characters of both classes.
int Combined(int a, int b) {
  if (a == b) return a;
  if ((a == CQrEncoder::kNumeric && b == CQrEncoder::kAlphanumeric) ||
      (a == CQrEncoder::kAlphanumeric && b == CQrEncoder::kNumeric)) {
    return CQrEncoder::kAlphanumeric;
  }
  return CQrEncoder::kByte;
}

// Bits written most significant first into a fixed buffer; nothing past its end.
struct BitWriter {
  uint8_t* out;
  int capacityBits;
  int bits = 0;
  void Put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bits >= capacityBits) return;
      if ((value >> i) & 1) out[bits >> 3] |= static_cast<uint8_t>(0x80 >> (bits & 7));
      ++bits;
    }
  }
};

}  // namespace

// ---- Segmentation ------------------------------------------------------------------------

void CQrEncoder::Segmentate(const uint8_t* text, int length, int group) {
  segmentCount = 0;
  // Runs of one class; a table that fills up takes further runs into its last segment.
  for (int i = 0; i < length;) {
    int width = 1;
    const int cls = ClassAt(text, i, length, width);
    i += width;
    if (segmentCount > 0 && segments[segmentCount - 1].mode == cls) {
      ++segments[segmentCount - 1].count;
      continue;
    }
    if (segmentCount < kMaxSegments) {
      segments[segmentCount++] = {cls, 1};
      continue;
    }
    Segment& last = segments[segmentCount - 1];
    const int mode = Combined(last.mode, cls);
    if (mode == kByte) last.count = SegmentBytes(last) + width;
    else ++last.count;
    last.mode = mode;
  }

  auto bits = [group](const Segment& s) { return SegmentBits(s.mode, s.count, group); };

  // Each pass runs over the table once, in place: [0, w) holds the segments already
  // examined, the last two of which are compared with `next` (the first one not yet
  // examined) in view. A join merges into the earlier one and looks again at the pair
  // before it, as joining by index and stepping back would, without moving the tail.
  auto pass = [this](auto tryJoin) {
    int w = 0;
    for (int r = 0; r < segmentCount; ++r) {
      segments[w++] = segments[r];
      while (w >= 2) {
        Segment& a = segments[w - 2];
        Segment& b = segments[w - 1];
        if (a.mode == b.mode) {  // a join above can leave one mode side by side
          a.count += b.count;
          --w;
          continue;
        }
        Segment* prev = w >= 3 ? &segments[w - 3] : nullptr;
        const Segment* next = r + 1 < segmentCount ? &segments[r + 1] : nullptr;
        // Returns how many segments the join took: 0 none; else from the stack's top
        // (2 or 3) and 1 when it also took `next`.
        int takenFromStack = 0;
        bool tookNext = false;
        if (!tryJoin(prev, a, b, next, takenFromStack, tookNext)) break;
        w -= takenFromStack - 1;
        if (tookNext) ++r;
      }
    }
    segmentCount = w;
  };

  // (a) numeric next to alphanumeric: one alphanumeric segment when cheaper, unless
  // absorbing one of them into a neighbouring 8-bit segment saves more.
  pass([&](Segment* prev, Segment& a, Segment& b, const Segment* next, int& taken, bool& tookNext) {
    if (Combined(a.mode, b.mode) != kAlphanumeric) return false;
    const int apart = bits(a) + bits(b);
    const int joined = SegmentBits(kAlphanumeric, a.count + b.count, group);
    if (joined >= apart) return false;
    int absorb = 0;
    if (prev && prev->mode == kByte) {
      absorb = std::max(absorb, bits(*prev) + bits(a) - SegmentBits(kByte, prev->count + a.count, group));
    }
    if (next && next->mode == kByte) {
      absorb = std::max(absorb, bits(b) + bits(*next) - SegmentBits(kByte, b.count + next->count, group));
    }
    if (absorb > apart - joined) return false;
    a = {kAlphanumeric, a.count + b.count};
    taken = 2;
    tookNext = false;
    return true;
  });

  // (b) two neighbours into one 8-bit segment when cheaper, with the 8-bit segments on
  // either side that then join them.
  pass([&](Segment* prev, Segment& a, Segment& b, const Segment* next, int& taken, bool& tookNext) {
    const bool withPrev = a.mode != kByte && prev && prev->mode == kByte;
    const bool withNext = b.mode != kByte && next && next->mode == kByte;
    int apart = bits(a) + bits(b);
    int bytes = SegmentBytes(a) + SegmentBytes(b);
    if (withPrev) apart += bits(*prev), bytes += SegmentBytes(*prev);
    if (withNext) apart += bits(*next), bytes += SegmentBytes(*next);
    if (SegmentBits(kByte, bytes, group) >= apart) return false;
    Segment& first = withPrev ? *prev : a;
    first = {kByte, bytes};
    taken = withPrev ? 3 : 2;
    tookNext = withNext;
    return true;
  });
}

int CQrEncoder::StreamBits(int group) const {
  int total = 0;
  for (int i = 0; i < segmentCount; ++i) {
    const Segment& s = segments[i];
    if (s.count >= (1 << kCountBits[s.mode][group])) return -1;
    total += SegmentBits(s.mode, s.count, group);
    if (total > kMaxDataCodewords * 8) return -1;
  }
  return total;
}

void CQrEncoder::WriteStream(const uint8_t* text, int dataCapacity) {
  std::memset(dataCodewords, 0, sizeof dataCodewords);
  BitWriter w{dataCodewords, dataCapacity * 8};
  const int group = VersionGroup(version);
  int pos = 0;
  for (int s = 0; s < segmentCount; ++s) {
    const int mode = segments[s].mode;
    const int count = segments[s].count;
    w.Put(kModeIndicator[mode], 4);
    w.Put(static_cast<uint32_t>(count), kCountBits[mode][group]);
    switch (mode) {
      case kNumeric:
        for (int i = 0; i < count; i += 3) {
          const int n = std::min(3, count - i);
          uint32_t value = 0;
          for (int k = 0; k < n; ++k) value = value * 10 + static_cast<uint32_t>(text[pos + i + k] - '0');
          w.Put(value, n == 3 ? 10 : n == 2 ? 7 : 4);
        }
        pos += count;
        break;
      case kAlphanumeric:
        for (int i = 0; i < count; i += 2) {
          const uint32_t a = static_cast<uint32_t>(kAlphanumericValue[text[pos + i]]);
          if (i + 1 < count) w.Put(a * 45 + static_cast<uint32_t>(kAlphanumericValue[text[pos + i + 1]]), 11);
          else w.Put(a, 6);
        }
        pos += count;
        break;
      case kByte:
        for (int i = 0; i < count; ++i) w.Put(text[pos + i], 8);
        pos += count;
        break;
      default:
        for (int i = 0; i < count; ++i) {
          uint32_t code = (uint32_t(text[pos]) << 8) | text[pos + 1];
          code -= code <= 0x9FFC ? 0x8140 : 0xC140;
          w.Put((code >> 8) * 0xC0 + (code & 0xFF), 13);
          pos += 2;
        }
        break;
    }
  }
  bitCount = w.bits;
  w.Put(0, std::min(4, w.capacityBits - w.bits));  // terminator
  w.Put(0, (8 - w.bits % 8) % 8);
  for (int i = w.bits / 8, k = 0; i < dataCapacity; ++i, k ^= 1) dataCodewords[i] = kPadCodewords[k];
}

// ---- Error correction and interleaving -------------------------------------------------

void CQrEncoder::AddErrorCorrection() {
  const int blocks = kBlockCount[level][version];
  const int ecLength = kEcCodewordsPerBlock[level][version];
  const int dataTotal = codewordCount - blocks * ecLength;
  const int shortBlocks = blocks - codewordCount % blocks;
  const int shortData = codewordCount / blocks - ecLength;
  const uint8_t* generator = kGalois.generatorLog[ecLength];

  // Data codewords, one from each block in turn; long blocks have one more at the end.
  int out = 0;
  for (int i = 0; i <= shortData; ++i) {
    for (int b = 0; b < blocks; ++b) {
      if (i == shortData && b < shortBlocks) continue;
      const int start = b * shortData + std::max(0, b - shortBlocks);
      codewords[out++] = dataCodewords[start + i];
    }
  }
  // Each block's error-correction codewords, then spread over the interleaved tail.
  for (int b = 0; b < blocks; ++b) {
    const int start = b * shortData + std::max(0, b - shortBlocks);
    const int length = shortData + (b >= shortBlocks ? 1 : 0);
    uint8_t* rem = workBlock;
    std::memset(rem, 0, static_cast<size_t>(ecLength));
    for (int i = 0; i < length; ++i) {
      const uint8_t factor = dataCodewords[start + i] ^ rem[0];
      std::memmove(rem, rem + 1, static_cast<size_t>(ecLength - 1));
      rem[ecLength - 1] = 0;
      if (factor == 0) continue;
      const int lf = kGalois.log[factor];
      for (int j = 0; j < ecLength; ++j) rem[j] ^= kGalois.exp[generator[j] + lf];
    }
    for (int j = 0; j < ecLength; ++j) codewords[dataTotal + j * blocks + b] = rem[j];
  }
}

// ---- Matrix ------------------------------------------------------------------------------

void CQrEncoder::DrawFunctionPatterns() {
  const int n = moduleCount;
  for (int x = 0; x < n; ++x) std::memset(modules[x], 0, static_cast<size_t>(n));
  auto set = [this](int x, int y, bool dark) {
    modules[x][y] = static_cast<uint8_t>(kFunction | (dark ? kFunctionDark : 0));
  };
  // Timing patterns first; the finders and alignment patterns overwrite their crossings.
  for (int i = 0; i < n; ++i) {
    set(6, i, i % 2 == 0);
    set(i, 6, i % 2 == 0);
  }
  // Finder patterns with their separators.
  const int corners[3][2] = {{3, 3}, {n - 4, 3}, {3, n - 4}};
  for (const auto& c : corners) {
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = c[0] + dx, y = c[1] + dy;
        if (x < 0 || y < 0 || x >= n || y >= n) continue;
        const int d = std::max(std::abs(dx), std::abs(dy));
        set(x, y, d != 2 && d != 4);
      }
  }
  // Alignment patterns, except where they would overlap a finder.
  const auto& pos = kAlignmentPositions[version];
  int count = 0;
  while (count < 7 && pos[count] != 0) ++count;
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < count; ++j) {
      if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          set(pos[i] + dx, pos[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  // Format information is reserved here and written per mask; the dark module.
  DrawFormat(0);
  set(8, n - 8, true);
  // Version information, versions 7 and above.
  if (version >= 7) {
    const uint32_t bits = kVersionBits[version];
    for (int i = 0; i < 18; ++i) {
      const bool dark = (bits >> i) & 1;
      const int a = n - 11 + i % 3, b = i / 3;
      set(a, b, dark);
      set(b, a, dark);
    }
  }
}

void CQrEncoder::DrawFormat(int maskNumber) {
  const int n = moduleCount;
  const uint32_t bits = kFormatBits[level * 8 + maskNumber];
  auto set = [this](int x, int y, uint32_t dark) {
    modules[x][y] = static_cast<uint8_t>(kFunction | (dark ? kFunctionDark : 0));
  };
  for (int i = 0; i <= 5; ++i) set(8, i, (bits >> i) & 1);
  set(8, 7, (bits >> 6) & 1);
  set(8, 8, (bits >> 7) & 1);
  set(7, 8, (bits >> 8) & 1);
  for (int i = 9; i < 15; ++i) set(14 - i, 8, (bits >> i) & 1);
  for (int i = 0; i < 8; ++i) set(n - 1 - i, 8, (bits >> i) & 1);
  for (int i = 8; i < 15; ++i) set(8, n - 15 + i, (bits >> i) & 1);
}

void CQrEncoder::PlaceCodewords() {
  const int n = moduleCount;
  const int totalBits = codewordCount * 8;
  int i = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // skip the vertical timing pattern
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < n; ++vert) {
      const int y = upward ? n - 1 - vert : vert;
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        if (modules[x][y] & kFunction) continue;
        // Remainder bits past the last codeword stay light.
        if (i < totalBits && ((codewords[i >> 3] >> (7 - (i & 7))) & 1)) modules[x][y] = kDataBit;
        ++i;
      }
    }
  }
}

// ---- Mask choice -------------------------------------------------------------------------
//
// The score is taken on bit rows and bit columns (bit i of a line is module i), 64
// modules a word, so that one mask's four rules cost a few word operations per line:
//   runs of 5+     windows of five equal modules; a run of length L has L - 4 of them and
//                  scores L - 2, so each run adds its windows plus 2
//   2 x 2 blocks   positions where a row and the next agree and each is equal to its right
//   1:1:3:1:1      dark-light-dark-dark-dark-light-dark with four light modules (or the edge)
//                  before or after it; the same pattern scaled by 2 or more is rare and is
//                  counted by walking the runs of the lines that could hold it
//   dark share     popcounts

namespace {

template <int W>
struct Line {
  uint64_t w[W];
};

template <int W>
inline Line<W> Shr(const Line<W>& a, int k) {  // bit i := bit i + k
  Line<W> r;
  for (int j = 0; j < W; ++j) r.w[j] = (a.w[j] >> k) | (j + 1 < W ? a.w[j + 1] << (64 - k) : 0);
  return r;
}
template <int W>
inline Line<W> Shl(const Line<W>& a, int k) {  // bit i := bit i - k
  Line<W> r;
  for (int j = 0; j < W; ++j) r.w[j] = (a.w[j] << k) | (j > 0 ? a.w[j - 1] >> (64 - k) : 0);
  return r;
}
#define VMP_QR_LINE_OP(op)                                              \
  template <int W>                                                     \
  inline Line<W> operator op(const Line<W>& a, const Line<W>& b) {     \
    Line<W> r;                                                         \
    for (int j = 0; j < W; ++j) r.w[j] = a.w[j] op b.w[j];             \
    return r;                                                          \
  }
VMP_QR_LINE_OP(&)
VMP_QR_LINE_OP(|)
VMP_QR_LINE_OP(^)
#undef VMP_QR_LINE_OP
template <int W>
inline Line<W> operator~(const Line<W>& a) {
  Line<W> r;
  for (int j = 0; j < W; ++j) r.w[j] = ~a.w[j];
  return r;
}
template <int W>
inline int Count(const Line<W>& a) {
  int n = 0;
  for (int j = 0; j < W; ++j) n += __builtin_popcountll(a.w[j]);
  return n;
}
template <int W>
inline bool Any(const Line<W>& a) {
  uint64_t v = 0;
  for (int j = 0; j < W; ++j) v |= a.w[j];
  return v != 0;
}
// Bits 0 .. count - 1.
template <int W>
inline Line<W> Low(int count) {
  Line<W> r;
  for (int j = 0; j < W; ++j) {
    const int bits = count - 64 * j;
    r.w[j] = bits >= 64 ? ~uint64_t(0) : bits <= 0 ? 0 : (uint64_t(1) << bits) - 1;
  }
  return r;
}

// Mask m's pattern as bit rows [m][y] and bit columns [m][x], for the largest symbol.
struct MaskLines {
  uint64_t rows[8][CQrEncoder::kMaxModules][3] = {};
  uint64_t cols[8][CQrEncoder::kMaxModules][3] = {};
  MaskLines() {
    for (int m = 0; m < 8; ++m)
      for (int x = 0; x < CQrEncoder::kMaxModules; ++x)
        for (int y = 0; y < CQrEncoder::kMaxModules; ++y) {
          if (!MaskDark(m, x, y)) continue;
          rows[m][y][x / 64] |= uint64_t(1) << (x % 64);
          cols[m][x][y / 64] |= uint64_t(1) << (y % 64);
        }
  }
};
const MaskLines& MaskBits() {
  static const MaskLines table;
  return table;
}

// Scaled 1:1:3:1:1 patterns (unit 2 or more) along one line, by its runs.
template <int W>
int ScaledFinderPatterns(const Line<W>& line, int n) {
  auto bit = [&line](int i) { return int((line.w[i / 64] >> (i % 64)) & 1); };
  constexpr int kEdge = 4 * CQrEncoder::kMaxModules;
  int runs[CQrEncoder::kMaxModules + 2];
  int count = 0, colour = bit(0), length = 1;
  if (colour == 1) runs[count++] = kEdge;
  for (int k = 1; k <= n; ++k) {
    const int c = k < n ? bit(k) : -1;
    if (c == colour) {
      ++length;
      continue;
    }
    runs[count] = (colour == 0 && count == 0) ? length + kEdge : length;
    ++count;
    colour = c;
    length = 1;
  }
  if (bit(n - 1) == 1) runs[count++] = kEdge;
  else runs[count - 1] += kEdge;
  int found = 0;
  for (int k = 1; k + 5 < count; k += 2) {  // dark runs at odd indexes
    const int u = runs[k];
    if (u >= 2 && runs[k + 1] == u && runs[k + 2] == 3 * u && runs[k + 3] == u && runs[k + 4] == u &&
        (runs[k - 1] >= 4 * u || runs[k + 5] >= 4 * u)) {
      ++found;
    }
  }
  return found;
}

// Runs of five or more and 1:1:3:1:1 patterns of one line.
template <int W>
int LinePenalty(const Line<W>& line, int n) {
  const Line<W> e = ~(line ^ Shr(line, 1)) & Low<W>(n - 1);
  const Line<W> windows = e & Shr(e, 1) & Shr(e, 2) & Shr(e, 3) & Low<W>(n - 4);
  int score = Count(windows) + 2 * Count(windows & ~Shl(windows, 1));

  const Line<W> s2 = Shr(line, 2), s3 = Shr(line, 3), s4 = Shr(line, 4), s6 = Shr(line, 6);
  const Line<W> s1 = Shr(line, 1), s5 = Shr(line, 5);
  const Line<W> pattern = line & ~s1 & s2 & s3 & s4 & ~s5 & s6 & Low<W>(n - 6);
  if (Any(pattern)) {
    // Modules past the line's ends are 0: light, as the edge counts.
    const Line<W> after = ~(Shr(line, 7) | Shr(line, 8) | Shr(line, 9) | Shr(line, 10));
    const Line<W> before = ~(Shl(line, 1) | Shl(line, 2) | Shl(line, 3) | Shl(line, 4));
    score += 40 * Count(pattern & ((before & ~Shr(line, 7)) | (after & ~Shl(line, 1))));
  }
  // A scaled pattern has two light modules and then six dark ones.
  const Line<W> lead = ~line & ~s1 & s2 & s3 & s4 & s5 & s6 & Shr(line, 7) & Low<W>(n - 7);
  if (Any(lead)) score += 40 * ScaledFinderPatterns(line, n);
  return score;
}

template <int W>
int MaskPenalty(const uint64_t (*base)[3], const uint64_t (*data)[3], const uint64_t (*pattern)[3], int n,
                const uint64_t (*baseCols)[3], const uint64_t (*dataCols)[3], const uint64_t (*patternCols)[3]) {
  Line<W> rows[CQrEncoder::kMaxModules];
  int score = 0, dark = 0;
  for (int y = 0; y < n; ++y) {
    for (int j = 0; j < W; ++j) rows[y].w[j] = base[y][j] ^ (data[y][j] & pattern[y][j]);
    dark += Count(rows[y]);
    score += LinePenalty(rows[y], n);
  }
  for (int x = 0; x < n; ++x) {
    Line<W> col;
    for (int j = 0; j < W; ++j) col.w[j] = baseCols[x][j] ^ (dataCols[x][j] & patternCols[x][j]);
    score += LinePenalty(col, n);
  }
  const Line<W> inner = Low<W>(n - 1);
  for (int y = 0; y + 1 < n; ++y) {
    const Line<W>& a = rows[y];
    const Line<W> same = ~(a ^ rows[y + 1]);
    score += 3 * Count(same & Shr(same, 1) & ~(a ^ Shr(a, 1)) & inner);
  }
  const int total = n * n;
  score += 10 * (std::abs(20 * dark - 10 * total) / total);
  return score;
}

}  // namespace

int CQrEncoder::ChooseMask() {
  // Bit lines of the matrix: colours of function modules and data bits, and which
  // modules hold data. Only row 8 and column 8 (the format information) change per mask.
  const int n = moduleCount;
  uint64_t base[kMaxModules][3] = {}, data[kMaxModules][3] = {};
  uint64_t baseCols[kMaxModules][3] = {}, dataCols[kMaxModules][3] = {};
  auto setCell = [&](int x, int y) {
    const uint8_t c = modules[x][y];
    const bool isData = !(c & kFunction);
    const uint64_t colour = isData ? (c >> 1) & 1 : (c >> 4) & 1;
    const uint64_t xb = uint64_t(1) << (x % 64), yb = uint64_t(1) << (y % 64);
    base[y][x / 64] = (base[y][x / 64] & ~xb) | (colour << (x % 64));
    baseCols[x][y / 64] = (baseCols[x][y / 64] & ~yb) | (colour << (y % 64));
    data[y][x / 64] |= uint64_t(isData) << (x % 64);
    dataCols[x][y / 64] |= uint64_t(isData) << (y % 64);
  };
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) setCell(x, y);

  const MaskLines& masks = MaskBits();
  int best = 0, bestScore = 0;
  for (int m = 0; m < 8; ++m) {
    DrawFormat(m);
    for (int i = 0; i < n; ++i) {
      setCell(i, 8);
      setCell(8, i);
    }
    const auto* rows = masks.rows[m];
    const auto* cols = masks.cols[m];
    const int score = n <= 64    ? MaskPenalty<1>(base, data, rows, n, baseCols, dataCols, cols)
                      : n <= 128 ? MaskPenalty<2>(base, data, rows, n, baseCols, dataCols, cols)
                                 : MaskPenalty<3>(base, data, rows, n, baseCols, dataCols, cols);
    if (m == 0 || score < bestScore) {  // a tie keeps the lower mask
      best = m;
      bestScore = score;
    }
  }
  return best;
}

void CQrEncoder::ApplyMask(int maskNumber) {
  DrawFormat(maskNumber);
  const MaskTable& masks = Masks();
  const int n = moduleCount;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      uint8_t& c = modules[x][y];
      c = (c & kFunction) ? ((c >> 4) & 1) : (((c >> 1) ^ (masks.bits[x][y] >> maskNumber)) & 1);
    }
}

// ---- Encode ------------------------------------------------------------------------------

bool CQrEncoder::Encode(int levelIn, int versionIn, bool allowLarger, int maskIn, const char* text,
                        int length) {
  bitCount = -1;
  if (text == nullptr || levelIn < 0 || levelIn > 3 || versionIn < 0 || versionIn > kMaxVersion ||
      maskIn < -1 || maskIn > 7) {
    return false;
  }
  if (length <= 0) length = static_cast<int>(std::strlen(text));
  if (length <= 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);

  int chosen = 0;
  const int firstGroup = versionIn == 0 ? 0 : VersionGroup(versionIn);
  constexpr int kGroupFirst[3] = {1, 10, 27};
  constexpr int kGroupLast[3] = {9, 26, 40};
  for (int group = firstGroup; group < 3 && chosen == 0; ++group) {
    // A given version without allowLarger is tried in its own group only.
    if (versionIn != 0 && !allowLarger && group != firstGroup) return false;
    Segmentate(bytes, length, group);
    const int bits = StreamBits(group);
    if (bits < 0) continue;
    const int needed = (bits + 7) / 8;
    int from = kGroupFirst[group];
    if (versionIn != 0 && group == firstGroup) {
      if (DataCodewords(versionIn, levelIn) >= needed) {
        chosen = versionIn;
        break;
      }
      if (!allowLarger) return false;
      from = versionIn + 1;
    }
    for (int v = from; v <= kGroupLast[group]; ++v) {
      if (DataCodewords(v, levelIn) >= needed) {
        chosen = v;
        break;
      }
    }
  }
  if (chosen == 0) return false;

  level = levelIn;
  version = chosen;
  moduleCount = ModuleCount(chosen);
  codewordCount = kTotalCodewords[chosen];
  WriteStream(bytes, DataCodewords(chosen, levelIn));
  AddErrorCorrection();
  DrawFunctionPatterns();
  PlaceCodewords();

  const int best = maskIn >= 0 ? maskIn : ChooseMask();
  mask = best;
  ApplyMask(best);
  return true;
}

}  // namespace vmp
