#include "app/common/random.h"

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

int RandomBetween(RandomGenerator& generator, int a, int b) {
  if (a == b) return a;
  int lo = a < b ? a : b;
  int hi = a < b ? b : a;
  long long range = static_cast<long long>(hi) - lo + 1;
  return static_cast<int>(lo + generator.Next() % range);
}

RandomGenerator& ProcessRandom() {
  static RandomGenerator generator;
  return generator;
}

int RandomBetween(int a, int b) { return RandomBetween(ProcessRandom(), a, b); }

}  // namespace vmp
