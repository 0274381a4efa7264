// Converting the lyrics of a 1000-note karaoke file into sung notes, as the singing run
// does before it plays: every reading step, the MeCab start-up and the note list. The
// lyrics are typed as people type them (kanji words, katakana, long vowels, a digit), so
// that the reading engine has work. Target: under 50 ms per song, start-up included.
//
// Rows: the conversion with the shipped (empty) dictionaries, the same with a kanji
// dictionary of 5000 lines, and, for scale, MeCab alone: its start-up, and reading the
// whole song's text in one call.
#include <benchmark/benchmark.h>
#include <mecab.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "midi/karaoke_file.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "voice/ime_language.h"
#include "voice/vocaloid.h"

namespace {

constexpr int kNotes = 1000;
const char* const kSyllables[] = {"春", "こ", "う", "楼", "の", "花", "の", "え", "ん", "巡",
                                  "る", "盃", "カ", "ー", "きっ", "と", "1", "光", "今", "/"};

std::unique_ptr<vmp::CXfKaraokeFile> Song() {
  vmp::CMidiTrack main(vmp::TrackForm::Note);
  auto lyrics = std::make_unique<vmp::CMidiTrack>(vmp::TrackForm::Raw);
  for (int i = 0; i < kNotes; ++i) {
    main.AddNote(0, i == 0 ? 0 : 240, 60 + i % 12, 100, 230);
    lyrics->AddMeta(i == 0 ? 0 : 240, 5, vmp::Utf8ToSjis(kSyllables[i % 20]));
  }
  main.AddEndOfTrack(240);
  lyrics->AddEndOfTrack(240);
  return std::make_unique<vmp::CXfKaraokeFile>(main, std::move(lyrics), 480);
}

std::string Folder(bool withDictionary) {
  const auto folder = std::filesystem::temp_directory_path() /
                      (withDictionary ? "vmp_voice_bench_dict" : "vmp_voice_bench_empty");
  std::filesystem::create_directories(folder);
  std::string kanji;
  if (withDictionary) {
    // 5000 lines in 50 groups of 100; the groups of 春 and 光 stand last.
    const char* const firsts[] = {"山", "川", "空", "海", "雨", "雪", "風", "木", "森", "林"};
    for (int g = 0; g < 48; ++g) {
      for (int k = 0; k < 100; ++k) {
        kanji += vmp::Utf8ToSjis(firsts[g % 10]) + std::to_string(g * 100 + k) + "," +
                 vmp::Utf8ToSjis("やま") + "\n";
      }
    }
    for (int k = 0; k < 100; ++k) kanji += vmp::Utf8ToSjis("春") + "x" + std::to_string(k) + ",x\n";
    for (int k = 0; k < 99; ++k) kanji += vmp::Utf8ToSjis("光") + "x" + std::to_string(k) + ",x\n";
    kanji += vmp::Utf8ToSjis("春,はる\n");
  }
  for (const char* name : {"kanji.csv", "english.csv"}) {
    std::FILE* f = std::fopen((folder / name).c_str(), "wb");
    if (std::string(name) == "kanji.csv") std::fwrite(kanji.data(), 1, kanji.size(), f);
    std::fclose(f);
  }
  return folder.string();
}

void Convert(benchmark::State& state, bool withDictionary) {
  vmp::ScopedRecordingSink quiet;
  const std::string folder = Folder(withDictionary);
  int sung = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto file = Song();
    state.ResumeTiming();
    vmp::CVocaloid vocaloid;
    vocaloid.ConvertLyrics(*file, 0, folder);
    sung = vocaloid.NoteCount();
    benchmark::DoNotOptimize(sung);
  }
  state.counters["sung_notes"] = sung;
}

void BM_ConvertLyrics1000Notes(benchmark::State& state) { Convert(state, false); }
void BM_ConvertLyrics1000NotesKanjiDictionary(benchmark::State& state) { Convert(state, true); }

void BM_MecabStartUp(benchmark::State& state) {
  for (auto _ : state) {
    vmp::CImeLanguage engine;
    benchmark::DoNotOptimize(engine.Open());
  }
}

void BM_MecabWholeSongText(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < kNotes; ++i) text += kSyllables[i % 20];
  mecab_t* tagger = mecab_new2("-Oyomi");
  for (auto _ : state) benchmark::DoNotOptimize(mecab_sparse_tostr2(tagger, text.data(), text.size()));
  mecab_destroy(tagger);
}

}  // namespace

BENCHMARK(BM_ConvertLyrics1000Notes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertLyrics1000NotesKanjiDictionary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MecabStartUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MecabWholeSongText)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
