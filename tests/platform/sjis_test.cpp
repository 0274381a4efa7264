#include "platform/sjis.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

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

// The system's own conversion, for comparison with the program's.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "(not convertible)";
  out.resize(out.size() - dstLeft);
  return out;
}

TEST(Sjis, AsciiAndKanaConvertAsTheSystemConvertsThem) {
  // Every single byte, and every double-byte code of the rows that hold the kana and the
  // marks around them, alone and beside kanji (which take the system's converter).
  std::vector<std::string> texts;
  for (int b = 0x01; b <= 0xDF; ++b) {
    if (b < 0x80 || b >= 0xA1) texts.push_back(std::string(1, static_cast<char>(b)));
  }
  for (int lead : {0x81, 0x82, 0x83}) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      texts.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  for (const std::string& text : texts) {
    const std::string utf8 = Iconv("UTF-8", "CP932", text);
    if (utf8.front() == '(') continue;  // not a character of the code page
    EXPECT_EQ(SjisToUtf8(text), utf8) << std::hex << int(static_cast<unsigned char>(text[0]));
    EXPECT_EQ(SjisToUtf8("A" + text + "\x8A\xBF"), "A" + utf8 + "漢");
    EXPECT_EQ(Utf8ToSjis(utf8), Iconv("CP932", "UTF-8", utf8));
    EXPECT_EQ(Utf8ToSjis(utf8 + "漢"), text + "\x8A\xBF");
  }
  EXPECT_EQ(SjisToUtf8("\x82\xA0\x82"), "あ\xEF\xBF\xBD");  // a lead byte cut off after kana
  EXPECT_EQ(Utf8ToSjis("あ\xE3\x81"), "\x82\xA0?");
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
