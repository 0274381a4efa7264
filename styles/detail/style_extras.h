// Extra set-up steps that some style rows name: scales, a fixed riff, a hand-set mix.
#pragma once

#include "styles/style_params.h"

namespace vmp::detail {

void AcousticMix(CStyleParams& style);
void PentatonicScale(CStyleParams& style);
void RyukyuScale(CStyleParams& style);
void JapaneseYoScale(CStyleParams& style);
void JapaneseInScale(CStyleParams& style);
void ArabianScale(CStyleParams& style);
// Replaces the random riff by the fixed 13-entry riff.
void FixedRiff(CStyleParams& style);

}  // namespace vmp::detail
