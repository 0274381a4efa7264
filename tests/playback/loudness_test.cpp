// Normalising a render: a plain gain where the peaks allow it, a look-ahead limiter on the
// peaks where they do not, and the loudness target met either way.
#include "playback/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace vmp {
namespace {

constexpr int kRate = 44100;

// Stereo: a 440 Hz tone at `toneDb` dBFS for `seconds`, with a 0.5 ms full-scale burst of
// 3 kHz every second when `clicks` (a peak far above the average, like a rim shot).
std::vector<float> ToneWithClicks(double toneDb, double seconds, bool clicks) {
  const auto frames = static_cast<size_t>(seconds * kRate);
  const double amplitude = std::pow(10.0, toneDb / 20.0);
  std::vector<float> x(frames * 2);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / kRate;
    double v = amplitude * std::sin(2 * std::numbers::pi * 440 * t);
    if (clicks && n % kRate < kRate / 2000) v = std::sin(2 * std::numbers::pi * 3000 * t);
    x[2 * n] = x[2 * n + 1] = static_cast<float>(v);
  }
  return x;
}

TEST(Loudness, APlainGainWhereThePeaksAllowIt) {
  if (!HaveLoudnessMeter()) GTEST_SKIP() << "no libebur128 in this build";
  std::vector<float> x = ToneWithClicks(-30, 5, false);
  const std::vector<float> original = x;
  const NormaliseResult r = NormaliseLoudness(x, 2, kRate, {-16, -1});
  ASSERT_TRUE(r.measured);
  EXPECT_NEAR(r.after.integratedLufs, -16, 0.1);
  EXPECT_LE(r.after.truePeakDbtp, -1);
  EXPECT_EQ(r.limitedDb, 0);
  EXPECT_NEAR(r.before.integratedLufs + r.gainDb, -16, 0.1);
  // Every sample is the original times one gain.
  const double gain = std::pow(10.0, r.gainDb / 20.0);
  for (size_t i = 0; i < x.size(); i += 997) EXPECT_NEAR(x[i], original[i] * gain, 1e-5);
}

TEST(Loudness, PeaksAPlainGainWouldPushOverTheCeilingAreLimitedAndTheTargetStillMet) {
  if (!HaveLoudnessMeter()) GTEST_SKIP() << "no libebur128 in this build";
  // Full-scale clicks over a tone at -36 dBFS: the gain to the target would lift the clicks
  // well above full scale.
  for (const double target : {-16.0, -23.0, -10.0}) {
    SCOPED_TRACE(target);
    std::vector<float> x = ToneWithClicks(-36, 6, true);
    const std::vector<float> original = x;
    const NormaliseResult r = NormaliseLoudness(x, 2, kRate, {target, -1});
    ASSERT_TRUE(r.measured);
    EXPECT_NEAR(r.after.integratedLufs, target, 0.1);
    EXPECT_LE(r.after.truePeakDbtp, -1);
    EXPECT_GT(r.limitedDb, 3);
    // Measured again from the result itself.
    LoudnessFigures again;
    ASSERT_TRUE(MeasureLoudness(x, 2, kRate, again));
    EXPECT_NEAR(again.integratedLufs, r.after.integratedLufs, 0.01);
    EXPECT_LE(again.truePeakDbtp, -1);
    // Between the clicks, the tone has the full gain back: the limiter acts around the peaks
    // only (its release is well under the half second to the middle).
    const double gain = std::pow(10.0, r.gainDb / 20.0);
    const size_t middle = static_cast<size_t>(2.5 * kRate);
    double level = 0, levelBefore = 0;
    for (size_t n = middle; n < middle + 441; ++n) {
      level = std::max(level, std::fabs(static_cast<double>(x[2 * n])));
      levelBefore = std::max(levelBefore, std::fabs(static_cast<double>(original[2 * n])));
    }
    EXPECT_NEAR(20 * std::log10(level / (levelBefore * gain)), 0, 0.1);
  }
}

TEST(Loudness, SilenceIsLeftAsItIs) {
  if (!HaveLoudnessMeter()) GTEST_SKIP() << "no libebur128 in this build";
  std::vector<float> x(2 * kRate, 0.0f);
  const NormaliseResult r = NormaliseLoudness(x, 2, kRate, {-16, -1});
  ASSERT_TRUE(r.measured);
  EXPECT_FALSE(std::isfinite(r.before.integratedLufs));
  EXPECT_EQ(r.gainDb, 0);
  for (float v : x) ASSERT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace vmp
