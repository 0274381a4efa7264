#include "common/random.h"

#include <chrono>

namespace vmp {

uint32_t RandomGenerator::SeedFromClock() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  uint32_t seed = static_cast<uint32_t>(micros ^ (micros >> 32)) & 0x7FFFFFFF;
  if (seed == 0) seed = 1;
  Seed(seed);
  return seed;
}

RandomGenerator& ProcessRandom() {
  static RandomGenerator generator;
  return generator;
}

int RandomBetween(int a, int b) { return RandomBetween(ProcessRandom(), a, b); }

}  // namespace vmp
