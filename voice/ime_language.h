// Readings of Japanese text from the input-method stand-in: MeCab with the IPA dictionary.
// MeCab's katakana reading is returned as hiragana; texts stay Shift-JIS outside this
// adapter (it converts to UTF-8 for MeCab and back). Words MeCab does not know come back
// as written.
//
// Not thread-safe: one object per conversion, used by one thread.
#pragma once

#include <string>
#include <string_view>

struct mecab_t;

namespace vmp {

// MeCab options used by Open() without arguments: a setting (empty: the system's
// dictionary, such as "-d /var/lib/mecab/dic/ipadic-utf8").
const std::string& ImeOptions();
void SetImeOptions(const std::string& options);

// The capacity of a reading in bytes.
inline constexpr int kReadingBytes = 2048;

class CImeLanguage {
 public:
  CImeLanguage() = default;
  ~CImeLanguage();
  CImeLanguage(const CImeLanguage&) = delete;
  CImeLanguage& operator=(const CImeLanguage&) = delete;

  // Starts the engine with ImeOptions(); false when it cannot be created (no dictionary).
  bool Open();
  void Close();
  bool IsOpen() const { return tagger_ != nullptr; }
  // The reading of the Shift-JIS text in hiragana, Shift-JIS, at most `capacity` bytes
  // (never a split character); empty when the engine is not open.
  std::string GetReading(std::string_view text, int capacity = kReadingBytes);

 private:
  mecab_t* tagger_ = nullptr;
};

// Cuts a Shift-JIS text to at most `capacity` bytes without splitting a character.
std::string CutSjis(std::string_view text, size_t capacity);

}  // namespace vmp
