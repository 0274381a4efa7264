// Whole arrangements of the sample songs in every style that has a counter-melody: the
// composer's output is recorded as the pipeline hands it over and checked for range, time,
// row layout and engine reports; the share of its onsets that clash with the melody by a
// minor second or a major seventh is printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "app/run/arrange_run.h"
#include "engine/counter_melody.h"
#include "engine/engine.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"
#include "tests/support/style_fixtures.h"
#include "tests/support/test_support.h"

#include "song/song_data.h"

namespace vmp {
namespace {

const StyleCatalogue& TestCatalogue() { return test::BuiltCatalogue<12345>(); }

// Keeps what the channel-4 composer produced, together with what it was composed from.
class RecordingGenerators : public CPartGenerators {
 public:
  void ComposeCounterMelody(CArrangementEngine& engine, int part, CPartList& work) override {
    CPartGenerators::ComposeCounterMelody(engine, part, work);
    if (part != 4) return;
    composed = true;
    this->work = work;
    const ComposeInformation& info = engine.Info();
    rows.assign(info.rowNotes.begin(), info.rowNotes.begin() + info.rowCount);
    order.assign(info.rowOrder.begin(), info.rowOrder.begin() + info.rowOrderCount);
    chordTicks = 0;
    for (int r : order) {
      for (const PartItem& c : info.rowChords[static_cast<size_t>(r - 1)]) chordTicks += c.length;
    }
    algorithm = engine.Style().partGeneration[4][kGenPitchAlgorithm];
    rhythmMode = engine.Style().partGeneration[4][kGenRhythmMode];
    lowest = engine.Style().partGeneration[4][kGenLowest];
    highest = engine.Style().partGeneration[4][kGenHighest];
    engine.MergedMelodyList(melody);
  }
  bool composed = false;
  CPartList work;
  CPartList melody;
  std::vector<CPartList> rows;
  std::vector<int> order;
  int64_t chordTicks = 0;
  int algorithm = 0;
  int rhythmMode = 0;
  int lowest = 0;
  int highest = 0;
};

struct Onset {
  int64_t tick;
  int pitch;
};
std::vector<Onset> Onsets(const CPartList& list) {
  std::vector<Onset> onsets;
  int64_t tick = 0;
  for (const PartItem& item : list) {
    if (item.kind != ItemKind::Note) continue;
    onsets.push_back({tick, item.value});
    tick += item.length;
  }
  return onsets;
}

// The melody pitch sounding at `tick` (0 when none).
int MelodyAt(const CPartList& melody, int64_t tick) {
  int64_t at = 0;
  for (const PartItem& item : melody) {
    if (item.kind != ItemKind::Note) continue;
    if (tick >= at && tick < at + item.length) return item.value > 0 ? item.value : 0;
    at += item.length;
  }
  return 0;
}

TEST(CounterMelodyStyles, EveryStyleWithACounterMelodyOnTheSampleSongs) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  const char* songs[] = {"haru_ga_kita.mwd", "sakura.mwd", "furusato.mwd", "kojo_no_tsuki.mwd"};
  int styles = 0;
  int64_t onsets = 0, against = 0, clashes = 0;
  std::map<std::pair<int, int>, int> used;  // (pitch algorithm, rhythm mode) -> runs
  for (int genre = 0; genre < kGenreCount; ++genre) {
    for (int slot : TestCatalogue().ListedSlots(genre)) {
      if (TestCatalogue().At(genre, slot).partProgram[4] == kPartOff) continue;
      ++styles;
      for (const char* name : songs) {
        int bars = 0, beats = 0, key = 0;
        CSongData song(test::SourcePath(std::string("data/Library/") + name), bars, beats, key);
        ASSERT_EQ(song.ReadResult(), SongReadResult::Read) << name;
        CArrangementEngine engine;
        engine.SetKnowledgeFolder(test::SourcePath("data"));
        RecordingGenerators recorder;
        engine.SetPartGenerators(&recorder);
        test::TempFolder folder;
        ArrangeRequest request;
        request.outputPath = folder.File("out.mid");
        request.song = &song;
        ArrangeChoices choices;
        choices.genre = genre;
        choices.styleSlot = slot;
        choices.tempoBpm = 100;
        choices.seed = 7;
        ScopedRecordingSink sink;
        RunArrangement(request, choices, {}, engine, TestCatalogue());
        const std::string where =
            std::string(name) + " in style " + std::to_string(genre) + "." + std::to_string(slot);
        for (const std::string& text : sink->Texts()) {
          if (text.rfind("ZOAC", 0) == 0) ADD_FAILURE() << where << ": " << text;
        }
        ASSERT_TRUE(recorder.composed) << where;
        ++used[{recorder.algorithm, recorder.rhythmMode}];

        // Within the part's range, and exactly as long as the chords.
        const std::vector<Onset> line = Onsets(recorder.work);
        int64_t total = 0;
        for (const PartItem& item : recorder.work) {
          if (item.kind != ItemKind::Note) continue;
          total += item.length;
          if (item.value > 0) {
            EXPECT_GE(item.value, recorder.lowest) << where;
            EXPECT_LE(item.value, recorder.highest) << where;
          }
        }
        EXPECT_EQ(total, recorder.chordTicks) << where;

        // The rows in playing order, then the compose marker.
        std::vector<PartItem> expected;
        for (int r : recorder.order) {
          for (const PartItem& item : recorder.rows[static_cast<size_t>(r - 1)])
            expected.push_back(item);
        }
        ASSERT_EQ(recorder.work.Count(), static_cast<int>(expected.size()) + 1) << where;
        for (size_t i = 0; i < expected.size(); ++i) {
          const PartItem& got = recorder.work[static_cast<int>(i)];
          ASSERT_TRUE(got.kind == expected[i].kind && got.length == expected[i].length &&
                      got.value == expected[i].value)
              << where << " item " << i;
        }
        EXPECT_EQ(std::string(recorder.work[recorder.work.Count() - 1].chordCode, 4), "CMPS");

        for (const Onset& o : line) {
          if (o.pitch <= 0) continue;
          ++onsets;
          const int m = MelodyAt(recorder.melody, o.tick);
          if (m == 0) continue;
          ++against;
          const int interval = std::abs(o.pitch - m) % 12;
          clashes += interval == 1 || interval == 11;
        }
      }
    }
  }
  EXPECT_GT(styles, 0);
  EXPECT_GT(onsets, 0);
  std::printf(
      "counter-melody styles: %d; onsets: %lld, over a melody note: %lld; minor seconds "
      "and major sevenths: %lld (%.1f%% of those over a melody note)\n",
      styles, static_cast<long long>(onsets), static_cast<long long>(against),
      static_cast<long long>(clashes), against ? 100.0 * clashes / against : 0.0);
  for (auto [key, runs] : used) {
    std::printf("  pitch algorithm %d, rhythm mode %d: %d runs\n", key.first, key.second, runs);
  }
}

}  // namespace
}  // namespace vmp
