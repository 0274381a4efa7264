#include "platform/sjis.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>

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

// The system's converter with the program's rules for what it refuses: an invalid or
// unconvertible sequence becomes U+FFFD (Shift-JIS: a lead byte with whatever follows it,
// else one byte) or '?' (UTF-8: a lead byte with the continuation bytes it announces).
std::string SystemConvert(bool toUtf8, const std::string& in) {
  iconv_t cd = toUtf8 ? iconv_open("UTF-8", "CP932") : iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  std::string out;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char buffer[256];
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buffer, sizeof buffer - dstLeft);
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(src[i]); };
    size_t skip = 1;
    if (toUtf8) {
      if (srcLeft >= 2 && IsSjisLeadByte(b(0))) skip = 2;
      out += "\xEF\xBF\xBD";
    } else {
      const size_t n = b(0) < 0x80 ? 1 : b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC0 ? 2 : 1;
      while (skip < n && skip < srcLeft && (b(skip) & 0xC0) == 0x80) ++skip;
      out += '?';
    }
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(Sjis, EveryBytePairConvertsAsTheSystemConvertsIt) {
  // Every one- and two-byte input, alone and between text, so that a pair that is not a
  // character shows how many bytes its replacement takes.
  int failures = 0;
  for (int first = 0; first < 256 && failures < 10; ++first) {
    const std::string one(1, static_cast<char>(first));
    if (SjisToUtf8(one) != SystemConvert(true, one)) {
      ADD_FAILURE() << "byte " << std::hex << first;
      ++failures;
    }
    for (int second = 0; second < 256 && failures < 10; ++second) {
      const std::string text = "A" + one + static_cast<char>(second) + "\x8A\xBF";
      if (SjisToUtf8(text) != SystemConvert(true, text)) {
        ADD_FAILURE() << "bytes " << std::hex << first << " " << second;
        ++failures;
      }
    }
  }
}

TEST(Sjis, EveryCodePointAndMalformedUtf8ConvertAsTheSystemConvertsThem) {
  int failures = 0;
  auto check = [&](const std::string& text) {
    if (failures >= 10 || Utf8ToSjis(text) == SystemConvert(false, text)) return;
    std::string hex;
    for (unsigned char c : text) hex += " " + std::to_string(c);
    ADD_FAILURE() << "UTF-8 bytes" << hex;
    ++failures;
  };
  // Every code point, surrogates written as if they were characters included.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) check("a" + Utf8Of(c) + "b");
  // Every two-byte input, and lead bytes with every second byte before a telling third.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string pair = {static_cast<char>(first), static_cast<char>(second)};
      check(pair);
      if (first < 0xC0) continue;
      for (int third : {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE3, 0xFF}) {
        check(pair + static_cast<char>(third) + "\x80z");
        check(pair + static_cast<char>(third));
      }
    }
  }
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
