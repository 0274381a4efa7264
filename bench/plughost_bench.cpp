// What running a plug-in in its own process costs, beside running it in the player's process
// as the singing host used to: the stand-in singer renders the host's fixed block (512
// frames) with a new syllable every 500 ms,
//   InProcess      the plug-in driven directly in this process (velmorant-plughost's driver,
//                  the calls the in-process host made);
//   ThroughProcess the same through velmorant-plughost: the block's events into the shared
//                  memory, the wake-up, the answer waited for (as the offline singer does).
// Counters: "block_us" the mean wall time of one block from request to answer, "cpu_us" the
// processor time per block of both processes together (the host process's is read once it
// has ended), "x_realtime" seconds of audio per second of wall time. The process hop's added
// latency is ThroughProcess's block_us less InProcess's: the live host writes a block into the
// wave ring that much later, against a lead of 2469 frames (56 ms) it keeps ahead of the
// device, and hears each event at the same frame as before.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "plughost/plug_driver.h"
#include "voice/plugin_process.h"
#include "voice/singing_cc.h"
#include "voice/vst_abi.h"

namespace {

using vmp::plughost::BlockEvent;
constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
const char* const kSyllables[] = {"k a", "S i", "d o", "4 e", "m i", "p\\ a", "s o", "n o"};

// The events of block `index`: the voice set-up first, then a syllable every 43 blocks.
std::vector<BlockEvent> BlockEvents(int64_t index) {
  std::vector<BlockEvent> events;
  auto add = [&](const std::vector<vmp::CcPair>& pairs) {
    for (const vmp::CcPair& p : pairs) events.push_back({0, {0xB0, p.controller, p.value, 0}});
  };
  if (index == 0) add(vmp::VoiceSetupPairs(0));
  if (index % 43 == 0) {
    const int n = int(index / 43);
    add(vmp::NoteSequencePairs(57 + (n * 5) % 12, 500, kSyllables[n % 8]));
    add(vmp::NoteEndPairs());
  }
  return events;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Report(benchmark::State& state, int64_t blocks, double wallSeconds, double cpuSeconds) {
  state.counters["block_us"] = wallSeconds / double(blocks) * 1e6;
  state.counters["cpu_us"] = cpuSeconds / double(blocks) * 1e6;
  state.counters["x_realtime"] = double(blocks) * kBlock / kRate / wallSeconds;
}

void BM_SingerBlockInProcess(benchmark::State& state) {
  vmp::plughost::CPlugDriver driver;
  std::string why;
  if (driver.Load(SINGER_PLUGIN_PATH, kRate, kBlock, why) != vmp::plughost::Status::kOk) {
    state.SkipWithError(("the singer did not load: " + why).c_str());
    return;
  }
  driver.SetMains(true);
  std::vector<float> out(kBlock);
  int64_t blocks = 0;
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::vector<BlockEvent> events = BlockEvents(blocks);
    vmp::plughost::Transport transport;
    transport.samplePos = double(blocks * kBlock);
    driver.Process(events.data(), int(events.size()), 1, transport, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    ++blocks;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Report(state, blocks, wall, CpuSeconds(RUSAGE_SELF) - cpu0);
}
BENCHMARK(BM_SingerBlockInProcess)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SingerBlockThroughProcess(benchmark::State& state) {
  vmp::ScopedRecordingSink sink;
  const double self0 = CpuSeconds(RUSAGE_SELF), children0 = CpuSeconds(RUSAGE_CHILDREN);
  int64_t blocks = 0;
  double wall = 0;
  {
    const int done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    vmp::CPlugin plugin(float(kRate), kBlock, done);
    std::string detail;
    if (plugin.Load(SINGER_PLUGIN_PATH, detail) != vmp::PluginLoadError::None) {
      state.SkipWithError(("the singer did not load: " + detail).c_str());
      return;
    }
    plugin.SetMains(true);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
      for (const BlockEvent& e : BlockEvents(blocks)) plugin.AddEvent(e.frame, e.data[0], e.data[1], e.data[2]);
      vmp::plughost::Transport transport;
      transport.samplePos = double(blocks * kBlock);
      if (!plugin.Send(1, transport) || !plugin.Wait(5000)) {
        state.SkipWithError("the host did not answer");
        break;
      }
      benchmark::DoNotOptimize(plugin.TakeOutput());
      ++blocks;
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    plugin.SetMains(false);
  }
  // The host process has ended and been waited for: its processor time is counted now.
  const double cpu = (CpuSeconds(RUSAGE_SELF) - self0) + (CpuSeconds(RUSAGE_CHILDREN) - children0);
  if (blocks > 0) Report(state, blocks, wall, cpu);
}
BENCHMARK(BM_SingerBlockThroughProcess)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
