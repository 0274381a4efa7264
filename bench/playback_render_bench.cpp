// Offline rendering speed, as a multiple of real time (target: at least 50x).
//
// The songs are built here: three minutes at 120 beats per minute. The full one has the
// texture of an arrangement (melody, two pattern parts, bass, pad, counter-melody, drums;
// up to about 120 voices sound at once), the light one only melody, bass, pad and drums.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "playback/offline_render.h"

namespace {

constexpr int kDivision = 480;
constexpr int kBars = 90;  // 4/4 at 120 bpm: 180 s

struct TrackWriter {
  std::vector<uint8_t> bytes;
  void Delta(uint32_t ticks) {
    uint8_t tmp[4];
    int n = 0;
    tmp[n++] = ticks & 0x7F;
    while (ticks >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (ticks & 0x7F));
    while (n) bytes.push_back(tmp[--n]);
  }
  void Event(uint32_t delta, std::initializer_list<uint8_t> data) {
    Delta(delta);
    bytes.insert(bytes.end(), data);
  }
};

void AppendChunk(std::vector<uint8_t>& file, const char* id, const std::vector<uint8_t>& body) {
  file.insert(file.end(), id, id + 4);
  const uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(n >> shift));
  file.insert(file.end(), body.begin(), body.end());
}

// A channel playing `notesPerBar` notes per bar from a four-chord cycle.
std::vector<uint8_t> PartTrack(uint8_t channel, uint8_t program, int baseNote, int notesPerBar,
                               int notesAtOnce) {
  static const int kChords[4][3] = {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};
  TrackWriter t;
  t.Event(0, {uint8_t(0xC0 | channel), program});
  const uint32_t length = 4 * kDivision / static_cast<uint32_t>(notesPerBar);
  for (int bar = 0; bar < kBars; ++bar) {
    const int* chord = kChords[bar % 4];
    for (int step = 0; step < notesPerBar; ++step) {
      for (int k = 0; k < notesAtOnce; ++k) {
        const uint8_t note = static_cast<uint8_t>(baseNote + chord[(step + k) % 3]);
        t.Event(0, {uint8_t(0x90 | channel), note, 96});
      }
      for (int k = 0; k < notesAtOnce; ++k) {
        const uint8_t note = static_cast<uint8_t>(baseNote + chord[(step + k) % 3]);
        t.Event(k == 0 ? length : 0, {uint8_t(0x80 | channel), note, 64});
      }
    }
  }
  t.Event(0, {0xFF, 0x2F, 0x00});
  return t.bytes;
}

std::vector<uint8_t> DrumTrack() {
  TrackWriter t;
  for (int beat = 0; beat < kBars * 8; ++beat) {
    const uint8_t drum = beat % 4 == 0 ? 36 : beat % 4 == 2 ? 38 : 42;
    t.Event(0, {0x99, drum, 110});
    t.Event(0, {0x99, 42, 70});
    t.Event(kDivision / 2, {0x89, drum, 0});
    t.Event(0, {0x89, 42, 0});
  }
  t.Event(0, {0xFF, 0x2F, 0x00});
  return t.bytes;
}

std::string WriteSong(bool full) {
  std::vector<uint8_t> file;
  const uint8_t tracks = full ? 8 : 5;
  AppendChunk(file, "MThd", {0, 1, 0, tracks, kDivision >> 8, kDivision & 0xFF});
  TrackWriter conductor;
  conductor.Event(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500000 us per quarter
  conductor.Event(0, {0xFF, 0x2F, 0x00});
  AppendChunk(file, "MTrk", conductor.bytes);
  AppendChunk(file, "MTrk", PartTrack(0, 73, 72, 8, 1));   // melody, flute
  if (full) {
    AppendChunk(file, "MTrk", PartTrack(1, 0, 60, 8, 3));  // piano pattern
    AppendChunk(file, "MTrk", PartTrack(2, 25, 60, 4, 3));  // guitar pattern
  }
  AppendChunk(file, "MTrk", PartTrack(3, 33, 36, 4, 1));   // bass
  AppendChunk(file, "MTrk", PartTrack(4, 48, 60, 1, 3));   // strings pad
  if (full) AppendChunk(file, "MTrk", PartTrack(5, 11, 79, 2, 1));  // counter-melody
  AppendChunk(file, "MTrk", DrumTrack());
  const std::string path =
      (std::filesystem::temp_directory_path() / "vmp_playback_render_bench.mid").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
  return path;
}

void BM_RenderSongToWav(benchmark::State& state) {
  vmp::RenderOptions options;
  options.midiPath = WriteSong(state.range(0) == 1);
  options.wavPath =
      (std::filesystem::temp_directory_path() / "vmp_playback_render_bench.wav").string();
  double audioSeconds = 0;
  double processCpuSeconds = 0;
  for (auto _ : state) {
    const std::clock_t cpuStart = std::clock();
    const vmp::RenderResult result = vmp::RenderMidiToWav(options);
    processCpuSeconds += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    if (result.status != vmp::RenderStatus::Ok) {
      state.SkipWithError(vmp::RenderStatusText(result.status));
      break;
    }
    audioSeconds += result.Seconds();
  }
  // Seconds of sound per second of wall time: the multiple of real time.
  state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  // The same per second of processor time over all threads: what the render costs on a
  // machine other programs are also using.
  if (processCpuSeconds > 0) state.counters["x_realtime_cpu"] = audioSeconds / processCpuSeconds;
  std::remove(options.wavPath.c_str());
  std::remove(options.midiPath.c_str());
}
// Argument 1: the full arrangement; 0: the light one.
BENCHMARK(BM_RenderSongToWav)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
