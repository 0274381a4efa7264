#include "playback/loudness.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <numbers>
#include <thread>

#if VMP_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace vmp {

#if VMP_HAVE_EBUR128

namespace {

// The limiter aims this far under the ceiling, for the difference between its own estimate
// of the peaks between samples and the meter's.
constexpr double kCeilingMarginDb = 0.1;
// Loudness within this of the target ends the corrections.
constexpr double kLoudnessToleranceLu = 0.05;
constexpr int kMaxAttempts = 8;
// Gain dips start this long before a peak (the look-ahead) and recover with this time
// constant: short enough not to duck the music around a drum hit audibly, long enough not
// to distort the low notes.
constexpr double kLookAheadSeconds = 0.005;
constexpr double kReleaseSeconds = 0.08;

double DbToGain(double db) { return std::pow(10.0, db / 20.0); }
double GainToDb(double gain) { return gain > 0 ? 20.0 * std::log10(gain) : -HUGE_VAL; }

// Points between two samples come from a 4x oversampling interpolator: for each of the three
// in-between phases, a 12-tap Hann-windowed sinc over the samples n-5 .. n+6.
constexpr int kTapsBefore = 5;
constexpr int kTaps = 12;
using PhaseTaps = std::array<std::array<float, kTaps>, 3>;

const PhaseTaps& InterpolatorTaps() {
  static const PhaseTaps taps = [] {
    PhaseTaps t{};
    for (int phase = 1; phase <= 3; ++phase) {
      for (int k = 0; k < kTaps; ++k) {
        const double x = phase / 4.0 - (k - kTapsBefore);
        const double sinc = std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double window = 0.5 * (1.0 + std::cos(std::numbers::pi * x / 6.5));
        t[phase - 1][k] = static_cast<float>(sinc * window);
      }
    }
    return t;
  }();
  return taps;
}

// The largest magnitude, over all channels, of each frame's samples and of the points
// between it and the next frame.
std::vector<float> FramePeaks(std::span<const float> x, int channels) {
  const size_t frames = x.size() / static_cast<size_t>(channels);
  const PhaseTaps& taps = InterpolatorTaps();
  std::vector<float> peaks(frames, 0.0f);
  auto at = [&](int64_t frame, int channel) {
    return frame < 0 || frame >= static_cast<int64_t>(frames)
               ? 0.0f
               : x[static_cast<size_t>(frame) * channels + channel];
  };
  for (size_t n = 0; n < frames; ++n) {
    const bool inside = n >= kTapsBefore && n + kTaps - kTapsBefore <= frames;
    float peak = 0;
    for (int c = 0; c < channels; ++c) {
      float window[kTaps];
      for (int k = 0; k < kTaps; ++k) {
        window[k] = inside ? x[(n + k - kTapsBefore) * channels + c]
                           : at(static_cast<int64_t>(n) + k - kTapsBefore, c);
      }
      peak = std::max(peak, std::fabs(window[kTapsBefore]));
      for (const auto& phase : taps) {
        float sum = 0;
        for (int k = 0; k < kTaps; ++k) sum += phase[k] * window[k];
        peak = std::max(peak, std::fabs(sum));
      }
    }
    peaks[n] = peak;
  }
  return peaks;
}

// The gain of each frame: `gain`, dipping wherever gain times the frame's peak would pass
// `ceiling`. Each frame's dip is the least of what the frames up to a look-ahead later need,
// recovered exponentially, then averaged over the look-ahead: every average includes the
// frame's own need, so no frame ends above the ceiling, and the gain moves in ramps.
std::vector<float> GainCurve(const std::vector<float>& peaks, double gain, double ceiling,
                             int sampleRate) {
  const size_t frames = peaks.size();
  const float loudest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
  if (loudest * gain <= ceiling) return std::vector<float>(frames, static_cast<float>(gain));

  const size_t lookAhead = std::max<size_t>(1, static_cast<size_t>(kLookAheadSeconds * sampleRate));
  std::vector<float> need(frames);
  for (size_t n = 0; n < frames; ++n) {
    need[n] = peaks[n] * gain > ceiling ? static_cast<float>(ceiling / (peaks[n] * gain)) : 1.0f;
  }
  // Least need over [n, n + lookAhead), from a queue of candidates (increasing needs).
  std::vector<float> dip(frames);
  std::deque<size_t> least;
  for (size_t i = frames; i-- > 0;) {
    while (!least.empty() && need[least.back()] >= need[i]) least.pop_back();
    least.push_back(i);
    while (least.front() >= i + lookAhead) least.pop_front();
    dip[i] = need[least.front()];
  }
  const double recovery = std::exp(-1.0 / (kReleaseSeconds * sampleRate));
  double held = 1.0;
  for (size_t n = 0; n < frames; ++n) {
    held = std::min<double>(dip[n], 1.0 - (1.0 - held) * recovery);
    dip[n] = static_cast<float>(held);
  }
  // Frames before the start count as the first frame's dip, which is no more than the need
  // of any frame within the look-ahead: a peak at the very start is ramped down to as well.
  std::vector<float> curve(frames);
  const float before = dip.empty() ? 1.0f : dip[0];
  double sum = static_cast<double>(lookAhead) * before;
  for (size_t n = 0; n < frames; ++n) {
    sum += dip[n] - (n >= lookAhead ? dip[n - lookAhead] : before);
    curve[n] = static_cast<float>(gain * std::min(1.0, sum / static_cast<double>(lookAhead)));
  }
  return curve;
}

struct MeterDeleter {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Meter = std::unique_ptr<ebur128_state, MeterDeleter>;

// The true peak costs most of the measurement: a meter without it reads only the loudness.
Meter NewMeter(int channels, int sampleRate, bool truePeak = true) {
  if (channels < 1 || sampleRate < 1) return nullptr;
  return Meter(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                            truePeak ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I));
}

bool ReadMeter(ebur128_state* meter, int channels, LoudnessFigures& figures, bool truePeak = true) {
  double lufs = 0;
  if (ebur128_loudness_global(meter, &lufs) != EBUR128_SUCCESS) return false;
  figures.integratedLufs = lufs;
  if (!truePeak) return true;
  double peak = 0;
  for (int c = 0; c < channels; ++c) {
    double channelPeak = 0;
    if (ebur128_true_peak(meter, static_cast<unsigned>(c), &channelPeak) != EBUR128_SUCCESS) {
      return false;
    }
    peak = std::max(peak, channelPeak);
  }
  figures.truePeakDbtp = GainToDb(peak);
  return true;
}

// Feeds channels [first, first + count) of the samples, multiplied by `curve`, to `meter`.
bool FeedWithCurve(ebur128_state* meter, std::span<const float> x, const std::vector<float>& curve,
                   int channels, int first, int count) {
  constexpr size_t kBlockFrames = 8192;
  std::vector<float> block(kBlockFrames * static_cast<size_t>(count));
  for (size_t start = 0; start < curve.size(); start += kBlockFrames) {
    const size_t frames = std::min(kBlockFrames, curve.size() - start);
    for (size_t f = 0; f < frames; ++f) {
      for (int c = 0; c < count; ++c) {
        block[f * count + c] = x[(start + f) * channels + first + c] * curve[start + f];
      }
    }
    if (ebur128_add_frames_float(meter, block.data(), frames) != EBUR128_SUCCESS) return false;
  }
  return true;
}

// Measures the samples as they will be once multiplied by `curve`, without changing them.
// The true peak, most of the work, is measured for each channel on a thread of its own
// (the channels' peaks do not depend on each other); the loudness on the calling thread.
bool MeasureWithCurve(std::span<const float> x, const std::vector<float>& curve, int channels,
                      int sampleRate, LoudnessFigures& figures) {
  std::vector<double> peaks(static_cast<size_t>(channels), -1.0);
  std::vector<std::thread> workers;
  for (int c = 0; c < channels; ++c) {
    workers.emplace_back([&, c] {
      Meter meter(ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_TRUE_PEAK));
      double peak = 0;
      if (meter && FeedWithCurve(meter.get(), x, curve, channels, c, 1) &&
          ebur128_true_peak(meter.get(), 0, &peak) == EBUR128_SUCCESS) {
        peaks[static_cast<size_t>(c)] = peak;
      }
    });
  }
  Meter meter = NewMeter(channels, sampleRate, false);
  const bool measured = meter && FeedWithCurve(meter.get(), x, curve, channels, 0, channels) &&
                        ReadMeter(meter.get(), channels, figures, false);
  for (std::thread& worker : workers) worker.join();
  const double loudest = *std::max_element(peaks.begin(), peaks.end());
  if (!measured || *std::min_element(peaks.begin(), peaks.end()) < 0) return false;
  figures.truePeakDbtp = GainToDb(loudest);
  return true;
}

}  // namespace

bool MeasureLoudness(std::span<const float> interleaved, int channels, int sampleRate,
                     LoudnessFigures& figures) {
  Meter meter = NewMeter(channels, sampleRate);
  if (!meter) return false;
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  if (frames > 0 && ebur128_add_frames_float(meter.get(), interleaved.data(), frames) != EBUR128_SUCCESS) {
    return false;
  }
  return ReadMeter(meter.get(), channels, figures);
}

NormaliseResult NormaliseLoudness(std::vector<float>& interleaved, int channels, int sampleRate,
                                  const LoudnessTarget& target) {
  NormaliseResult result;
  // The peak before comes from the limiter's own estimate, which sees the same points
  // between samples as the meter, at a fraction of its cost.
  Meter meter = NewMeter(channels, sampleRate, false);
  if (!meter || interleaved.size() < static_cast<size_t>(channels) ||
      ebur128_add_frames_float(meter.get(), interleaved.data(), interleaved.size() / channels) !=
          EBUR128_SUCCESS ||
      !ReadMeter(meter.get(), channels, result.before, false)) {
    return result;
  }
  const std::vector<float> peaks = FramePeaks(interleaved, channels);
  const float loudest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
  result.before.truePeakDbtp = GainToDb(loudest);
  result.measured = true;
  result.after = result.before;
  if (!std::isfinite(result.before.integratedLufs)) return result;  // nothing to bring up

  double gainDb = target.integratedLufs - result.before.integratedLufs;
  double ceilingDb = target.truePeakDbtp - kCeilingMarginDb;
  std::vector<float> curve;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    curve = GainCurve(peaks, DbToGain(gainDb), DbToGain(ceilingDb), sampleRate);
    LoudnessFigures figures;
    if (!MeasureWithCurve(interleaved, curve, channels, sampleRate, figures)) {
      result.measured = false;
      return result;
    }
    result.after = figures;
    result.gainDb = gainDb;
    const double missLu = target.integratedLufs - figures.integratedLufs;
    const bool peakHolds = figures.truePeakDbtp <= target.truePeakDbtp;
    if (peakHolds && std::fabs(missLu) <= kLoudnessToleranceLu) break;
    if (attempt + 1 == kMaxAttempts) break;  // `curve` stays the one just measured
    // What the limiter takes off lowers the loudness, so the gain rises until the target is
    // met; a peak the limiter's estimate missed lowers its ceiling by as much.
    if (!peakHolds) ceilingDb -= figures.truePeakDbtp - target.truePeakDbtp + kCeilingMarginDb;
    gainDb += missLu;
  }
  float lowest = static_cast<float>(DbToGain(result.gainDb));
  const size_t frames = curve.size();
  for (size_t n = 0; n < frames; ++n) {
    lowest = std::min(lowest, curve[n]);
    for (int c = 0; c < channels; ++c) interleaved[n * channels + c] *= curve[n];
  }
  result.limitedDb = std::max(0.0, result.gainDb - GainToDb(lowest));
  return result;
}

#else

bool MeasureLoudness(std::span<const float>, int, int, LoudnessFigures&) { return false; }

NormaliseResult NormaliseLoudness(std::vector<float>&, int, int, const LoudnessTarget&) {
  return {};
}

#endif

}  // namespace vmp
