// Reading and writing a large format-1 file (16 tracks, 500,000 events) with our file
// classes and, side by side, with the C library libsmf (smf_load / smf_save) on the same
// file. Counters: events per second; the peak-memory run reports the resident memory the
// read and the save added, against 2 x events x the size of one event record.
//
//   Vmp/Read        CMidiFile1 (path): parse every chunk, pair notes into the note form
//   Vmp/WriteImage  raw-form tracks -> image -> file (the writer alone)
//   Vmp/Save        Save from the note form: raw form, image, file, parsed back, note form
//   Smf/Load, Smf/Save
#include <benchmark/benchmark.h>
#include <smf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "platform/message_sink.h"

namespace {

constexpr int kTracks = 16;
constexpr int kEventsPerTrack = 31250;  // 500,000 in all, End of Track included

class NullSink final : public vmp::MessageSink {
 public:
  vmp::MessageAnswer Show(std::string_view, vmp::MessageButtons) override {
    return vmp::MessageAnswer::Ok;
  }
  void EndProgram(uint32_t) override {}
};

void PutQuantity(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  int n = 0;
  b[n++] = v & 0x7F;
  while (v >>= 7) b[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n) out.push_back(b[--n]);
}

// Track t plays channel t: notes with a controller and a pitch bend inside each, running
// status where a real sequencer would use it; track 0 also holds the tempo.
std::vector<uint8_t> MakeFile() {
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, kTracks, 0x01, 0xE0};
  for (int t = 0; t < kTracks; ++t) {
    std::vector<uint8_t> body;
    int events = 0;
    if (t == 0) {
      body.insert(body.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
      ++events;
    }
    const uint8_t ch = static_cast<uint8_t>(t);
    int k = 0;
    while (events + 4 <= kEventsPerTrack - 1) {
      const uint8_t note = static_cast<uint8_t>(36 + (k * 7 + t) % 60);
      PutQuantity(body, 60);
      body.insert(body.end(), {uint8_t(0x90 | ch), note, uint8_t(64 + k % 60)});
      PutQuantity(body, 30);
      body.insert(body.end(), {uint8_t(0xB0 | ch), 11, uint8_t(k % 128)});
      PutQuantity(body, 30);
      body.insert(body.end(), {uint8_t(0xE0 | ch), 0, uint8_t(64 + k % 8)});
      PutQuantity(body, 60);
      body.insert(body.end(), {uint8_t(0x90 | ch), note, 0});  // note off as velocity 0
      events += 4;
      ++k;
    }
    while (events < kEventsPerTrack - 1) {
      body.insert(body.end(), {0x00, uint8_t(0xB0 | ch), 7, 100});
      ++events;
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    const uint32_t n = static_cast<uint32_t>(body.size());
    file.insert(file.end(), {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16),
                             uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), body.begin(), body.end());
  }
  return file;
}

struct Fixture {
  std::string input = "/tmp/vmp-midi-bench-in.mid";
  std::string output = "/tmp/vmp-midi-bench-out.mid";
  int64_t fileBytes = 0;
  int capacity = 0;
  Fixture() {
    static NullSink sink;
    vmp::SetSink(&sink);
    const std::vector<uint8_t> bytes = MakeFile();
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fileBytes = static_cast<int64_t>(bytes.size());
    capacity = vmp::FileCapacityFor(fileBytes);
  }
  ~Fixture() {
    std::remove(input.c_str());
    std::remove(output.c_str());
  }
};

Fixture& Files() {
  static Fixture f;
  return f;
}

constexpr int64_t kEvents = int64_t{kTracks} * kEventsPerTrack;

void Rate(benchmark::State& state) {
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(kEvents), benchmark::Counter::kIsIterationInvariantRate);
}

void VmpRead(benchmark::State& state) {
  Fixture& f = Files();
  for (auto _ : state) {
    vmp::CMidiFile1 song(f.input, f.capacity);
    benchmark::DoNotOptimize(song.TrackCount());
  }
  Rate(state);
}

void VmpWriteImage(benchmark::State& state) {
  Fixture& f = Files();
  for (auto _ : state) {
    state.PauseTiming();
    auto song = std::make_unique<vmp::CMidiFile1>(f.input, f.capacity);
    song->ToRawForm();
    state.ResumeTiming();
    song->BuildImage();
    song->CMidiBuffer::Save(f.output);
    state.PauseTiming();
    song.reset();
    state.ResumeTiming();
  }
  Rate(state);
}

void VmpSave(benchmark::State& state) {
  Fixture& f = Files();
  vmp::CMidiFile1 song(f.input, f.capacity);
  for (auto _ : state) song.Save(f.output);
  Rate(state);
}

void SmfLoad(benchmark::State& state) {
  Fixture& f = Files();
  for (auto _ : state) {
    smf_t* smf = smf_load(f.input.c_str());
    benchmark::DoNotOptimize(smf);
    smf_delete(smf);
  }
  Rate(state);
}

void SmfSave(benchmark::State& state) {
  Fixture& f = Files();
  smf_t* smf = smf_load(f.input.c_str());
  for (auto _ : state) {
    if (smf_save(smf, f.output.c_str()) != 0) state.SkipWithError("smf_save failed");
  }
  smf_delete(smf);
  Rate(state);
}

// Resident-set figures from /proc/self/status, in bytes.
int64_t StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::atoll(line.c_str() + n + 1) * 1024;
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Peak resident memory that reading the file, and then saving it, adds to a fresh process
// (this program started again with --peak-memory FILE), so that memory the benchmarks
// before freed cannot hide it.
int PeakMemoryChild(const char* input) {
  static NullSink sink;
  vmp::SetSink(&sink);
  const int capacity = vmp::FileCapacityFor(std::ifstream(input, std::ios::binary | std::ios::ate).tellg());
  const int64_t base = StatusBytes("VmRSS:");
  ResetPeak();
  auto song = std::make_unique<vmp::CMidiFile1>(input, capacity);
  const int64_t readPeak = StatusBytes("VmHWM:") - base;
  ResetPeak();
  song->Save(std::string(input) + ".out");
  const int64_t savePeak = StatusBytes("VmHWM:") - base;
  std::remove((std::string(input) + ".out").c_str());
  std::printf("%lld %lld\n", static_cast<long long>(readPeak), static_cast<long long>(savePeak));
  return song->TrackCount() == kTracks ? 0 : 1;
}

void VmpPeakMemory(benchmark::State& state) {
  Fixture& f = Files();
  long long readPeak = -1, savePeak = -1;
  for (auto _ : state) {
    const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --peak-memory " + f.input;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || std::fscanf(pipe, "%lld %lld", &readPeak, &savePeak) != 2) {
      state.SkipWithError("the measuring process failed");
    }
    if (pipe) pclose(pipe);
  }
  state.counters["read_peak_MB"] = static_cast<double>(readPeak) / 1e6;
  state.counters["save_peak_MB"] = static_cast<double>(savePeak) / 1e6;
  state.counters["limit_MB"] = 2.0 * static_cast<double>(kEvents * sizeof(vmp::CMidiEvent)) / 1e6;
  state.counters["event_record_bytes"] = static_cast<double>(sizeof(vmp::CMidiEvent));
  state.counters["file_MB"] = static_cast<double>(f.fileBytes) / 1e6;
}

BENCHMARK(VmpRead)->Name("Vmp/Read")->Unit(benchmark::kMillisecond);
BENCHMARK(SmfLoad)->Name("Smf/Load")->Unit(benchmark::kMillisecond);
BENCHMARK(VmpWriteImage)->Name("Vmp/WriteImage")->Unit(benchmark::kMillisecond);
BENCHMARK(VmpSave)->Name("Vmp/Save")->Unit(benchmark::kMillisecond);
BENCHMARK(SmfSave)->Name("Smf/Save")->Unit(benchmark::kMillisecond);
BENCHMARK(VmpPeakMemory)->Name("Vmp/PeakMemory")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0) return PeakMemoryChild(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
