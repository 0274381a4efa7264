// The encoder's symbols are read back by ZBar, an independent decoder: every version at
// every level with every mask, for texts of each character class.
#include "transfer/qr_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tests/transfer/qr_decode.h"
#include "transfer/detail/qr_tables.h"

namespace vmp {
namespace {

// The classes exercise numeric, alphanumeric, lower-case text that only 8-bit mode holds, two-byte
// Shift JIS Kanji, and arbitrary bytes.
enum class TextClass { kDigits, kUpperAddress, kLowerAddress, kKanji, kBinary };

// A long text of one class; tests take prefixes of it.
std::string MakeText(TextClass cls, size_t length) {
  // Seeded from the class, so every run builds the same texts and a failure can be replayed.
  std::mt19937 random(static_cast<unsigned>(cls) * 7919u + 1);
  std::string text;
  // The 45 characters of the QR alphanumeric set, hence random() % 45 below.
  static const char kAlnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  switch (cls) {
    case TextClass::kDigits:
      while (text.size() < length) text += static_cast<char>('0' + random() % 10);
      break;
    case TextClass::kUpperAddress:
      // Texts start with an address, so short prefixes look like download addresses; the rest is
      // drawn from the alphanumeric set.
      text = "HTTP://192.168.0.10:8080/D/";
      while (text.size() < length) text += kAlnum[random() % 45];
      break;
    case TextClass::kLowerAddress:
      text = "http://192.168.0.10:8080/d/";
      while (text.size() < length) {
        const unsigned r = random() % 40;
        // r is one of 40 values: 0..25 pick a letter, 26..35 a digit, and 36..39 one of "/.-_".
        text += r < 26 ? static_cast<char>('a' + r) : r < 36 ? static_cast<char>('0' + r - 26) : "/.-_"[r - 36];
      }
      break;
    case TextClass::kKanji:
      // Hiragana (lead 0x82) and first-level kanji (leads 0x89..0x97), all in the QR
      // Kanji range.
      while (text.size() + 1 < length) {
        if (random() % 3 == 0) {
          text += '\x82';
          // The trail byte is 0x9F plus 0..82, spanning 0x9F..0xF1.
          text += static_cast<char>(0x9F + random() % 83);
        } else {
          // The lead is one of the 15 bytes 0x89..0x97. The trail t in 0..187 maps 0..62 to
          // 0x40..0x7E and 63..187 to 0x80..0xFC, skipping 0x7F.
          text += static_cast<char>(0x89 + random() % 15);
          const unsigned t = random() % 188;
          text += static_cast<char>(t < 63 ? 0x40 + t : 0x80 + t - 63);
        }
      }
      break;
    case TextClass::kBinary:
      while (text.size() < length) text += static_cast<char>(random() % 256);
      break;
  }
  // Cuts the address prefix when length is below its 27 characters. It also pads an odd Kanji
  // length with one zero byte, since that loop writes whole pairs only.
  text.resize(length);
  return text;
}

// The longest prefix of `text` that fits `version` at `level`.
int LongestFitting(CQrEncoder& qr, const std::string& text, int level, int version, int step) {
  // The search counts units of step bytes, so a Kanji prefix never ends inside a two-byte
  // character. lo always fits, starting from the empty prefix.
  int lo = 0, hi = static_cast<int>(text.size()) / step;
  while (lo < hi) {
    // Rounding mid up keeps the loop moving when hi = lo + 1: mid is hi, so either lo rises to it
    // or hi falls to lo. This relies on fitting being monotone in length.
    const int mid = (lo + hi + 1) / 2;
    if (qr.Encode(level, version, false, 0, text.data(), mid * step)) lo = mid;
    else hi = mid - 1;
  }
  // Converts units back to bytes.
  return lo * step;
}

struct ClassCase {
  const char* name;
  TextClass cls;
};

// Lets gtest print the case's name instead of the struct's raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class QrDecodeTest : public testing::TestWithParam<ClassCase> {};

TEST_P(QrDecodeTest, EveryVersionLevelAndMaskReadsBackTheTextWithZbar) {
  const TextClass cls = GetParam().cls;
  // Kanji texts are cut only at even lengths.
  const int step = cls == TextClass::kKanji ? 2 : 1;
  // 7200 bytes exceed what version 40 at level L holds for every class (7089 digits is the most),
  // so the search always ends inside the text.
  const std::string text = MakeText(cls, 7200);
  // One encoder is kept on the heap and reused for every encode in the loop.
  auto qr = std::make_unique<CQrEncoder>();
  int failures = 0;
  for (int version = 1; version <= 40; ++version) {
    for (int level = 0; level < 4; ++level) {
      // Fill the version: the longest text that fits it (the smallest versions also get
      // a text shorter than one codeword block).
      const int length = LongestFitting(*qr, text, level, version, step);
      // A version for which no prefix fits would mean the encoder refuses data that the version
      // should hold.
      ASSERT_GT(length, 0) << "version " << version << " level " << level;
      for (int mask = 0; mask < 8; ++mask) {
        // The length was found to fit at mask 0, so each of the eight masks must encode it at this
        // same version.
        ASSERT_TRUE(qr->Encode(level, version, false, mask, text.data(), length));
        ASSERT_EQ(qr->version, version);
        ASSERT_EQ(qr->mask, mask);
        // Above version 20 a module is drawn 2 pixels wide. Version 40 has 4 * 40 + 17 = 177
        // modules, and with the 8-module quiet zone that makes 370 pixels a side.
        const auto decoded = test::DecodeQr(test::RenderSymbol(*qr, version > 20 ? 2 : 3));
        if (!decoded || *decoded != text.substr(0, static_cast<size_t>(length))) {
          // "LMQH"[level] prints the level's letter for 0..3.
          ADD_FAILURE() << "version " << version << " level " << "LMQH"[level] << " mask " << mask
                        << " length " << length << (decoded ? ": wrong text" : ": not read");
          // Stops after 11 failures, so a broken encoder does not report up to 40 * 4 * 8 = 1280
          // of them per class.
          if (++failures > 10) return;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, QrDecodeTest,
                         testing::Values(ClassCase{"Digits", TextClass::kDigits},
                                         ClassCase{"UpperCaseAddress", TextClass::kUpperAddress},
                                         ClassCase{"LowerCaseAddress", TextClass::kLowerAddress},
                                         ClassCase{"ShiftJisKanji", TextClass::kKanji},
                                         ClassCase{"BinaryBytes", TextClass::kBinary}),
                         [](const testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

TEST(QrEncoderTest, AutomaticChoicesReadBackForMixedTexts) {
  auto qr = std::make_unique<CQrEncoder>();
  const std::string texts[] = {
      "http://127.0.0.1:8080/d/0123456789abcdef0123456789abcdef.mid",
      "HTTP://EXAMPLE.JP/12345678901234567890abc",
      std::string("\x93\xfa\x96\x7b\x8c\xea") + "ABC123" + "\x82\xa0",  // 日本語ABC123あ
      "0123456789012345678901234567890123456789AB",
      std::string("a\x81\x3fz\xeb\xc0\x9f\xfd", 8),  // lead bytes without a Kanji trail
  };
  for (const std::string& text : texts) {
    for (int level = 0; level < 4; ++level) {
      // Version 0 with allowLarger lets the encoder pick the smallest version, and mask -1 lets it
      // pick the mask.
      ASSERT_TRUE(qr->Encode(level, 0, true, -1, text.data(), static_cast<int>(text.size())));
      const auto decoded = test::DecodeQr(test::RenderSymbol(*qr));
      ASSERT_TRUE(decoded.has_value()) << text << " level " << level;
      EXPECT_EQ(*decoded, text);
    }
  }
}

// Edge cases of the encoder's choices, one row each.
struct EdgeCase {
  const char* what;
  std::string text;
  int level, version;
  bool allowLarger;
  int mask;
  // ok is the expected return of Encode. wantVersion and wantMask are checked only when it is
  // true.
  bool ok;
  int wantVersion;  // when ok
  int wantMask;     // when ok and >= 0
};

TEST(QrEncoderTest, EdgeCases) {
  // 27 address characters plus 73 make 100.
  const std::string address100 = "http://192.168.0.10:8080/d/" + std::string(73, 'x');
  // 41 digits fit version 1 at L but not at M. 2953 bytes and 7089 digits are the version 40 L
  // limits, and one more of either fails everywhere.
  const EdgeCase cases[] = {
      {"14-byte lower-case path: 8-bit mode, version 1 at M", "http://a.jp/xy", 1, 0, true, -1, true, 1, -1},
      {"100-character address forced into version 1, no larger", address100, 1, 1, false, -1, false, 0, -1},
      {"100-character address, larger allowed: smallest holding", address100, 1, 1, true, -1, true, 6, -1},
      {"41 digits fit version 1 at L", std::string(41, '7'), 0, 0, true, -1, true, 1, -1},
      {"41 digits need version 2 at M", std::string(41, '7'), 1, 0, true, -1, true, 2, -1},
      {"a forced mask is used", "http://a.jp/xy", 1, 0, true, 6, true, 1, 6},
      {"a given version that holds the data is used", "abc", 3, 12, false, -1, true, 12, -1},
      {"2953 bytes fill version 40 at L", std::string(2953, 'x'), 0, 0, true, -1, true, 40, -1},
      {"2954 bytes fit nowhere", std::string(2954, 'x'), 0, 0, true, -1, false, 0, -1},
      {"7089 digits fill version 40 at L", std::string(7089, '1'), 0, 0, true, -1, true, 40, -1},
      {"7090 digits fit nowhere", std::string(7090, '1'), 0, 0, true, -1, false, 0, -1},
      {"empty text", "", 1, 0, true, -1, false, 0, -1},
      {"level out of range", "abc", 4, 0, true, -1, false, 0, -1},
      {"version out of range", "abc", 1, 41, true, -1, false, 0, -1},
      {"mask out of range", "abc", 1, 0, true, 8, false, 0, -1},
  };
  auto qr = std::make_unique<CQrEncoder>();
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Length 0 makes Encode read up to the terminating zero of c_str(), so the empty text gives no
    // data and must fail.
    const bool ok = qr->Encode(c.level, c.version, c.allowLarger, c.mask, c.text.c_str(), 0);
    ASSERT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_EQ(qr->version, c.wantVersion);
    // The side length is 4 * version + 17: version 1 gives 21 and version 6 gives 41.
    EXPECT_EQ(qr->moduleCount, 4 * c.wantVersion + 17);
    if (c.wantMask >= 0) {
      EXPECT_EQ(qr->mask, c.wantMask);
    }
    // Each module must be exactly 0 or 1, since ReferencePenalty adds module values and compares
    // them.
    for (int x = 0; x < qr->moduleCount; ++x)
      for (int y = 0; y < qr->moduleCount; ++y) ASSERT_LE(qr->modules[x][y], 1);
  }
  // The 14-byte path is one 8-bit segment.
  ASSERT_TRUE(qr->Encode(1, 0, true, -1, "http://a.jp/xy", 0));
  // The whole path is one 8-bit segment, counted in bytes.
  ASSERT_EQ(qr->segmentCount, 1);
  EXPECT_EQ(qr->segments[0].mode, CQrEncoder::kByte);
  EXPECT_EQ(qr->segments[0].count, 14);
}

// The penalty score of a finished symbol, written plainly from the rule: runs of 5 or
// more (length - 2), 2 x 2 blocks (3), 1:1:3:1:1 patterns with four light modules or the
// edge, past which all is light, on one side (40), and 10 per full 5 % of dark share away from half.
int ReferencePenalty(const CQrEncoder& qr) {
  const int n = qr.moduleCount;
  int score = 0;
  // With dir 0 each line fixes y and walks x; with dir 1 it fixes x and walks y. Each line is cut
  // into runs of one colour.
  for (int dir = 0; dir < 2; ++dir) {
    for (int a = 0; a < n; ++a) {
      auto at = [&](int b) { return dir == 0 ? qr.modules[b][a] : qr.modules[a][b]; };
      std::vector<std::pair<int, int>> runs;  // colour, length
      for (int b = 0; b < n; ++b) {
        if (!runs.empty() && runs.back().first == at(b)) ++runs.back().second;
        else runs.push_back({at(b), 1});
      }
      for (const auto& r : runs) {
        // A run of 5 scores 3 and a run of 7 scores 5.
        if (r.second >= 5) score += r.second - 2;
      }
      // Five neighbouring runs, starting dark, with lengths u, u, 3u, u, u form the pattern. k + 5
      // <= size keeps the window inside the line.
      for (size_t k = 0; k + 5 <= runs.size(); ++k) {
        if (runs[k].first != 1) continue;
        const int u = runs[k].second;
        if (runs[k + 1].second != u || runs[k + 2].second != 3 * u || runs[k + 3].second != u ||
            runs[k + 4].second != u) {
          continue;
        }
        // Beyond the edge everything is light: a light run that reaches it is long enough.
        const bool before = k <= 1 || runs[k - 1].second >= 4 * u;
        // Likewise, k + 5 == size means the pattern ends at the edge, and k + 5 == size - 1 means
        // runs[k + 5] is the last run, light and reaching the edge.
        const bool after = k + 6 >= runs.size() || runs[k + 5].second >= 4 * u;
        if (before || after) score += 40;
      }
    }
  }
  int dark = 0;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      dark += qr.modules[x][y];
      if (x + 1 < n && y + 1 < n) {
        const int s = qr.modules[x][y] + qr.modules[x + 1][y] + qr.modules[x][y + 1] + qr.modules[x + 1][y + 1];
        // Each 2 x 2 window of one colour scores 3, and overlapping windows count separately.
        if (s == 0 || s == 4) score += 3;
      }
    }
  // The integer division gives the dark share's distance from 50 % in whole 5 % steps. For n = 21
  // and 250 dark modules, |5000 - 4410| / 441 = 1, so 10 points.
  score += 10 * (std::abs(20 * dark - 10 * n * n) / (n * n));
  return score;
}

TEST(QrEncoderTest, TheAutomaticMaskHasTheLowestScoreAndTiesKeepTheLowerMask) {
  auto qr = std::make_unique<CQrEncoder>();
  // A fixed seed gives the same 60 texts every run. From round 50 the texts reach up to 1509
  // characters, so larger versions are covered too.
  std::mt19937 random(5);
  for (int round = 0; round < 60; ++round) {
    // round % 5 cycles through all five classes.
    const TextClass cls = static_cast<TextClass>(round % 5);
    const std::string text = MakeText(cls, 10 + random() % (round < 50 ? 150 : 1500));
    const int level = static_cast<int>(random() % 4);
    ASSERT_TRUE(qr->Encode(level, 0, true, -1, text.data(), static_cast<int>(text.size())));
    const int chosen = qr->mask, version = qr->version;
    int best = -1, bestScore = 0;
    for (int mask = 0; mask < 8; ++mask) {
      // Re-encodes at the chosen version with each forced mask. The strict < keeps the first of
      // equal scores, so ties go to the lower mask, and the encoder's choice must match it.
      ASSERT_TRUE(qr->Encode(level, version, false, mask, text.data(), static_cast<int>(text.size())));
      const int score = ReferencePenalty(*qr);
      if (best < 0 || score < bestScore) best = mask, bestScore = score;
    }
    EXPECT_EQ(chosen, best) << "round " << round << " version " << version;
  }
}

TEST(QrEncoderTest, MoreCharacterRunsThanTheSegmentTableHoldsStillEncode) {
  // 4000 characters alternating digit and capital: 4000 runs for a table of 2956.
  std::string text;
  // Each "1A" adds a digit run and a capital run: 2000 * 2 = 4000 runs.
  for (int i = 0; i < 2000; ++i) text += "1A";
  auto qr = std::make_unique<CQrEncoder>();
  ASSERT_TRUE(qr->Encode(0, 0, true, -1, text.c_str(), 0));
  // Digits are also in the alphanumeric set, so one alphanumeric segment covers the whole text.
  ASSERT_EQ(qr->segmentCount, 1);
  EXPECT_EQ(qr->segments[0].mode, CQrEncoder::kAlphanumeric);
  // Scale 2 keeps the image small for the larger version this text needs.
  EXPECT_EQ(test::DecodeQr(test::RenderSymbol(*qr, 2)), text);
}

TEST(QrEncoderTest, ExplicitLengthTakesBytesPastAZero) {
  auto qr = std::make_unique<CQrEncoder>();
  const char text[] = {'a', '\0', 'b'};
  // The explicit length 3 carries the zero byte and the 'b' after it into the symbol.
  ASSERT_TRUE(qr->Encode(1, 0, true, -1, text, 3));
  EXPECT_EQ(test::DecodeQr(test::RenderSymbol(*qr)), std::string(text, 3));
}

TEST(QrEncoderTest, SegmentsJoinWhenCheaperAndStayApartWhenNot) {
  auto qr = std::make_unique<CQrEncoder>();
  // A long digit run inside capitals stays numeric; a short one joins the alphanumerics.
  ASSERT_TRUE(qr->Encode(1, 0, true, -1, "ABCDEF012345678901234567GHIJKL", 0));
  ASSERT_EQ(qr->segmentCount, 3);
  EXPECT_EQ(qr->segments[1].mode, CQrEncoder::kNumeric);
  ASSERT_TRUE(qr->Encode(1, 0, true, -1, "ABCDEF12GHIJKL", 0));
  ASSERT_EQ(qr->segmentCount, 1);
  EXPECT_EQ(qr->segments[0].mode, CQrEncoder::kAlphanumeric);
  // One Kanji character between bytes is cheaper inside the 8-bit segment.
  ASSERT_TRUE(qr->Encode(1, 0, true, -1, "abc\x93\xfa" "def", 0));
  ASSERT_EQ(qr->segmentCount, 1);
  EXPECT_EQ(qr->segments[0].mode, CQrEncoder::kByte);
  // The count is in bytes: 3 + 2 + 3 = 8.
  EXPECT_EQ(qr->segments[0].count, 8);
  // A Kanji run stays Kanji.
  ASSERT_TRUE(qr->Encode(1, 0, true, -1, "\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b\x8c\xea", 0));
  ASSERT_EQ(qr->segmentCount, 1);
  EXPECT_EQ(qr->segments[0].mode, CQrEncoder::kKanji);
  // A Kanji segment counts characters: 12 bytes are 6 two-byte characters.
  EXPECT_EQ(qr->segments[0].count, 6);
}

}  // namespace
}  // namespace vmp
