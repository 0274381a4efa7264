// Drives the singing host as the singing run does, into the capture device, and measures
// what comes out: pitch (autocorrelation), onsets (short-time level) and the first two
// formants (linear prediction on a 11025 Hz copy). Header-only, for the tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "platform/wave_device.h"
#include "voice/singing_cc.h"
#include "voice/vst_host.h"

namespace vmp::test {

struct SungNoteAt {
  int startMs;
  int pitch;
  std::string phoneme;
};

struct SingResult {
  std::vector<int16_t> samples;   // as the device played them, from frame 0
  std::vector<int64_t> expected;  // per note: the frame where its sequence should be heard
};

// Sends every block that is due and waits for each answer from the plug-in's process;
// returns the frames written into the ring.
inline int RenderDue(CVstHostMain& host) {
  int written = 0;
  for (int turn = 0; turn < 64; ++turn) {
    written += host.RenderBlock();
    if (!host.BlockInFlight() || !host.AwaitBlock(5000)) break;
  }
  return written;
}

// Queues the voice set-up, then each note's sequence when its time comes, rendering what is
// due and advancing the device's clock by 10 ms each turn.
inline SingResult Sing(CVstHostMain& host, int voiceValue, int quarterMs, const std::vector<SungNoteAt>& notes,
                       int tailMs) {
  auto* device = static_cast<CCaptureWaveDevice*>(host.WaveOut().Device());
  SingResult result;
  for (const CcPair& p : VoiceSetupPairs(voiceValue)) host.QueueMidi(0xB0, p.controller, p.value);
  const int endMs = (notes.empty() ? 0 : notes.back().startMs) + tailMs;
  size_t next = 0;
  for (int ms = 0; ms <= endMs; ms += 10) {
    while (next < notes.size() && notes[next].startMs <= ms) {
      result.expected.push_back(int64_t(device->Position()) + host.LeadFrames());
      for (const CcPair& p : NoteSequencePairs(notes[next].pitch, quarterMs, notes[next].phoneme)) {
        host.QueueMidi(0xB0, p.controller, p.value);
      }
      for (const CcPair& p : NoteEndPairs()) host.QueueMidi(0xB0, p.controller, p.value);
      ++next;
    }
    RenderDue(host);
    device->Advance(441);
  }
  RenderDue(host);
  device->Advance(size_t(host.LeadFrames()));
  result.samples = device->Captured();
  return result;
}

// Fundamental of samples [from, from + length) in Hz (0 when unvoiced): normalized
// autocorrelation, the first lag whose value comes close to the best, refined by a parabola.
inline double EstimatePitch(const std::vector<int16_t>& s, size_t from, size_t length, double rate = 44100) {
  if (from + length > s.size()) return 0;
  const int minLag = static_cast<int>(rate / 1100), maxLag = static_cast<int>(rate / 60);
  const size_t n = length - size_t(maxLag);
  std::vector<double> r(size_t(maxLag) + 2, 0.0);
  for (int lag = minLag - 1; lag <= maxLag + 1 && lag < static_cast<int>(r.size()); ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = s[from + i], y = s[from + i + size_t(lag)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    r[size_t(lag)] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
  }
  double best = 0;
  for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, r[size_t(lag)]);
  if (best < 0.5) return 0;
  for (int lag = minLag; lag < maxLag; ++lag) {
    const double v = r[size_t(lag)];
    if (v >= 0.9 * best && v >= r[size_t(lag) - 1] && v >= r[size_t(lag) + 1]) {
      const double a = r[size_t(lag) - 1], b = v, c = r[size_t(lag) + 1];
      const double denom = a - 2 * b + c;
      const double shift = denom != 0 ? 0.5 * (a - c) / denom : 0;
      return rate / (lag + shift);
    }
  }
  return 0;
}

// Median of the pitch over windows of 2048 samples, hop 1024, inside [from, to).
inline double MedianPitch(const std::vector<int16_t>& s, size_t from, size_t to) {
  std::vector<double> f;
  for (size_t at = from; at + 2048 <= to; at += 1024) {
    const double p = EstimatePitch(s, at, 2048);
    if (p > 0) f.push_back(p);
  }
  if (f.empty()) return 0;
  std::nth_element(f.begin(), f.begin() + long(f.size() / 2), f.end());
  return f[f.size() / 2];
}

inline double CentsBetween(double hz, int midiNote) {
  const double ref = 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
  return 1200.0 * std::log2(hz / ref);
}

// The first frame in [from, to) whose 1 ms level reaches `fraction` of the loudest 1 ms level
// in that range; -1 when none.
inline int64_t Onset(const std::vector<int16_t>& s, size_t from, size_t to, double fraction) {
  to = std::min(to, s.size());
  constexpr size_t w = 44;
  std::vector<double> level;
  for (size_t at = from; at + w <= to; at += w) {
    double e = 0;
    for (size_t i = 0; i < w; ++i) e += double(s[at + i]) * s[at + i];
    level.push_back(std::sqrt(e / w));
  }
  if (level.empty()) return -1;
  const double peak = *std::max_element(level.begin(), level.end());
  for (size_t k = 0; k < level.size(); ++k) {
    if (peak > 0 && level[k] >= fraction * peak) return int64_t(from + k * w);
  }
  return -1;
}

// F1 and F2 (Hz) of samples [from, from + 8192): low-passed and decimated to 11025 Hz,
// pre-emphasised, Hamming-windowed, 12th-order linear prediction; the first two peaks of the
// prediction envelope above 150 Hz.
inline std::pair<double, double> Formants(const std::vector<int16_t>& s, size_t from) {
  constexpr int kTaps = 63, kDecim = 4, kOrder = 12;
  constexpr double kPi = 3.14159265358979;
  std::vector<double> h(kTaps);
  const double cutoff = 4500.0 / 44100.0;
  for (int i = 0; i < kTaps; ++i) {
    const double m = i - (kTaps - 1) / 2.0;
    const double sinc = m == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * m) / (kPi * m);
    h[size_t(i)] = sinc * (0.54 - 0.46 * std::cos(2 * kPi * i / (kTaps - 1)));
  }
  std::vector<double> x;
  for (size_t at = from; at + kTaps < from + 8192 && at + kTaps < s.size(); at += kDecim) {
    double v = 0;
    for (int i = 0; i < kTaps; ++i) v += h[size_t(i)] * s[at + size_t(i)];
    x.push_back(v);
  }
  for (size_t i = x.size(); i-- > 1;) x[i] -= 0.9 * x[i - 1];
  for (size_t i = 0; i < x.size(); ++i) x[i] *= 0.54 - 0.46 * std::cos(2 * kPi * double(i) / double(x.size() - 1));
  std::vector<double> r(kOrder + 1, 0.0);
  for (int k = 0; k <= kOrder; ++k) {
    for (size_t i = size_t(k); i < x.size(); ++i) r[size_t(k)] += x[i] * x[i - size_t(k)];
  }
  std::vector<double> a(kOrder + 1, 0.0), tmp;
  a[0] = 1;
  double err = r[0];
  for (int i = 1; i <= kOrder && err > 0; ++i) {
    double acc = r[size_t(i)];
    for (int j = 1; j < i; ++j) acc += a[size_t(j)] * r[size_t(i - j)];
    const double k = -acc / err;
    tmp = a;
    for (int j = 1; j < i; ++j) a[size_t(j)] = tmp[size_t(j)] + k * tmp[size_t(i - j)];
    a[size_t(i)] = k;
    err *= 1 - k * k;
  }
  const double rate = 44100.0 / kDecim;
  std::vector<double> env;
  for (double f = 0; f <= 4500; f += 5) {
    std::complex<double> sum = 0;
    for (int k = 0; k <= kOrder; ++k) sum += a[size_t(k)] * std::polar(1.0, -2 * kPi * f * k / rate);
    env.push_back(1.0 / std::abs(sum));
  }
  std::vector<double> peaks;
  for (size_t i = 1; i + 1 < env.size(); ++i) {
    const double f = double(i) * 5;
    if (f > 150 && env[i] > env[i - 1] && env[i] >= env[i + 1]) peaks.push_back(f);
  }
  return {peaks.size() > 0 ? peaks[0] : 0, peaks.size() > 1 ? peaks[1] : 0};
}

}  // namespace vmp::test
