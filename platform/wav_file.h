// A writer for 16-bit PCM WAV files (RIFF "WAVE", format 1).
//
// The header is written first with zero sizes and patched on Close, so a file can be
// written as a stream of unknown length. The format's size fields are 32 bits wide: the
// writer refuses frames that would take the data past them instead of wrapping.
//
// One thread at a time: the thread that writes also closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vmp {

class CWavFileWriter {
 public:
  static constexpr int kDefaultSampleRate = 44100;
  static constexpr int kDefaultChannels = 2;
  static constexpr uint32_t kHeaderBytes = 44;
  // Largest data chunk whose RIFF size (data + 36) still fits in 32 bits.
  static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

  CWavFileWriter() = default;
  ~CWavFileWriter();
  CWavFileWriter(const CWavFileWriter&) = delete;
  CWavFileWriter& operator=(const CWavFileWriter&) = delete;

  // Creates or truncates `path` and writes the header. False when the file cannot be
  // written or the format is not 1..8 channels at 8000..192000 Hz.
  bool Open(const std::string& path, int channels = kDefaultChannels,
            int sampleRate = kDefaultSampleRate);
  // Appends `frames` interleaved frames. False (nothing written) when the file is not open,
  // a write failed, or the frames would not fit the format's 32-bit sizes.
  bool Write(const int16_t* samples, size_t frames);
  // Patches the sizes and closes. False when any write or the close failed.
  bool Close();

  bool IsOpen() const { return file_ != nullptr; }
  uint64_t FramesWritten() const { return frames_; }
  int Channels() const { return channels_; }
  int SampleRate() const { return sampleRate_; }
  const std::string& Path() const { return path_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  int channels_ = kDefaultChannels;
  int sampleRate_ = kDefaultSampleRate;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

}  // namespace vmp
