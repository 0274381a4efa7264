// The program's pseudo-random generator: values 0..32767 from a 32-bit linear congruential
// recurrence, seedable so that a run can be repeated exactly. The generator remembers the
// seed that was last set (written into arranged files).
#pragma once

#include <cstdint>

namespace vmp {

class RandomGenerator {
 public:
  static constexpr int kMax = 32767;

  RandomGenerator() = default;
  explicit RandomGenerator(uint32_t seed) { Seed(seed); }

  void Seed(uint32_t seed) {
    state_ = seed;
    lastSeed_ = seed;
    seeded_ = true;
  }
  // Seeds from the clock and returns the seed used.
  uint32_t SeedFromClock();

  // Next value, 0..32767.
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

  // The seed last set; 0 when never seeded.
  uint32_t LastSeed() const { return seeded_ ? lastSeed_ : 0; }
  bool Seeded() const { return seeded_; }

 private:
  uint32_t state_ = 1;
  uint32_t lastSeed_ = 0;
  bool seeded_ = false;
};

// Uniform integer between a and b inclusive, in either order: lo + next mod (hi - lo + 1).
// When a == b returns a without drawing.
inline int RandomBetween(RandomGenerator& generator, int a, int b) {
  if (a == b) return a;
  const int lo = a < b ? a : b;
  const int hi = a < b ? b : a;
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
  const uint32_t next = static_cast<uint32_t>(generator.Next());
  // Ranges that fit 32 bits (all but the widest) take the cheaper division.
  const uint64_t offset = range <= UINT32_MAX ? next % static_cast<uint32_t>(range) : next % range;
  return static_cast<int>(lo + static_cast<int64_t>(offset));
}

// The process-wide generator (start-up choices such as the style catalogue's random riffs).
// Not thread-safe: used by one thread at a time, like the engine.
RandomGenerator& ProcessRandom();
int RandomBetween(int a, int b);

}  // namespace vmp
