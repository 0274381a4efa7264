#include "platform/sjis.h"

#include <gtest/gtest.h>

namespace vmp {
namespace {

TEST(Sjis, RoundTripsJapaneseAndCp932Extensions) {
  // "あ" 82A0, "漢" 8ABF, half-width "ｱ" B1, "～" (CP932 8160 is U+FF5E), "①" 8740 (NEC row 13).
  const std::string sjis = "\x82\xA0\x8A\xBF\xB1\x81\x60\x87\x40" "A";
  const std::string utf8 = "あ漢ｱ～①A";
  EXPECT_EQ(SjisToUtf8(sjis), utf8);
  EXPECT_EQ(Utf8ToSjis(utf8), sjis);
}

TEST(Sjis, MalformedInputIsReplacedNotDropped) {
  // A lone lead byte at the end and an undefined byte.
  EXPECT_EQ(SjisToUtf8("a\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToSjis("a\xF0\x9F\x8E\xB5" "b"), "a?b");  // emoji has no Shift-JIS form
  EXPECT_EQ(Utf8ToSjis("a\xC3"), "a?");                   // truncated UTF-8
}

TEST(Sjis, LeadByteRanges) {
  EXPECT_TRUE(IsSjisLeadByte(0x81));
  EXPECT_TRUE(IsSjisLeadByte(0x9F));
  EXPECT_TRUE(IsSjisLeadByte(0xE0));
  EXPECT_FALSE(IsSjisLeadByte(0xA0));
  EXPECT_FALSE(IsSjisLeadByte(0xB1));  // half-width katakana is single-byte
  EXPECT_FALSE(IsSjisLeadByte('\\'));
}

}  // namespace
}  // namespace vmp
