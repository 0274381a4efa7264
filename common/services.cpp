#include "common/services.h"

#include <fcntl.h>
#include <malloc.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/gene.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"

namespace vmp {
namespace {

// "%sを削除すると問題が解決することがあります。" with the path.
void ShowDeleteHint(const std::string& path) {
  ShowMessage(path + "を削除すると問題が解決することがあります。");
}

// Reads up to n bytes, retrying on short reads. Returns the count read.
size_t ReadFully(int fd, uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, buffer + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// ReadFully into the pieces in order, as into one buffer of their total size.
size_t ReadFully(int fd, std::span<const std::span<uint8_t>> pieces) {
  std::vector<iovec> rest;
  rest.reserve(pieces.size());
  for (const std::span<uint8_t>& piece : pieces) {
    if (!piece.empty()) rest.push_back({piece.data(), piece.size()});
  }
  size_t done = 0;
  size_t first = 0;  // the first piece not yet filled
  while (first < rest.size()) {
    const int count = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
    const ssize_t got = ::readv(fd, rest.data() + first, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
    // Step past the pieces filled and the filled start of a piece read in part.
    size_t n = static_cast<size_t>(got);
    while (first < rest.size() && n >= rest[first].iov_len) n -= rest[first++].iov_len;
    if (n > 0) {
      rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + n;
      rest[first].iov_len -= n;
    }
  }
  return done;
}

bool WriteFully(int fd, const uint8_t* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd, bytes + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool CanOpen(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

uint32_t FileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > 0xFFFFFFFFull) ReportGene(gene::kFileSize);
  return static_cast<uint32_t>(size);
}

bool ReadExactly(const std::string& path, std::span<uint8_t> buffer) {
  const std::span<uint8_t> pieces[] = {buffer};
  return ReadExactly(path, pieces);
}

bool ReadExactly(const std::string& path, std::span<const std::span<uint8_t>> pieces) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ReportGene(gene::kCannotOpen, path);
    return false;
  }
  size_t size = 0;
  for (const std::span<uint8_t>& piece : pieces) size += piece.size();
  size_t got = ReadFully(fd, pieces);
  ::close(fd);
  if (got < size) {
    ReportGene(gene::kDataTooLarge);
    ShowDeleteHint(path);
    return false;
  }
  return true;
}

bool ReadUpTo(const std::string& path, std::span<uint8_t> buffer, size_t& count) {
  count = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ShowMessage(path);
    ReportGene(gene::kCannotOpen);
    return false;
  }
  count = ReadFully(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (buffer.size() == 983040 && count == buffer.size()) {
    ReportGene(gene::kDataTooLarge);
    ShowDeleteHint(path);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = ReadFully(fd, out.data(), out.size());
  ::close(fd);
  out.resize(got);
  return true;
}

bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  // A regular file is overwritten in place and then cut to the new length, rather than
  // truncated first: a file truncated to nothing and written again is forced to disk by
  // the file system when it is closed, which costs more than the whole write.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ReportGene(gene::kCannotOpen, path);
    return false;
  }
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  bool ok = WriteFully(fd, bytes.data(), bytes.size());
  if (regular) ok = ::ftruncate(fd, ok ? static_cast<off_t>(bytes.size()) : 0) == 0 && ok;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         WriteSync sync) {
  // A device or a pipe (such as /dev/null) is written to: renaming a file over it would
  // replace it.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISDIR(existing.st_mode)) {
    return WriteFile(path, bytes);
  }
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    ReportGene(gene::kCannotOpen, path);
    return false;
  }
  ::fchmod(fd, 0644);
  bool ok = WriteFully(fd, bytes.data(), bytes.size()) &&
            (sync == WriteSync::RenameOnly || ::fsync(fd) == 0);
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  ReportGene(gene::kCannotOpen, path);
  return false;
}

void* Allocate(size_t n) {
  void* block = std::calloc(n == 0 ? 1 : n, 1);
  if (!block) ReportGene(gene::kOutOfMemory);
  return block;
}

void Free(void* block) { std::free(block); }

void KeepFreedMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Blocks up to 16 MB come from the heap, and up to 32 MB of free heap is kept.
    mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  });
}

int MicrosToBpm(uint32_t micros) {
  uint32_t ms = micros / 1000;
  if (ms == 0) {
    ReportGene(gene::kBpmConversion);
    return 0;
  }
  return static_cast<int>(60000 / ms);
}

uint32_t BpmToMicros(int bpm) {
  if (bpm == 0) {
    ReportGene(gene::kTempoConversion);
    return 0;
  }
  return static_cast<uint32_t>((60000 / bpm) * 1000);
}

void PutBigEndian32(uint32_t value, uint8_t out[4]) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBigEndian32(const uint8_t in[4]) {
  return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | in[3];
}

int PutVariableLength(uint32_t value, uint8_t out[4]) {
  if (value > 0x0FFFFFFF) value = 0x0FFFFFFF;
  int length = 1;
  if (value >= (1u << 21)) length = 4;
  else if (value >= (1u << 14)) length = 3;
  else if (value >= (1u << 7)) length = 2;
  for (int i = 0; i < length; ++i) {
    int shift = 7 * (length - 1 - i);
    uint8_t b = static_cast<uint8_t>((value >> shift) & 0x7F);
    if (i != length - 1) b |= 0x80;
    out[i] = b;
  }
  return length;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return false;  // "x=y=" style
    uint32_t v = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const int d = value(text[i + k]);
      if (d < 0) return false;
      v |= uint32_t(d) << (18 - 6 * k);
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string FileNameOf(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(path[i]);
    if (IsSjisLeadByte(b) && i + 1 < path.size()) {
      ++i;  // the trail byte may look like '\' and is never a separator
      continue;
    }
    if (b == '\\' || b == '/') start = i + 1;
  }
  return std::string(path.substr(start));
}

std::string ExtensionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

void LettersToLower(std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (IsSjisLeadByte(b) && i + 1 < text.size()) {
      unsigned char t = static_cast<unsigned char>(text[i + 1]);
      // Full-width Ａ..Ｚ are 0x8260..0x8279; ａ..ｚ are 0x8281..0x829A.
      if (b == 0x82 && t >= 0x60 && t <= 0x79) text[i + 1] = static_cast<char>(t + 0x21);
      ++i;
      continue;
    }
    if (b >= 'A' && b <= 'Z') text[i] = static_cast<char>(b - 'A' + 'a');
  }
}

bool Contains(std::string_view text, std::string_view pattern) {
  size_t star = pattern.find('*');
  if (star != std::string_view::npos) pattern = pattern.substr(0, star);
  if (text.size() < 2) return false;
  size_t lastStart = text.size() - 2;
  for (size_t pos = 0; pos <= lastStart; ++pos) {
    if (text.substr(pos, pattern.size()) == pattern && pos + pattern.size() <= text.size())
      return true;
  }
  return false;
}

int CountOnes(std::span<const int> values) {
  int count = 0;
  for (int v : values) count += (v == 1);
  return count;
}

}  // namespace vmp
