// Arranging the longest possible song (1024 beats), from song file to written MIDI file,
// side by side with MMA rendering a chord chart of the same length with a comparable
// 8-beat groove. Compare the two rows' times (on a loaded machine, compare our CPU column
// with MMA's mma_cpu_ms); the target is at least 100 times faster than MMA and under 20 ms
// per song.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/run/arrange_run.h"
#include "engine/engine.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"

// The song header and the style record both declare vmp::KeyMode: the song's one is read
// under another name, before anything else includes the song header.
#define KeyMode SongKeyMode
#include "song/song_data.h"
#undef KeyMode
#include "tools/mwdmake/mwd_writer.h"

namespace {

constexpr int kBars = 256;  // 1024 beats of 4/4
const char* const kChart[] = {"C", "F", "G", "Am"};

std::string Scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / name).string();
}

// A 256-bar song with a note and a syllable on every eighth and a chord per bar.
const std::string& LongSongFile() {
  static const std::string path = [] {
    vmp::CSongData song;
    song.MakeEmpty(kBars, 4, 0, 4);
    const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (int c = 0; c < kBars * 8; ++c) {
      vmp::MelodyCell& cell = song.melodyCells[size_t(c)];
      cell.notes[0] = scale[c % 8];
      cell.notes[1] = c % 4 == 3 ? 64 : -2;
      cell.notes[2] = -3;
      std::memset(cell.syllables, 0, sizeof cell.syllables);
      std::strcpy(cell.syllables[0], "\x82\xa0");  // あ
    }
    for (int b = 0; b < kBars * 4; ++b) {
      vmp::BeatRecord& beat = song.chordTable[size_t(b)];
      std::memset(&beat, 0, sizeof beat);
      std::strcpy(beat.chord1, kChart[(b / 4) % 4]);
    }
    const std::vector<uint8_t> image = vmp::WriteSongImage(song, vmp::SongLayout::Full);
    const std::string file = Scratch("vmp_bench_long.mwd");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return file;
  }();
  return path;
}

void BM_VelmorantArrange1024Beats(benchmark::State& state) {
  vmp::SetEngineReportPause(std::chrono::milliseconds(0));
  vmp::ScopedRecordingSink sink;  // the phone-size warning of a long song is not timed output
  vmp::RandomGenerator generator(1);
  static vmp::StyleCatalogue catalogue;
  catalogue.Build(generator);
  vmp::CArrangementEngine engine;
  engine.SetKnowledgeFolder(std::string(VMP_SOURCE_DIR) + "/data");
  const std::string out = Scratch("vmp_bench_long.mid");
  const std::string& songFile = LongSongFile();
  vmp::ArrangeChoices choices;
  choices.genre = 1;  // "JPOPﾃﾞﾕｵ": 4/4 pop with both pattern parts, bass and drums
  choices.styleSlot = 3;
  choices.guideIndex = 73;
  choices.tempoBpm = 120;
  choices.seed = 1;
  for (auto _ : state) {
    int bars = 0, beats = 0, key = 0;
    vmp::CSongData song(songFile, bars, beats, key);
    vmp::ArrangeRequest request;
    request.outputPath = out;
    request.song = &song;
    request.interludeProgram = 48;
    vmp::RunArrangement(request, choices, {}, engine, catalogue);
  }
  state.counters["bytes"] = double(std::filesystem::file_size(out));
}
BENCHMARK(BM_VelmorantArrange1024Beats)->Unit(benchmark::kMillisecond);

void BM_MmaChordChart1024Beats(benchmark::State& state) {
  const std::string chart = Scratch("vmp_bench_long.mma");
  const std::string out = Scratch("vmp_bench_mma.mid");
  {
    std::ofstream file(chart);
    file << "Tempo 120\nGroove 8Beat\n";
    for (int bar = 0; bar < kBars; ++bar) file << bar + 1 << " " << kChart[bar % 4] << "\n";
  }
  const std::string command = "mma -f " + out + " " + chart + " > /dev/null 2>&1";
  // MMA's own processor time is not this process's: read it from the children's usage,
  // so that a loaded machine can still compare processor time with processor time.
  auto childCpuMs = [] {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  };
  const double before = childCpuMs();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("mma failed (is the Debian package mma installed?)");
      break;
    }
  }
  state.counters["mma_cpu_ms"] = (childCpuMs() - before) / double(state.iterations());
}
BENCHMARK(BM_MmaChordChart1024Beats)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
