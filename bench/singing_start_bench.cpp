// How soon a singing run sings once the arrangement has ended: from the window's
// UWM_ARRANGED_PLAY (which opens the arranged file) to the moment the first sung note's
// control changes reach the stand-in singer, for a karaoke file of 1000 notes with their
// lyrics and an accompaniment. Lyric conversion (MeCab start-up included), the singing sequence, the
// player and the sequencer's start are all inside. Target: under 0.5 s.
//
// Rows: the whole singing run to the first sung note, and the run up to its `started` hook.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/singing_run.h"
#include "app/voice_singing.h"
#include "midi/karaoke_file.h"
#include "midi/midi_event.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "platform/wave_device.h"
#include "playback/midi_port.h"
#include "playback/sequencer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kNotes = 1000;
const char* const kSyllables[] = {"は", "る", "こ", "う", "ろ", "う", "の", "は", "な", "の",
                                  "え", "ん", "め", "ぐ", "る", "さ", "か", "ず", "き", "か"};

std::string WriteSong(const std::string& path) {
  vmp::CMidiTrack main(vmp::TrackForm::Note);
  auto lyrics = std::make_unique<vmp::CMidiTrack>(vmp::TrackForm::Raw);
  main.AddTempo(500000);
  for (int i = 0; i < kNotes; ++i) {
    main.AddNote(0, i == 0 ? 0 : 240, 60 + i % 12, 100, 230);  // the melody
    main.AddNote(1, 0, 48 + i % 12, 90, 230);                   // an accompaniment
    lyrics->AddMeta(i == 0 ? 0 : 240, 5, vmp::Utf8ToSjis(kSyllables[i % 20]));
  }
  main.AddEndOfTrack(240);
  lyrics->AddEndOfTrack(240);
  vmp::CXfKaraokeFile(main, std::move(lyrics), 480).Save(path);
  return path;
}

// The singing support, noting when the first note's sequence is complete (NRPN 80/127 with
// data 127: the syllable starts then).
class TimedSinging final : public vmp::CSingingSupport {
 public:
  explicit TimedSinging(vmp::CSingingSupport& inner) : inner_(inner) {}
  std::vector<std::string> SingerNames() const override { return inner_.SingerNames(); }
  void SetOutputGain(double gain) override { inner_.SetOutputGain(gain); }
  void SendTestSyllable(int singer) override { inner_.SendTestSyllable(singer); }
  bool RenderSinging(vmp::CXfKaraokeFile& karaoke, const std::string& path, int singer, int delayMs,
                     int quarterMs) override {
    return inner_.RenderSinging(karaoke, path, singer, delayMs, quarterMs);
  }
  void AddRestReleases(vmp::CMidiTrack& sequence) override { inner_.AddRestReleases(sequence); }
  void OnSingingEvent(vmp::CMidiEvent* event) override {
    if (event && event->channel == vmp::kSingingChannel && event->kind == vmp::EventKind::ControlChange) {
      if (event->subtype == 6 && event->value == 127 && lastLsb_ == 127 && !sung_.load()) {
        sungAt_ = Clock::now();
        sung_ = true;
      }
      if (event->subtype == 98) lastLsb_ = event->value;
    }
    inner_.OnSingingEvent(event);
  }
  void Reset() {
    sung_ = false;
    lastLsb_ = -1;
  }
  bool Sung() const { return sung_.load(); }
  Clock::time_point SungAt() const { return sungAt_; }

 private:
  vmp::CSingingSupport& inner_;
  std::atomic<bool> sung_{false};
  int lastLsb_ = -1;
  Clock::time_point sungAt_;
};

struct Setup {
  Setup() {
    vmp::MidiOutSettings midi = vmp::GetMidiOutSettings();
    midi.port = "capture";
    vmp::SetMidiOutSettings(midi);
    vmp::SetWaveOutSettings({"capture", {}});
    folder = std::filesystem::temp_directory_path() / "vmp_singing_start_bench";
    std::filesystem::create_directories(folder);
    song = WriteSong((folder / "song.mid").string());
    support = vmp::MakeVoiceSinging({SINGER_PLUGIN_PATH, VMP_SOURCE_DIR "/data/voice", nullptr, 0});
    support->StartAudio();
  }
  std::filesystem::path folder;
  std::string song;
  std::unique_ptr<vmp::CSingingSupport> support;
};

void RunOnce(benchmark::State& state, bool toFirstNote) {
  vmp::ScopedRecordingSink quiet;
  static Setup setup;
  TimedSinging singing(*setup.support);
  vmp::CSongPlayback playback;
  playback.SetSettleMs(0);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = (setup.folder / "temp.mid").string();
    std::filesystem::copy_file(setup.song, path, std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<vmp::CMidiFile0> player;
    singing.Reset();
    std::atomic<bool> started{false};
    Clock::time_point startedAt;
    state.ResumeTiming();
    // The window opens the arranged file as its karaoke player, then starts the run.
    const auto begin = Clock::now();
    vmp::CXfKaraokeFile karaoke(path, 0, nullptr);
    vmp::RunSinging({path, 0, singing.VoiceLatencyMs()}, karaoke, singing, playback, player,
                    {[&] {
                      startedAt = Clock::now();
                      started = true;
                    }});
    while (toFirstNote && !singing.Sung()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto end = toFirstNote ? singing.SungAt() : startedAt;
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    state.PauseTiming();
    playback.StopPlayback();
    state.ResumeTiming();
  }
}

void BM_SingingRunToFirstSungNote(benchmark::State& state) { RunOnce(state, true); }
void BM_SingingRunToStarted(benchmark::State& state) { RunOnce(state, false); }

BENCHMARK(BM_SingingRunToFirstSungNote)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SingingRunToStarted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
