// Shift-JIS (code page 932) <-> UTF-8. Data keeps its Shift-JIS bytes; convert only
// where a person reads the text (terminal, widgets) or types it.
#pragma once

#include <string>
#include <string_view>

namespace vmp {

// Bytes that cannot be converted become U+FFFD; conversion never fails.
std::string SjisToUtf8(std::string_view sjis);
// SjisToUtf8, appended to `out` (which `sjis` must not point into).
void AppendSjisAsUtf8(std::string& out, std::string_view sjis);
// SjisToUtf8, written at `out`, which has room for three bytes for each byte of `sjis`;
// returns the end of what was written.
char* WriteSjisAsUtf8(std::string_view sjis, char* out);
// Characters without a Shift-JIS form become '?'.
std::string Utf8ToSjis(std::string_view utf8);
// Decodes the well-formed UTF-8 character at the start of `rest` (shortest form, no
// surrogates, at most U+10FFFF) into `c`; its length in bytes, or 0 when it is not one.
size_t DecodeUtf8(std::string_view rest, char32_t& c);

// True when byte b starts a double-byte Shift-JIS character.
constexpr bool IsSjisLeadByte(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
// True when byte b can end a double-byte Shift-JIS character.
constexpr bool IsSjisTrailByte(unsigned char b) {
  return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

}  // namespace vmp
