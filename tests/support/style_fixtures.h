// The style catalogue for tests (header-only; the test links the styles library).
#pragma once

#include <cstdint>
#include <memory>

#include "common/random.h"
#include "styles/catalogue.h"

namespace vmp::test {

// A catalogue built once per test program with the generator seeded at kSeed, which fixes
// the random entries of slot 0. Kept on the heap: the table is large.
template <uint32_t kSeed>
const StyleCatalogue& BuiltCatalogue() {
  static const std::unique_ptr<StyleCatalogue> catalogue = [] {
    auto c = std::make_unique<StyleCatalogue>();
    RandomGenerator generator(kSeed);
    c->Build(generator);
    return c;
  }();
  return *catalogue;
}

}  // namespace vmp::test
