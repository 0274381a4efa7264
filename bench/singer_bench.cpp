// The stand-in singer's speed (target: a single voice at least 100x faster than real time)
// and the cost of one host turn with it loaded (target: under 2 ms for 10 ms of sound).
//
// Both sing a legato phrase of syllables, a new one every 500 ms. "x_realtime" is seconds of
// audio rendered per second of processor time and "block_ms" the mean processor time of one
// host block: on a loaded machine wall time mostly measures the other processes.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "plugins/singer_synth.h"
#include "voice/singing_cc.h"
#include "voice/vst_host.h"

namespace {

const char* const kSyllables[] = {"k a", "S i", "d o", "4 e", "m i", "p\\ a", "s o", "n o",
                                  "tS i", "j M", "w a", "g e", "b' i", "ts M", "dz e", "N"};

// The voice alone, in 882-frame blocks (the host's largest).
void BM_SingerVoice(benchmark::State& state) {
  vmp::singer::CSingerSynth synth(44100.0f);
  std::vector<float> block(882);
  int64_t frames = 0;
  int next = 0, sinceNote = 1 << 30;
  for (auto _ : state) {
    if (sinceNote >= 22050) {
      const std::string ph = vmp::CompactPhoneme(kSyllables[next % 16]);
      synth.StartSyllable(57 + (next * 5) % 12, 64, 500, ph.c_str(), static_cast<int>(ph.size()));
      ++next;
      sinceNote = 0;
    }
    synth.Render(block.data(), 882);
    benchmark::DoNotOptimize(block.data());
    frames += 882;
    sinceNote += 882;
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SingerVoice);

// One host turn: the blocks due (the plug-in's events and audio in its own process, the mix
// and the ring write), with the capture device's clock advanced by 10 ms per turn as the
// render thread would see it.
void BM_HostBlockWithSinger(benchmark::State& state) {
  vmp::ScopedRecordingSink sink;
  const vmp::WaveOutSettings previous = vmp::GetWaveOutSettings();
  vmp::SetWaveOutSettings({"capture", ""});
  {
    vmp::CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    host.SetRenderThreadEnabled(false);
    if (!host.LoadSingingPlugin(0, SINGER_PLUGIN_PATH)) {
      state.SkipWithError("the singer did not load");
      vmp::SetWaveOutSettings(previous);
      return;
    }
    auto* device = static_cast<vmp::CCaptureWaveDevice*>(host.WaveOut().Device());
    for (const vmp::CcPair& p : vmp::VoiceSetupPairs(0)) host.QueueMidi(0xB0, p.controller, p.value);
    int64_t frames = 0;
    int block = 0, next = 0;
    for (auto _ : state) {
      if (block % 50 == 0) {
        for (const vmp::CcPair& p : vmp::NoteSequencePairs(57 + (next * 5) % 12, 500, kSyllables[next % 16])) {
          host.QueueMidi(0xB0, p.controller, p.value);
        }
        for (const vmp::CcPair& p : vmp::NoteEndPairs()) host.QueueMidi(0xB0, p.controller, p.value);
        ++next;
      }
      // Every block due in this turn, each answered by the plug-in's process.
      for (;;) {
        frames += host.RenderBlock();
        if (!host.BlockInFlight() || !host.AwaitBlock(5000)) break;
      }
      state.PauseTiming();
      device->Advance(441);
      device->ClearCapture();
      state.ResumeTiming();
      ++block;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
    state.counters["block_ms"] = benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  vmp::SetWaveOutSettings(previous);
}
BENCHMARK(BM_HostBlockWithSinger);

}  // namespace

BENCHMARK_MAIN();
