// The busy animation of the main window (control 1027): a ring of dots whose bright head
// turns while the engine works (state 1) and a pulsing pair of circles while the karaoke
// file is built (state 2). Drawn into a 32-bit RGB image (0x00RRGGBB) that the front end
// copies to the screen.
//
// State and phase are atomics: the arrangement thread sets the state and advances the
// phase (engine progress calls), the UI thread's timer advances it too and draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/random.h"

namespace vmp {

struct Rgb {
  int r = 0, g = 0, b = 0;
  uint32_t Packed() const { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
  bool operator==(const Rgb&) const = default;
};

// Each component doubled, or 255 when it is at least 128.
Rgb DoubledColour(Rgb base);

class ActivityIndicator {
 public:
  // Any thread.
  void SetBaseColour(Rgb base) { base_ = base; }
  void SetState(int state) { state_.store(state); }
  void SetPhase(double phase) { phase_.store(phase); }
  int State() const { return state_.load(); }
  double Phase() const { return phase_.load(); }
  Rgb BaseColour() const { return base_; }

  // UI thread. Draws the current state and phase into `pixels` (width x height, row by row).
  void Draw(std::vector<uint32_t>& pixels, int width, int height) const;

  // The angle of the head in state 1 for a phase: (180 - phase / 100 * 360) truncated,
  // modulo 360 (0..359).
  static int HeadAngle(double phase);

 private:
  Rgb base_{32, 64, 32};
  std::atomic<int> state_{1};
  std::atomic<double> phase_{0};
  // The dots' flicker has a generator of its own: the process-wide one belongs to the
  // engine, which may be arranging on another thread.
  mutable RandomGenerator random_{20};
};

}  // namespace vmp
