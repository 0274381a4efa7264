#include "song/detail/lyric_text.h"

#include <cstdint>

namespace vmp::detail {
namespace {

// Base letters of U+00C0..U+00FF, one each ('*' and '/' stand for the signs × and ÷, which
// Shift-JIS has and which stay).
constexpr char kLatin1[] =
    "AAAAAAACEEEEIIII"   // C0..CF
    "DNOOOOO*OUUUUYTs"   // D0..DF
    "aaaaaaaceeeeiiii"   // E0..EF
    "dnooooo/ouuuuyty";  // F0..FF

// Base letters of U+0100..U+017F (Latin Extended-A), two characters each: the letter and a
// second one for the ligatures (blank when none).
constexpr char kExtendedA[] =
    "A a A a A a C c C c C c C c D d "  // 0100..010F
    "D d E e E e E e E e E e G g G g "  // 0110..011F
    "G g G g H h H h I i I i I i I i "  // 0120..012F
    "I i IJijJ j K k k L l L l L l L "  // 0130..013F
    "l L l N n N n N n n N n O o O o "  // 0140..014F
    "O o OEoeR r R r R r S s S s S s "  // 0150..015F
    "S s T t T t T t U u U u U u U u "  // 0160..016F
    "U u U u W w Y y Y Z z Z z Z z s ";  // 0170..017F

void AppendExtendedA(std::string& out, char32_t c) {
  const size_t at = 2 * size_t(c - 0x100);
  out += kExtendedA[at];
  if (kExtendedA[at + 1] != ' ') out += kExtendedA[at + 1];
}

}  // namespace

std::string FoldLatin(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    // Every character folded here is a two-byte sequence (U+0080..U+07FF).
    if (lead >= 0xC2 && lead <= 0xDF && i + 1 < utf8.size() && (static_cast<uint8_t>(utf8[i + 1]) & 0xC0) == 0x80) {
      const char32_t c = char32_t(lead & 0x1F) << 6 | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F);
      bool folded = true;
      if (c == 0xA0) {
        out += ' ';
      } else if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) {
        out += kLatin1[c - 0xC0];
        if (c == 0xDF) out += 's';  // sharp s
        if (c == 0xC6 || c == 0xE6) out += c == 0xC6 ? 'E' : 'e';  // the ligature Æ æ
      } else if (c >= 0x100 && c <= 0x17F) {
        AppendExtendedA(out, c);
      } else if (c >= 0x218 && c <= 0x21B) {
        out += "SsTt"[c - 0x218];  // the Romanian comma letters
      } else if (c >= 0x300 && c <= 0x36F) {
        // A combining mark after its letter: the letter stays alone.
      } else {
        folded = false;
      }
      if (folded) {
        ++i;
        continue;
      }
    }
    out += utf8[i];
  }
  return out;
}

std::string StripVerseNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0 || i + 1 >= text.size() || text[i] != '.') return text;
  size_t j = i + 1;
  while (j < text.size() && text[j] == ' ') ++j;
  return j < text.size() ? text.substr(j) : text;
}

}  // namespace vmp::detail
