// Loudness of rendered audio: the EBU R128 measurement (integrated loudness in LUFS, true
// peak in dBTP, both from libebur128) and the normalisation of a whole render to a target.
//
// Normalising a finished render is a gain and, only where that gain would lift a peak above
// the ceiling, a look-ahead peak limiter: the gain towards the loudness target is applied
// everywhere, and around each peak that would pass the ceiling the gain dips smoothly
// (a linear ramp over the look-ahead before it, an exponential release after it), so no
// sample and no point between samples ends above the ceiling. Loudness and true peak are
// then measured again and the gain corrected until both hold.
#pragma once

#include <cmath>
#include <span>
#include <vector>

namespace vmp {

// True when this build measures loudness (libebur128 was found). Known at compile time, so
// that asking does not load the meter's library.
constexpr bool HaveLoudnessMeter() { return VMP_HAVE_EBUR128 != 0; }

struct LoudnessFigures {
  double integratedLufs = -HUGE_VAL;  // -inf: silence (nothing above the absolute gate)
  double truePeakDbtp = -HUGE_VAL;    // -inf: all samples zero
};

// Measures interleaved float samples (full scale 1.0). False when the build has no meter or
// the format is not one libebur128 takes.
bool MeasureLoudness(std::span<const float> interleaved, int channels, int sampleRate,
                     LoudnessFigures& figures);

struct LoudnessTarget {
  double integratedLufs = -16.0;
  double truePeakDbtp = -1.0;
};

struct NormaliseResult {
  bool measured = false;  // false: no meter in this build, or it failed; samples unchanged
  LoudnessFigures before;  // its true peak is the limiter's estimate (4x oversampled)
  LoudnessFigures after;   // measured on the result
  double gainDb = 0;     // the gain applied outside the limiter's dips
  double limitedDb = 0;  // the limiter's deepest dip below that gain (0: a plain gain)
};

// Brings interleaved float samples to `target` in place (see the top of this file). Silence
// is left as it is. Any thread.
NormaliseResult NormaliseLoudness(std::vector<float>& interleaved, int channels, int sampleRate,
                                  const LoudnessTarget& target);

}  // namespace vmp
