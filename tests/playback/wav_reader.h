// Reads back the 16-bit PCM WAV files the tests produce, and measures signal levels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vmp::test {

struct WavContent {
  bool valid = false;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  uint32_t riffSize = 0;
  uint32_t dataSize = 0;
  std::vector<int16_t> samples;

  size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
  double Seconds() const { return sampleRate ? static_cast<double>(Frames()) / sampleRate : 0; }
  int Peak() const {
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
  }
};

inline WavContent ReadWav(const std::string& path) {
  WavContent wav;
  const std::vector<uint8_t> b = ReadBytes(path);
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " ||
      std::string(b.begin() + 36, b.begin() + 40) != "data" || u16(20) != 1) {
    return wav;
  }
  wav.riffSize = u32(4);
  wav.channels = static_cast<int>(u16(22));
  wav.sampleRate = static_cast<int>(u32(24));
  wav.bitsPerSample = static_cast<int>(u16(34));
  wav.dataSize = u32(40);
  if (wav.dataSize != b.size() - 44 || wav.bitsPerSample != 16) return wav;
  for (size_t at = 44; at + 1 < b.size(); at += 2) wav.samples.push_back(static_cast<int16_t>(u16(at)));
  wav.valid = true;
  return wav;
}

// The RMS level of samples [from, to) of a signal (0 for an empty range).
inline double Rms(const std::vector<double>& s, double from, double to) {
  const size_t a = size_t(std::max(0.0, from)), b = std::min(s.size(), size_t(std::max(0.0, to)));
  if (b <= a) return 0;
  double e = 0;
  for (size_t i = a; i < b; ++i) e += s[i] * s[i];
  return std::sqrt(e / double(b - a));
}

}  // namespace vmp::test
