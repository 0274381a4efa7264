// Building the style catalogue at start-up: the random riffs of all 216 records and the one
// record an arrangement uses (common set-up, style routine, grids, finishing step); and every
// record set up once, as a full listing reads them. The target is well under 10 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "styles/catalogue.h"

namespace {

void BM_BuildStyleCatalogue(benchmark::State& state) {
  auto catalogue = std::make_unique<vmp::StyleCatalogue>();
  vmp::RandomGenerator generator(1);
  for (auto _ : state) {
    catalogue->Build(generator);
    benchmark::DoNotOptimize(catalogue->At(8, 23).riff[0]);
  }
}
BENCHMARK(BM_BuildStyleCatalogue)->Unit(benchmark::kMillisecond);

void BM_SetUpEveryRecord(benchmark::State& state) {
  auto catalogue = std::make_unique<vmp::StyleCatalogue>();
  auto scratch = std::make_unique<vmp::CStyleParams>();
  vmp::RandomGenerator generator(1);
  for (auto _ : state) {
    catalogue->Build(generator);
    for (int genre = 0; genre < vmp::kGenreCount; ++genre) {
      for (int slot = 0; slot < vmp::kSlotCount; ++slot) catalogue->CopyRecord(genre, slot, *scratch);
    }
    benchmark::DoNotOptimize(scratch->riff[0]);
  }
}
BENCHMARK(BM_SetUpEveryRecord)->Unit(benchmark::kMillisecond);

void BM_MakeStyleCurrent(benchmark::State& state) {
  auto catalogue = std::make_unique<vmp::StyleCatalogue>();
  vmp::RandomGenerator generator(1);
  catalogue->Build(generator);
  for (auto _ : state) {
    vmp::MakeStyleCurrent(catalogue->At(5, 9));
    benchmark::DoNotOptimize(vmp::CurrentStyle().tempoMicros);
  }
}
BENCHMARK(BM_MakeStyleCurrent);

}  // namespace

// The first build of a process (cold caches, first text conversions) is what start-up pays:
// time it once before the repeated measurements.
int main(int argc, char** argv) {
  auto start = std::chrono::steady_clock::now();
  vmp::BuildStyleCatalogue();
  auto elapsed = std::chrono::steady_clock::now() - start;
  std::printf("first BuildStyleCatalogue: %.3f ms\n",
              std::chrono::duration<double, std::milli>(elapsed).count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
