/*
 * Gets readings from MeCab for Shift-JIS text. GetReading converts the text to UTF-8 and passes it
 * to a tagger that Open created with -Oyomi and the stored options. It then turns the katakana of
 * the result into hiragana, converts it back to Shift-JIS and cuts it to the capacity with
 * CutSjis. Until Open succeeds, GetReading returns an empty string.
 */
#include "voice/ime_language.h"

#include <mecab.h>

#include <cstdint>

#include "platform/sjis.h"

namespace vmp {
namespace {

// UTF-8 katakana ァ (U+30A1) .. ン (U+30F3) become hiragana (U+3041 ..); ヴ ヵ ヶ, which
// have no hiragana in Shift-JIS, and the long-vowel mark stay.
std::string KatakanaToHiraganaUtf8(std::string_view text) {
  // Replacing in place keeps the length: a katakana and its hiragana, 0x60 lower, both take three
  // bytes with the same 0xE3 lead, so only the two trailing bytes change.
  std::string out(text);
  for (size_t i = 0; i + 2 < out.size(); ++i) {
    const auto b0 = static_cast<uint8_t>(out[i]);
    if (b0 != 0xE3) continue;
    const uint32_t code = ((b0 & 0x0Fu) << 12) | ((static_cast<uint8_t>(out[i + 1]) & 0x3Fu) << 6) |
                          (static_cast<uint8_t>(out[i + 2]) & 0x3Fu);
    // An 0xE3 byte that is not followed by two continuation bytes is left as it is, and the scan
    // moves on by one byte.
    if ((static_cast<uint8_t>(out[i + 1]) & 0xC0) != 0x80 ||
        (static_cast<uint8_t>(out[i + 2]) & 0xC0) != 0x80) {
      continue;
    }
    if (code >= 0x30A1 && code <= 0x30F3) {
      const uint32_t h = code - 0x60;
      out[i] = static_cast<char>(0xE0 | (h >> 12));
      out[i + 1] = static_cast<char>(0x80 | ((h >> 6) & 0x3F));
      out[i + 2] = static_cast<char>(0x80 | (h & 0x3F));
    }
    // Past a valid three-byte character the loop skips its trailing bytes, so they are never read
    // as a lead.
    i += 2;
  }
  return out;
}

}  // namespace

// Example: two double-byte characters (4 bytes) with capacity 3 give the first 2 bytes. A lead
// byte at the very end counts as one byte and is kept if it fits.
std::string CutSjis(std::string_view text, size_t capacity) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t size = IsSjisLeadByte(static_cast<uint8_t>(text[end])) && end + 1 < text.size() ? 2 : 1;
    if (end + size > capacity) break;
    end += size;
  }
  return std::string(text.substr(0, end));
}

CImeLanguage::~CImeLanguage() { Close(); }

namespace {
// A single process-wide setting. Open reads it on each call, so a change takes effect at the next
// Open.
std::string g_imeOptions;
}  // namespace

const std::string& ImeOptions() { return g_imeOptions; }
void SetImeOptions(const std::string& options) { g_imeOptions = options; }

bool CImeLanguage::Open() {
  const std::string& arguments = g_imeOptions;
  // Closing first lets Open be called again without leaking the earlier tagger.
  Close();
  // -Oyomi prints the reading of every known word and unknown words as written.
  const std::string options = "-Oyomi" + (arguments.empty() ? std::string() : " " + arguments);
  tagger_ = mecab_new2(options.c_str());
  return tagger_ != nullptr;
}

void CImeLanguage::Close() {
  if (tagger_) mecab_destroy(tagger_);
  tagger_ = nullptr;
}

std::string CImeLanguage::GetReading(std::string_view text, int capacity) {
  if (!tagger_ || capacity <= 0) return {};
  const std::string utf8 = SjisToUtf8(text);
  const char* result = mecab_sparse_tostr2(tagger_, utf8.data(), utf8.size());
  if (!result) return {};
  // MeCab's output is copied at once, and its trailing line breaks are removed before conversion
  // and cutting.
  std::string reading = result;
  while (!reading.empty() && (reading.back() == '\n' || reading.back() == '\r')) reading.pop_back();
  return CutSjis(Utf8ToSjis(KatakanaToHiraganaUtf8(reading)), static_cast<size_t>(capacity));
}

}  // namespace vmp
