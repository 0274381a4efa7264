#include "styles/riff.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vmp {
namespace {

CStyleParams StyleWith(int32_t meter, int32_t subdivision) {
  CStyleParams s{};
  s.meter = meter;
  s.subdivision = subdivision;
  return s;
}

TEST(GenerateRiff, FillsExactlyOneBarForEveryMeterAndFeel) {
  struct Case {
    int32_t meter, subdivision, steps;
  };
  const Case cases[] = {{0, 0, 32}, {1, 0, 24}, {2, 0, 28}, {0, 3, 24},
                        {1, 3, 18}, {0, 1, 32}, {2, 3, 28}};
  for (const Case& c : cases) {
    EXPECT_EQ(RiffBarSteps(c.meter, c.subdivision), c.steps);
    for (RiffForm form : {RiffForm::Pattern, RiffForm::Bass}) {
      RandomGenerator generator(c.meter * 100 + c.subdivision);
      for (int i = 0; i < 500; ++i) {
        CRiff riff = GenerateRiff(StyleWith(c.meter, c.subdivision), generator, form);
        ASSERT_EQ(riff.TotalSteps(), c.steps);
        ASSERT_LE(riff.count, kRiffMaxEntries);
        for (int e = 0; e < riff.count; ++e) {
          const CRiffEntry& entry = riff.entries[e];
          ASSERT_GE(entry.lengthSteps, 1);
          ASSERT_TRUE(entry.firstTone >= kNoTone && entry.firstTone <= kHighestToneCode);
          ASSERT_TRUE(entry.secondTone >= kNoTone && entry.secondTone <= kHighestToneCode);
          if (entry.firstTone == kNoTone) {
            ASSERT_EQ(entry.secondTone, kNoTone);
          }
          if (form == RiffForm::Pattern && entry.lengthSteps % 2 == 1) {
            // Odd-length entries always sound, and always have a second tone.
            ASSERT_NE(entry.firstTone, kNoTone);
            ASSERT_NE(entry.secondTone, kNoTone);
          }
        }
      }
    }
  }
}

TEST(GenerateRiff, DrawsOnlyFromTheGivenGenerator) {
  RandomGenerator a(31), b(31);
  CRiff first = GenerateRiff(StyleWith(0, 0), a);
  CRiff second = GenerateRiff(StyleWith(0, 0), b);
  uint8_t x[kRiffBytes], y[kRiffBytes];
  first.StoreInto(x);
  second.StoreInto(y);
  EXPECT_EQ(std::memcmp(x, y, kRiffBytes), 0);
  EXPECT_EQ(a.Next(), b.Next());
}

TEST(Riff, StoresAndLoadsThroughTheStyleBytes) {
  CRiff riff;
  riff.entries[0] = {4, 4, 1};
  riff.entries[1] = {12, kNoTone, kNoTone};
  riff.entries[2] = {16, 11, 8};
  riff.count = 3;
  uint8_t bytes[kRiffBytes];
  std::memset(bytes, 0xAA, sizeof bytes);
  riff.StoreInto(bytes);
  const uint8_t expected[] = {4, 4, 1, 12, 255, 255, 16, 11, 8, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
  for (size_t i = sizeof expected; i < kRiffBytes; ++i) EXPECT_EQ(bytes[i], 0);
  CRiff loaded = CRiff::LoadFrom(bytes);
  ASSERT_EQ(loaded.count, 3);
  EXPECT_EQ(loaded.entries[1].firstTone, kNoTone);
  EXPECT_EQ(loaded.entries[2].secondTone, 8);
}

TEST(Riff, LoadingStopsAtTheFieldEndAndReadsUnknownTonesAsNone) {
  uint8_t bytes[kRiffBytes];
  for (int i = 0; i < kRiffMaxEntries; ++i) {
    bytes[3 * i] = 1;        // 32 entries and no end entry
    bytes[3 * i + 1] = 200;  // outside the tone table
    bytes[3 * i + 2] = 12;
  }
  CRiff riff = CRiff::LoadFrom(bytes);
  EXPECT_EQ(riff.count, kRiffMaxEntries);
  EXPECT_EQ(riff.entries[31].firstTone, kNoTone);
  EXPECT_EQ(riff.entries[31].secondTone, kNoTone);
  // A full riff writes no end entry past the field.
  uint8_t out[kRiffBytes];
  riff.StoreInto(out);
  EXPECT_EQ(out[93], 1);
}

}  // namespace
}  // namespace vmp
