#include "platform/wav_file.h"

#include <bit>
#include <cstring>

namespace vmp {
namespace {

void Put16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out + 2, value >> 16);
}

bool WriteAt(std::FILE* file, long offset, uint32_t value) {
  uint8_t bytes[4];
  Put32(bytes, value);
  return std::fseek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, 4, file) == 4;
}

}  // namespace

CWavFileWriter::~CWavFileWriter() { Close(); }

bool CWavFileWriter::Open(const std::string& path, int channels, int sampleRate) {
  Close();
  if (channels < 1 || channels > 8 || sampleRate < 8000 || sampleRate > 192000) return false;
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  path_ = path;
  channels_ = channels;
  sampleRate_ = sampleRate;
  frames_ = 0;
  failed_ = false;

  const uint32_t blockAlign = static_cast<uint32_t>(channels) * 2;
  uint8_t header[kHeaderBytes];
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 36);  // patched on Close
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);  // PCM
  Put16(header + 22, static_cast<uint32_t>(channels));
  Put32(header + 24, static_cast<uint32_t>(sampleRate));
  Put32(header + 28, static_cast<uint32_t>(sampleRate) * blockAlign);
  Put16(header + 32, blockAlign);
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, 0);  // patched on Close
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
  return !failed_;
}

bool CWavFileWriter::Write(const int16_t* samples, size_t frames) {
  if (!file_ || failed_) return false;
  const size_t count = frames * static_cast<size_t>(channels_);
  const uint64_t dataBytes = (frames_ + frames) * static_cast<uint64_t>(channels_) * 2;
  if (dataBytes > kMaxDataBytes) return false;
  if constexpr (std::endian::native == std::endian::little) {
    if (std::fwrite(samples, sizeof(int16_t), count, file_) != count) failed_ = true;
  } else {
    for (size_t i = 0; i < count && !failed_; ++i) {
      uint8_t bytes[2];
      Put16(bytes, static_cast<uint16_t>(samples[i]));
      if (std::fwrite(bytes, 1, 2, file_) != 2) failed_ = true;
    }
  }
  if (failed_) return false;
  frames_ += frames;
  return true;
}

bool CWavFileWriter::Close() {
  if (!file_) return true;
  const uint32_t dataBytes = static_cast<uint32_t>(frames_ * static_cast<uint64_t>(channels_) * 2);
  bool ok = !failed_;
  ok = WriteAt(file_, 4, dataBytes + 36) && ok;
  ok = WriteAt(file_, 40, dataBytes) && ok;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace vmp
