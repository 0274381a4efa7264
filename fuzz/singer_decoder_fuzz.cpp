// The stand-in singer fed arbitrary control-change streams: every two bytes are a controller
// and a value; a byte pair with controller 0xFF renders a block of the length the value
// gives. The output must stay finite and within [-1, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugins/singer_synth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vmp::singer::CSingerSynth synth(44100.0f);
  float block[882];
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (data[i] == 0xFF) {
      const int frames = 1 + data[i + 1] * 3;  // 1..766
      synth.Render(block, frames);
      for (int f = 0; f < frames; ++f) {
        if (!std::isfinite(block[f]) || std::fabs(block[f]) > 1.0f) std::abort();
      }
    } else {
      synth.ControlChange(data[i], data[i + 1]);
    }
  }
  return 0;
}
