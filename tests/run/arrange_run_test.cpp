// The arrangement run: the caller's steps around the engine, and whole runs of every style
// and the sample songs checked with mido.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/run/arrange_run.h"
#include "common/services.h"
#include "engine/engine.h"
#include "midi/karaoke_file.h"
#include "midi/midi_track.h"
#include "playback/lyric_ticker.h"
#include "playback/lyric_timeline.h"
#include "platform/message_sink.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"
#include "tests/support/style_fixtures.h"
#include "tests/support/test_support.h"

#include "song/melody_roles.h"
#include "song/song_data.h"

namespace vmp {
namespace {

const StyleCatalogue& TestCatalogue() { return test::BuiltCatalogue<12345>(); }

std::unique_ptr<CSongData> Sample(const std::string& name) {
  int bars = 0, beats = 0, key = 0;
  auto song = std::make_unique<CSongData>(test::SourcePath("data/Library/" + name), bars, beats, key);
  EXPECT_EQ(song->ReadResult(), SongReadResult::Read) << name;
  return song;
}

struct RunFixture {
  RunFixture() {
    SetEngineReportPause(std::chrono::milliseconds(0));
    engine.SetKnowledgeFolder(test::SourcePath("data"));
  }
  // Arranges a copy of the song; returns the run's working song.
  CSongData& Arrange(const CSongData& song, ArrangeChoices choices, int interlude,
                     const std::string& name = "out.mid") {
    working = std::make_unique<CSongData>(song);
    request.outputPath = folder.File(name);
    request.song = working.get();
    request.interludeProgram = interlude;
    if (!choices.seed) choices.seed = 7;
    RunArrangement(request, choices, hooks, engine, TestCatalogue());
    return *working;
  }
  CArrangementEngine engine;
  test::TempFolder folder;
  ArrangeHooks hooks;
  ArrangeRequest request;
  std::unique_ptr<CSongData> working;
};

ArrangeChoices Choices(int genre, int slot, int guide) {
  ArrangeChoices c;
  c.genre = genre;
  c.styleSlot = slot;
  c.guideIndex = guide;
  c.tempoBpm = 100;
  return c;
}

TEST(RunArrangement, GuideInstrumentDoublesTheMelodyAndTakesTheInterludeSettings) {
  RunFixture run;
  auto song = Sample("sakura.mwd");
  run.Arrange(*song, Choices(0, 1, 73), 40);
  const CStyleParams& s = run.engine.Style();
  EXPECT_EQ(s.partProgram[1], 73);
  EXPECT_EQ(s.partMix[1][kMixDoublingDelay], 12);
  EXPECT_EQ(s.partProgram[15], 40);
  EXPECT_EQ(s.partMix[15][kMixVolume], s.partMix[1][kMixVolume]);
  EXPECT_EQ(s.tempoMicros, 600000);
  EXPECT_EQ(s.meter, 0);
  // Sakura is in a minor key: the relative major's tonic and mode 2.
  EXPECT_EQ(s.mode, 2);
}

TEST(RunArrangement, NoGuideRemovesTheSungNotesAndMutesAnAbsentInterlude) {
  RunFixture run;
  auto song = Sample("furusato.mwd");
  ArrangeChoices choices = Choices(1, 2, 128);  // the last entry without singers: "なし"
  CSongData& working = run.Arrange(*song, choices, kNoInterludeProgram);
  for (int c = 0; c < working.BeatCount() * 2; ++c) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(working.melodyCells[size_t(c)].syllables[k][0], 0);
  }
  const CStyleParams& s = run.engine.Style();
  EXPECT_EQ(s.partMix[1][kMixDoublingDelay], 0);
  EXPECT_EQ(s.partProgram[15], s.partProgram[1]);
  EXPECT_EQ(s.partMix[15][kMixVolume], 0);
  EXPECT_EQ(run.request.interludeProgram, 128);
  EXPECT_EQ(s.meter, 1);  // 3/4
  for (const PartItem& item : run.engine.Input().sungList) EXPECT_LE(item.value, 0);
  // The melismas went with their syllables: ふるさと has no other notes, so none is left.
  for (const PartItem& item : run.engine.Input().instrumentalList) EXPECT_LE(item.value, 0);
}

// The store preview writes "なし" as the interlude program 128, silent like the window's.
TEST(RunArrangement, ThePreviewsNoInterludeIsSilent) {
  RunFixture run;
  auto song = Sample("sakura.mwd");
  ArrangeChoices choices = Choices(4, 1, 107);
  choices.preview = true;
  run.Arrange(*song, choices, kNoInterludeProgram);
  EXPECT_EQ(run.engine.Style().partProgram[15], kNoInterludeProgram);
  EXPECT_EQ(run.engine.Style().partMix[15][kMixVolume], 0);
  run.Arrange(*song, choices, 40);
  EXPECT_EQ(run.engine.Style().partProgram[15], 40);
  EXPECT_EQ(run.engine.Style().partMix[15][kMixVolume], run.engine.Style().partMix[1][kMixVolume]);
}

TEST(RunArrangement, SameSeedSameFileAndTheSeedIsRecorded) {
  auto song = Sample("haru_ga_kita.mwd");
  auto image = [&](uint32_t seed) {
    RunFixture run;
    ArrangeChoices choices = Choices(2, 3, 0);
    choices.seed = seed;
    run.Arrange(*song, choices, 40);
    return test::ReadBytes(run.request.outputPath);
  };
  const auto first = image(31337);
  EXPECT_EQ(first, image(31337));
  const std::string text(first.begin(), first.end());
  EXPECT_NE(text.find(std::string("random_seed 31337\0", 18)), std::string::npos);
}

// The engine's file reaches the karaoke step in memory: nothing is on disk until the step
// writes its result, which is the same file as the one rewritten from the engine's file on
// disk, and no temporary file is left beside it.
TEST(RunArrangement, TheKaraokeStepGetsTheEnginesFileInMemory) {
  auto song = Sample("furusato.mwd");
  RunFixture run;
  std::vector<uint8_t> handed;
  bool onDisk = true;
  run.hooks.buildKaraokeFile = [&](const CSongData& working, std::span<const uint8_t> arranged,
                                   const std::string& path, int subdivision) {
    onDisk = Exists(path);
    handed.assign(arranged.begin(), arranged.end());
    BuildKaraokeStep(working, arranged, path, subdivision);
  };
  CSongData& working = run.Arrange(*song, Choices(1, 2, 73), 40);
  EXPECT_FALSE(onDisk);
  EXPECT_EQ(handed, run.engine.LastImage());
  ASSERT_GT(handed.size(), 14u);

  // The same rewrite of the engine's file from disk.
  test::TempFolder other;
  const std::string fromDisk = other.Write("engine.mid", handed);
  ASSERT_TRUE(BuildKaraokeFile(working, fromDisk, run.engine.Style().subdivision));
  EXPECT_EQ(test::ReadBytes(run.request.outputPath), test::ReadBytes(fromDisk));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(run.folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"out.mid"});
}

// The phone warning looks at the finished file, after the karaoke step and before the run
// reports its end; no sample song arranges that large, so the karaoke step pads the file.
TEST(RunArrangement, PhoneWarningOnlyAboveTheLimitAndBeforeTheEnd) {
  auto song = Sample("sakura.mwd");
  for (const uint32_t size : {kPhoneFileSizeLimit, kPhoneFileSizeLimit + 1}) {
    RunFixture run;
    ScopedRecordingSink sink;
    std::vector<std::string> steps;
    run.hooks.buildKaraokeFile = [&](const CSongData&, std::span<const uint8_t> arranged,
                                     const std::string& path, int) {
      ASSERT_TRUE(WriteFile(path, arranged));
      std::filesystem::resize_file(path, size);
    };
    run.hooks.completed = [&](int) { steps = sink->Texts(); steps.push_back("completed"); };
    run.Arrange(*song, Choices(0, 1, 0), 40);
    std::vector<std::string> expected = {"completed"};
    if (size > kPhoneFileSizeLimit) expected.insert(expected.begin(), kPhoneFileSizeWarning);
    EXPECT_EQ(steps, expected) << size;
    EXPECT_EQ(sink->Texts(), std::vector<std::string>(expected.begin(), expected.end() - 1));
  }
}

// Expected melody: the song input's sung list as (tick, length, note).
std::string MelodyJson(const CArrangementEngine& engine) {
  std::string out = "[";
  int64_t tick = 0;
  for (const PartItem& item : engine.Input().sungList) {
    if (item.value > 11) {
      if (out.size() > 1) out += ",";
      out += "[" + std::to_string(tick) + "," + std::to_string(item.length) + "," +
             std::to_string(item.value) + "]";
    }
    tick += item.length;
  }
  return out + "]";
}

// Arranges each (song, genre, slot) and checks every file with mido in one call.
void ArrangeAndCheck(const std::vector<std::string>& songs,
                     const std::vector<std::pair<int, int>>& styles) {
  RunFixture run;
  ScopedRecordingSink sink;
  std::string manifest = "[";
  int n = 0;
  for (const std::string& name : songs) {
    auto song = Sample(name);
    for (auto [genre, slot] : styles) {
      const CStyleParams& style = TestCatalogue().At(genre, slot);
      const int guide = style.partProgram[1] < 128 ? style.partProgram[1] : 0;
      const std::string file = "a" + std::to_string(n++) + ".mid";
      CSongData& working = run.Arrange(*song, Choices(genre, slot, guide), 48, file);
      for (const std::string& text : sink->Texts()) {
        if (text == kMelodyEffectQuestion) continue;  // a designed question, not a fault
        ADD_FAILURE() << name << " in style " << genre << "." << slot << ": " << text;
      }
      sink->Clear();
      const int barTicks = working.beatsPerBar == 3 ? 288 : 384;
      if (manifest.size() > 1) manifest += ",\n";
      manifest += "{\"midi\":\"" + run.folder.File(file) + "\",\"bars\":" +
                  std::to_string(working.bars) + ",\"barTicks\":" + std::to_string(barTicks) +
                  ",\"melody\":" + MelodyJson(run.engine) + "}";
    }
  }
  manifest += "]";
  const std::string manifestPath = run.folder.File("manifest.json");
  std::ofstream(manifestPath) << manifest;
  std::string out;
  const int status = test::RunCommand(std::string(test::kSystemPython) + " " +
                                          test::SourcePath("tests/run/check_arrangements.py") +
                                          " " + manifestPath,
                                      &out);
  EXPECT_EQ(status, 0) << out;
}

std::vector<std::pair<int, int>> AllStyles() {
  std::vector<std::pair<int, int>> styles;
  for (int genre = 0; genre < kGenreCount; ++genre) {
    for (int slot : TestCatalogue().ListedSlots(genre)) styles.emplace_back(genre, slot);
  }
  return styles;
}

TEST(ArrangedFiles, EveryStyleOnAShortSong) {
  const auto styles = AllStyles();
  ASSERT_GT(styles.size(), 50u);
  ArrangeAndCheck({"haru_ga_kita.mwd"}, styles);
}

TEST(ArrangedFiles, EverySampleSongOnAFewStyles) {
  const auto all = AllStyles();
  std::vector<std::pair<int, int>> few;
  for (size_t i = 0; i < all.size(); i += all.size() / 6) few.push_back(all[i]);
  ArrangeAndCheck({"furusato.mwd", "haru_ga_kita.mwd", "kojo_no_tsuki.mwd", "sakura.mwd"}, few);
}

// ---- Every note of the melody is heard ---------------------------------------------------

std::string JsonText(const std::string& text) { return "\"" + text + "\""; }

// Runs check_melody.py on a manifest of entries {"midi", "reference", "channels", "least", ...}.
void CheckMelody(const test::TempFolder& folder, const std::vector<std::string>& entries) {
  std::string manifest = "[";
  for (const std::string& e : entries) manifest += (manifest.size() > 1 ? ",\n" : "") + e;
  manifest += "]";
  const std::string path = folder.File("melody.json");
  std::ofstream(path) << manifest;
  std::string out;
  const int status = test::RunCommand(std::string(test::kSystemPython) + " " +
                                          test::SourcePath("tests/run/check_melody.py") + " " + path,
                                      &out);
  std::printf("%s", out.c_str());
  EXPECT_EQ(status, 0) << out;
}

// The karaoke file of a song (a song file or a MusicXML score) in a style, as a Play run
// writes it: the melody on channel 0, the interlude on channel 15.
std::string ArrangeKaraoke(RunFixture& run, const std::string& songPath, ArrangeChoices choices,
                           int interlude, const std::string& name) {
  int bars = 0, beats = 0, key = 0;
  const CSongData song(songPath, bars, beats, key);
  EXPECT_EQ(song.ReadResult(), SongReadResult::Read) << songPath;
  run.hooks.buildKaraokeFile = BuildKaraokeStep;
  run.Arrange(song, choices, interlude, name);
  return run.request.outputPath;
}

// Every bundled song and the shared lead sheets keep their melody notes, in order, on the
// melody and interlude channels, in a style of every genre: the notes are read with mido
// from the arranged file and compared with the song file or the score itself.
TEST(ArrangedFiles, EveryMelodyNoteIsPlayedInEveryGenre) {
  RunFixture run;
  ScopedRecordingSink sink;
  std::vector<std::string> songs;
  for (const char* name : {"furusato.mwd", "haru_ga_kita.mwd", "kojo_no_tsuki.mwd", "sakura.mwd"}) {
    songs.push_back(test::SourcePath(std::string("data/Library/") + name));
  }
  for (const char* name : {"joy_to_the_world.xml", "what_child_is_this.xml"}) {
    songs.push_back(test::SourcePath(std::string("tests/run/scores/") + name));
  }
  std::vector<std::string> entries;
  int n = 0;
  for (const std::string& path : songs) {
    for (int genre = 0; genre < kGenreCount; ++genre) {
      const int slot = TestCatalogue().ListedSlots(genre).front();
      const CStyleParams& style = TestCatalogue().At(genre, slot);
      const int guide = style.partProgram[1] < 128 ? style.partProgram[1] : 0;
      const std::string file = ArrangeKaraoke(run, path, Choices(genre, slot, guide), guide,
                                              "m" + std::to_string(n++) + ".mid");
      const std::string label = std::filesystem::path(path).filename().string() + " in " +
                                std::to_string(genre) + "." + std::to_string(slot);
      entries.push_back("{\"midi\": " + JsonText(file) + ", \"reference\": " + JsonText(path) +
                        ", \"channels\": [0, 15], \"least\": 0.95, \"label\": " + JsonText(label) + "}");
    }
  }
  for (const std::string& text : sink->Texts()) {
    if (text != kMelodyEffectQuestion) ADD_FAILURE() << text;
  }
  CheckMelody(run.folder, entries);
}

// A tune without lyrics is played whole by the interlude part with the chosen interlude
// instrument, and the melody part stays silent; with the interlude "なし" the interlude part
// plays at volume 0, as designed.
TEST(ArrangedFiles, AnInstrumentalTunePlaysWholeOnTheInterludePart) {
  RunFixture run;
  const std::string tune = test::SourcePath("tests/run/scores/instrumental_tune.musicxml");
  std::vector<std::string> entries;
  const struct {
    int genre, slot, interlude;
  } cases[] = {{0, 1, 40}, {3, 1, 71}, {7, 1, 0}};
  for (const auto& [genre, slot, interlude] : cases) {
    const std::string name = "tune" + std::to_string(genre) + ".mid";
    const std::string file = ArrangeKaraoke(run, tune, Choices(genre, slot, 24), interlude, name);
    entries.push_back("{\"midi\": " + JsonText(file) + ", \"reference\": " + JsonText(tune) +
                      ", \"channels\": [15], \"least\": 1.0, \"program\": [15, " + std::to_string(interlude) +
                      "], \"volume\": [15, " + std::to_string(run.engine.Style().partMix[1][kMixVolume]) +
                      "], \"silent\": [0]}");
  }
  const std::string muted = ArrangeKaraoke(run, tune, Choices(0, 1, 24), kNoInterludeProgram, "muted.mid");
  entries.push_back("{\"midi\": " + JsonText(muted) + ", \"reference\": " + JsonText(tune) +
                    ", \"channels\": [15], \"least\": 1.0, \"volume\": [15, 0], \"silent\": [0]}");
  CheckMelody(run.folder, entries);
}

// The karaoke file shows text only for syllables, at their own ticks: none for a melisma or
// an instrumental note. The lyric line, driven by the melody channel's notes as playback
// reports them (96 ticks per quarter), shows each syllable at its half-beat, no later than
// its note, whatever melisma notes lie between.
TEST(ArrangedFiles, LyricsShowOnlyTheSyllablesAtTheirOwnTicks) {
  RunFixture run;
  const std::string path = test::SourcePath("data/Library/furusato.mwd");
  int bars = 0, beats = 0, key = 0;
  CSongData song(path, bars, beats, key);
  const CMelodyRoles roles(song);
  ASSERT_GT(roles.Count(NoteRole::Melisma), 10);
  // The syllables as the song holds them, at 480 ticks per quarter note.
  std::vector<std::pair<int64_t, std::string>> syllables;
  for (int c = 0; c < song.BeatCount() * 2; ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    const int slots = cell.notes[2] != note_code::kAbsent ? 3 : 2;
    for (int k = 0; k < slots; ++k) {
      if (cell.notes[k] >= 0 && cell.syllables[k][0] != 0) {
        syllables.emplace_back(int64_t(c) * 240 + k * 240 / slots, std::string(FieldText(cell.syllables[k])));
      }
    }
  }
  const std::string file = ArrangeKaraoke(run, path, Choices(1, 2, 73), 73, "lyrics.mid");
  int status = 0;
  CXfKaraokeFile karaoke(file, 0, &status);
  ASSERT_EQ(status, 1);
  std::vector<std::pair<int64_t, std::string>> shown;
  const CMidiTrack& lyrics = *karaoke.LyricTrack();
  for (int i = 0; i < lyrics.EventCount(); ++i) {
    const CMidiEvent& e = lyrics.Event(i);
    if (e.IsMeta(meta::kLyric)) shown.emplace_back(lyrics.TimeOf(i), std::string(reinterpret_cast<const char*>(e.Data()), size_t(e.length)));
  }
  EXPECT_EQ(shown, syllables);

  // The lyric line: every note on and off of channel 0, in time order, at 96 per quarter.
  std::vector<std::pair<int, CMidiEvent>> ticks;
  const CMidiTrack& track = *karaoke.Track();
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    if (e.kind != EventKind::NoteWithDuration || e.channel != 0 || e.velocity == 0) continue;
    const int64_t on = track.TimeOf(i);
    for (const auto& [at, kind] : {std::pair{on, EventKind::NoteOn}, std::pair{on + e.duration, EventKind::NoteOff}}) {
      CMidiEvent copy(e);
      copy.kind = kind;
      ticks.emplace_back(int(at / 5), std::move(copy));
    }
  }
  std::stable_sort(ticks.begin(), ticks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  CVmKaraoke timeline;
  ASSERT_TRUE(timeline.Build(song, 48));
  CLyricTicker ticker;
  CLyricTickFilter filter;
  std::vector<int> shownAt(size_t(timeline.EntryCount()), -1);
  for (const auto& [tick, event] : ticks) {
    if (!filter.Accept(tick, &event)) continue;
    const int before = ticker.SyllableIndex();
    ticker.AppendDue(timeline, tick);
    for (int k = before; k < ticker.SyllableIndex(); ++k) shownAt[size_t(k)] = tick;
  }
  ASSERT_EQ(size_t(timeline.EntryCount()), syllables.size());  // one kana per syllable here
  for (size_t k = 0; k < syllables.size(); ++k) {
    EXPECT_GE(shownAt[k], timeline.At(int(k)).tick) << k;
    // (Tick 0 is never reported: the song's first syllable shows with the next tick.)
    if (syllables[k].first > 0) {
      EXPECT_LE(shownAt[k], syllables[k].first / 5) << k;
    }
  }
}

}  // namespace
}  // namespace vmp

namespace vmp {
namespace {

// velmorant arrange, end to end: the engine's file repeats with the seed, and the default
// result (the karaoke file) reads in mido.
TEST(ArrangeCommand, SeededRunsRepeatAndBothResultsRead) {
  test::TempFolder folder;
  const std::string command = test::BinaryPath("cli/velmorant") + " --program-folder " +
                              test::SourcePath("data") + " arrange " +
                              test::SourcePath("data/Library/sakura.mwd") +
                              " --genre 3 --seed 11 -o ";
  ASSERT_EQ(test::RunCommand(command + folder.File("a.mid") + " --engine-only 2>/dev/null"), 0);
  ASSERT_EQ(test::RunCommand(command + folder.File("b.mid") + " --engine-only 2>/dev/null"), 0);
  EXPECT_EQ(test::ReadBytes(folder.File("a.mid")), test::ReadBytes(folder.File("b.mid")));
  ASSERT_EQ(test::RunCommand(command + folder.File("k.mid") + " 2>/dev/null"), 0);
  std::string out;
  const std::string python = std::string(test::kSystemPython) +
                             " -c \"import mido,sys; m=[mido.MidiFile(p) for p in sys.argv[1:]];"
                             " print(*[(f.type, f.ticks_per_beat) for f in m])\" ";
  ASSERT_EQ(test::RunCommand(python + folder.File("a.mid") + " " + folder.File("k.mid"), &out), 0);
  EXPECT_EQ(out, "(1, 96) (0, 480)\n");
  EXPECT_EQ(test::RunCommand(command + folder.File("x.mid") + " --tempo 999 2>/dev/null"), 2);
}

}  // namespace
}  // namespace vmp
