// Track chunk reading, writing and form conversion on a 500,000-event track.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "midi/midi_track.h"
#include "platform/message_sink.h"

namespace {

constexpr int kNotes = 250000;  // a note on and a note off each
constexpr int kCapacity = 8 * kNotes + 64;  // the chunk, and a table of capacity / 3 events

// Tracks this long report "too much data" once; keep the report off the terminal.
class QuietSink final : public vmp::MessageSink {
 public:
  vmp::MessageAnswer Show(std::string_view, vmp::MessageButtons) override {
    return vmp::MessageAnswer::Ok;
  }
  void EndProgram(uint32_t) override {}
};
QuietSink gQuiet;

std::vector<uint8_t> MakeChunk() {
  std::vector<uint8_t> body;
  for (int i = 0; i < kNotes; ++i) {
    const uint8_t note = static_cast<uint8_t>(36 + i % 48);
    body.insert(body.end(), {0x00, 0x90, note, 0x64, 0x30, 0x80, note, 0x40});
  }
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> chunk(8 + body.size());
  const uint8_t header[8] = {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16),
                             uint8_t(n >> 8), uint8_t(n)};
  std::copy(header, header + 8, chunk.begin());
  std::copy(body.begin(), body.end(), chunk.begin() + 8);
  return chunk;
}

void BM_ReadChunk(benchmark::State& state) {
  vmp::SetSink(&gQuiet);
  const std::vector<uint8_t> chunk = MakeChunk();
  for (auto _ : state) {
    vmp::CMidiTrack track(chunk, 0, 0, kCapacity);
    benchmark::DoNotOptimize(track.EventCount());
  }
  state.SetItemsProcessed(state.iterations() * (2 * kNotes + 1));
}
BENCHMARK(BM_ReadChunk)->Unit(benchmark::kMillisecond);

void BM_BuildChunk(benchmark::State& state) {
  vmp::SetSink(&gQuiet);
  const std::vector<uint8_t> chunk = MakeChunk();
  vmp::CMidiTrack track(chunk, 0, 0, kCapacity);
  for (auto _ : state) {
    track.SetForm(vmp::TrackForm::Raw);
    track.BuildChunk("MTrk");
    benchmark::DoNotOptimize(track.used);
  }
  state.SetItemsProcessed(state.iterations() * track.EventCount());
}
BENCHMARK(BM_BuildChunk)->Unit(benchmark::kMillisecond);

void BM_NoteFormRoundTrip(benchmark::State& state) {
  vmp::SetSink(&gQuiet);
  const std::vector<uint8_t> chunk = MakeChunk();
  vmp::CMidiTrack track(chunk, 0, 0, kCapacity);
  for (auto _ : state) {
    track.ToNoteForm();
    track.ToRawForm();
  }
  state.SetItemsProcessed(state.iterations() * track.EventCount());
}
BENCHMARK(BM_NoteFormRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
