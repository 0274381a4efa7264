// Whole arrangements of a sample song: the bass on channel 2 and the drums on channel 9
// come out of the pipeline in the styles' own types.
#include <gtest/gtest.h>

#include "app/run/arrange_run.h"
#include "engine/bass_part.h"
#include "tests/engine_bass_drums/bass_drum_fixture.h"
#include "tests/support/test_support.h"

#include "song/song_data.h"

namespace vmp::test {
namespace {

// The sounding notes of each channel in the arranged file.
std::map<int, std::vector<NoteAt>> NotesByChannel(const std::vector<uint8_t>& image) {
  std::map<int, std::vector<NoteAt>> notes;
  for (size_t at = 14; at + 8 <= image.size();) {
    CMidiTrack track(image, static_cast<int>(at), 0);
    track.ToNoteForm();
    for (int channel = 0; channel < 16; ++channel) {
      for (const NoteAt& n : SoundingNotes(track, channel)) notes[channel].push_back(n);
    }
    const size_t size = (size_t(image[at + 4]) << 24) | (size_t(image[at + 5]) << 16) |
                        (size_t(image[at + 6]) << 8) | image[at + 7];
    at += 8 + size;
  }
  return notes;
}

struct ArrangedStyle {
  int genre;
  int slot;
  const char* nameEn;
};

TEST(BassDrumArrangement, StylesPlayTheirBassAndDrumsOnChannelsTwoAndNine) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  int bars = 0, beats = 0, key = 0;
  CSongData song(SourcePath("data/Library/furusato.mwd"), bars, beats, key);
  ASSERT_EQ(song.ReadResult(), SongReadResult::Read);
  const ArrangedStyle styles[] = {{0, 9, "Rock"}, {4, 6, "Bon Odori"}, {4, 8, "China Town"}};
  for (const ArrangedStyle& s : styles) {
    ScopedRecordingSink sink;
    CArrangementEngine engine;
    engine.SetKnowledgeFolder(SourcePath("data"));
    TempFolder folder;
    CSongData working(song);
    ArrangeRequest request;
    request.outputPath = folder.File("out.mid");
    request.song = &working;
    ArrangeChoices choices;
    choices.genre = s.genre;
    choices.styleSlot = s.slot;
    choices.tempoBpm = 100;
    choices.seed = 3;
    RunArrangement(request, choices, {}, engine, TestCatalogue());
    ASSERT_EQ(StyleNameEn(engine.Style()), s.nameEn);
    EXPECT_TRUE(sink->Texts().empty()) << s.nameEn << ": " << sink->Texts().front();

    auto notes = NotesByChannel(engine.LastImage());
    const std::vector<NoteAt>& bass = notes[kBassChannel];
    const std::vector<NoteAt>& drums = notes[kDrumChannel];
    EXPECT_FALSE(drums.empty()) << s.nameEn;
    if (s.genre == 4 && s.slot == 8) {
      EXPECT_TRUE(bass.empty()) << "China Town's bass grid is empty";
    } else {
      EXPECT_GT(bass.size(), 20u) << s.nameEn;
    }
    if (s.genre == 4 && s.slot == 6) {
      EXPECT_TRUE(std::any_of(drums.begin(), drums.end(), [](const NoteAt& n) { return n.note == 67; }));
    }
  }
}

}  // namespace
}  // namespace vmp::test
