#include "platform/sjis.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace vmp {
namespace {

// iconv descriptors are not thread-safe; one per direction per thread.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts; on an invalid or unconvertible sequence skips `skip(in)` input bytes and
  // appends `replacement`.
  template <typename Skip>
  std::string Run(std::string_view in, std::string_view replacement, Skip skip) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[1024];
    while (srcLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buffer, sizeof buffer - dstLeft);
      if (rc == static_cast<size_t>(-1)) {
        if (errno == E2BIG) continue;
        size_t n = skip(std::string_view(src, srcLeft));
        if (n > srcLeft) n = srcLeft;
        src += n;
        srcLeft -= n;
        out += replacement;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, sizeof buffer - dstLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

size_t SkipSjis(std::string_view rest) {
  if (rest.size() >= 2 && IsSjisLeadByte(static_cast<unsigned char>(rest[0]))) return 2;
  return 1;
}

size_t SkipUtf8(std::string_view rest) {
  unsigned char b = static_cast<unsigned char>(rest[0]);
  size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  size_t i = 1;
  while (i < n && i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// Most texts (names, lyrics, the program's own labels) hold only ASCII and kana, whose code
// page 932 codes map onto Unicode in runs. Those convert here without opening a converter,
// which would load the system's conversion module; anything else goes to iconv whole.
struct KanaRun {
  uint16_t sjis;     // first double-byte code (lead << 8 | trail); single bytes: the byte
  uint16_t unicode;  // its code point
  uint16_t count;
};
constexpr KanaRun kKanaRuns[] = {
    {0x00A1, 0xFF61, 63},  // half-width katakana and punctuation A1..DF
    {0x8140, 0x3000, 1},   // ideographic space
    {0x815B, 0x30FC, 1},   // prolonged sound mark
    {0x829F, 0x3041, 83},  // hiragana ぁ..ん
    {0x8340, 0x30A1, 63},  // katakana ァ..ミ (the trail byte 7F is unused)
    {0x8380, 0x30E0, 23},  // katakana ム..ヶ
};

char32_t KanaFromSjis(uint16_t code) {
  for (const KanaRun& run : kKanaRuns) {
    if (code >= run.sjis && code < run.sjis + run.count) return run.unicode + (code - run.sjis);
  }
  return 0;
}

uint16_t SjisFromKana(char32_t c) {
  for (const KanaRun& run : kKanaRuns) {
    if (c >= run.unicode && c < char32_t(run.unicode) + run.count) {
      return static_cast<uint16_t>(run.sjis + (c - run.unicode));
    }
  }
  return 0;
}

// False when the text holds anything but ASCII and the runs above.
bool KanaToUtf8(std::string_view sjis, std::string& out) {
  out.reserve(sjis.size() * 3 / 2);
  for (size_t i = 0; i < sjis.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(sjis[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    uint16_t code = b;
    if (IsSjisLeadByte(b)) {
      if (i + 1 >= sjis.size()) return false;
      code = static_cast<uint16_t>(b << 8 | static_cast<unsigned char>(sjis[++i]));
    }
    const char32_t c = KanaFromSjis(code);
    if (c == 0) return false;
    // Every code point of the runs takes three UTF-8 bytes.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return true;
}

bool KanaToSjis(std::string_view utf8, std::string& out) {
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    if ((b & 0xF0) != 0xE0 || i + 2 >= utf8.size()) return false;
    const unsigned char b1 = static_cast<unsigned char>(utf8[i + 1]);
    const unsigned char b2 = static_cast<unsigned char>(utf8[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
    const char32_t c = char32_t(b & 0x0F) << 12 | char32_t(b1 & 0x3F) << 6 | (b2 & 0x3F);
    const uint16_t code = SjisFromKana(c);
    if (code == 0) return false;
    if (code > 0xFF) out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    i += 2;
  }
  return true;
}

}  // namespace

std::string SjisToUtf8(std::string_view sjis) {
  std::string out;
  if (KanaToUtf8(sjis, out)) return out;
  thread_local Converter converter("UTF-8", "CP932");
  return converter.Run(sjis, "\xEF\xBF\xBD", SkipSjis);
}

std::string Utf8ToSjis(std::string_view utf8) {
  std::string out;
  if (KanaToSjis(utf8, out)) return out;
  thread_local Converter converter("CP932", "UTF-8");
  return converter.Run(utf8, "?", SkipUtf8);
}

}  // namespace vmp
