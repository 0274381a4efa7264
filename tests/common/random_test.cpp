/*
 * Checks RandomGenerator and RandomBetween: bounds given in either order give values across the
 * whole closed range, equal bounds return without drawing, and equal seeds give equal sequences
 * within 0..kMax. LastSeed reports the seed the generator was built with.
 */
#include "common/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vmp {
namespace {

TEST(Random, BetweenAcceptsEitherOrderAndCoversTheClosedRange) {
  RandomGenerator gen(42);
  std::set<int> seenUp, seenDown;
  // 400 draws per order is enough that each of the four values 2..5 should turn up in both sets.
  for (int i = 0; i < 400; ++i) {
    int a = RandomBetween(gen, 2, 5);
    int b = RandomBetween(gen, 5, 2);
    ASSERT_GE(a, 2); ASSERT_LE(a, 5);
    ASSERT_GE(b, 2); ASSERT_LE(b, 5);
    seenUp.insert(a);
    seenDown.insert(b);
  }
  EXPECT_EQ(seenUp, (std::set<int>{2, 3, 4, 5}));
  EXPECT_EQ(seenDown, (std::set<int>{2, 3, 4, 5}));
  // Only the upper end of the all-negative range is checked here.
  EXPECT_EQ(RandomBetween(gen, -3, -1) <= -1, true);
}

TEST(Random, EqualBoundsDoNotDraw) {
  RandomGenerator a(7), b(7);
  EXPECT_EQ(RandomBetween(a, 3, 3), 3);
  EXPECT_EQ(a.Next(), b.Next());  // a did not advance
}

TEST(Random, SameSeedSameSequenceAndSeedIsRecorded) {
  RandomGenerator a(12345), b(12345);
  for (int i = 0; i < 100; ++i) {
    int v = a.Next();
    ASSERT_EQ(v, b.Next());
    ASSERT_GE(v, 0);
    ASSERT_LE(v, RandomGenerator::kMax);
  }
  EXPECT_EQ(a.LastSeed(), 12345u);
  // A generator built without a seed reports 0.
  EXPECT_EQ(RandomGenerator().LastSeed(), 0u);
  // The recurrence from seed 1 starts 41, 18467, 6334 (the classic C library sequence).
  RandomGenerator one(1);
  EXPECT_EQ(one.Next(), 41);
  EXPECT_EQ(one.Next(), 18467);
  EXPECT_EQ(one.Next(), 6334);
}

}  // namespace
}  // namespace vmp
