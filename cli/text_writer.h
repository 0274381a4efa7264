// Text for standard output built through a buffer on the stack and appended to a string a
// block at a time: listings of many short fields cost far less than with the string's own
// appends.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sjis.h"

namespace vmp::cli {

class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  ~TextWriter() { Flush(); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void Put(char c) {
    Room(1);
    *end_++ = c;
  }
  void Put(std::string_view text) {
    if (text.size() > sizeof buffer_) {
      Flush();
      out_.append(text);
      return;
    }
    Room(text.size());
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  void PutNumber(int64_t value) {
    Room(20);
    end_ = std::to_chars(end_, end_ + 20, value).ptr;
  }
  // Shift-JIS bytes as UTF-8.
  void PutSjis(std::string_view sjis) {
    if (sjis.size() * 3 > sizeof buffer_) {
      Flush();
      AppendSjisAsUtf8(out_, sjis);
      return;
    }
    Room(sjis.size() * 3);
    end_ = WriteSjisAsUtf8(sjis, end_);
  }
  // Appends what the buffer holds to the string.
  void Flush() {
    out_.append(buffer_, static_cast<size_t>(end_ - buffer_));
    end_ = buffer_;
  }

 private:
  void Room(size_t n) {
    if (static_cast<size_t>(buffer_ + sizeof buffer_ - end_) < n) Flush();
  }

  std::string& out_;
  char buffer_[4096];
  char* end_ = buffer_;
};

}  // namespace vmp::cli
