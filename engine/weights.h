// Scale and chord weights: one digit per pitch class, 0 (avoid) to 9 (chord tone), after a
// 4-character label. Generators that choose pitches other than plain chord tones ask these.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/random.h"

namespace vmp {

struct WeightString {
  std::array<char, 17> text{};  // label (4), 12 digits, NUL

  static WeightString From(std::string_view sixteen);
  std::string_view Label() const { return std::string_view(text.data(), 4); }
  std::string_view View() const { return std::string_view(text.data(), 16); }
  int Weight(int pitch) const {
    const int pc = ((pitch % 12) + 12) % 12;
    const char digit = text[static_cast<size_t>(4 + pc)];
    return digit >= '0' && digit <= '9' ? digit - '0' : 0;
  }
  bool IsScaleTone(int pitch) const { return Weight(pitch) >= 5; }
  bool IsStrongTone(int pitch) const { return Weight(pitch) >= 8; }
  bool IsChordScaleTone(int pitch) const { return Weight(pitch) == 9; }
};

inline constexpr std::string_view kMajorScaleWeights = "xxxx919299192929";
inline constexpr std::string_view kMinorScaleWeights = "xxxx919295555929";

// Moves every digit `semitones` positions up (wrapping) and the label's root letter with
// it; a label beginning "REM" and a label whose first letter is no root stay.
WeightString TransposeWeights(const WeightString& weights, int semitones);
// The key scale of `mode` (2 minor, otherwise major) transposed up by keyRoot.
WeightString KeyScaleWeights(int mode, int keyRoot);

// The 648 chord weight entries of 19 bytes ("<code><12 digits>|\r\n"), NUL-ended, in a
// 16 KB buffer; rebuilt once per run after the knowledge bases are loaded.
class CChordWeightTable {
 public:
  static constexpr int kEntries = 648;
  static constexpr int kEntryBytes = 19;
  static constexpr int kBufferBytes = 16384;

  void Build();
  // The entry whose label equals the code (first match); all zeros when none.
  WeightString Find(std::string_view code) const;
  const char* Text() const { return buffer_.data(); }

 private:
  std::array<char, kBufferBytes> buffer_{};
};

// Combined weights of a chord in a key (scaleType 1 or 7 fits the chord to the key, a
// fourth above or a fifth above); "NoCd" gives the key scale.
WeightString ChordScaleWeights(std::string_view code, const CChordWeightTable& table, int mode,
                               int keyRoot, int scaleType);

// The first pitch below p whose weight is 8 or more (at most 10000 steps); 0 stays 0.
int StepDownInScale(int pitch, const WeightString& weights);
// The nearest pitch at or above p whose weight is 9, at most 12 steps up; p when none.
int RaiseToChordTone(int pitch, const WeightString& weights);
// The largest digit, then a pitch class drawn over 0..11 until one carries it.
int RandomStrongestPitchClass(const WeightString& weights, RandomGenerator& generator);

}  // namespace vmp
