// The karaoke screen's words: which lines are on screen at a tick (the title first, two
// lines taking turns, a cleared screen in a long silence, a countdown into a line after a
// long rest), the wipe through each syllable, readings above kanji; and the playback clock
// the screen reads its position from.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/sjis.h"
#include "playback/karaoke_lines.h"
#include "playback/playback_clock.h"
#include "song/song_data.h"
#include "tools/mwdmake/song_text.h"

namespace vmp {
namespace {

std::unique_ptr<CSongData> Song(const char* text) {
  auto song = std::make_unique<CSongData>();
  std::optional<SongLayout> layout;
  SongTextError error;
  EXPECT_TRUE(ParseSongText(text, *song, layout, error)) << error.ToString();
  return song;
}

// Two bars of introduction; lines あいうえ (beats 8-16), かきくけ (16-24), たち (24-28);
// four silent bars; こさ (44-48). 96 ticks a beat.
constexpr const char* kSong = R"(
[C] r/1
[C] r/1
[C] C4/4 あ C4 い C4/2 う
[C] C4/1 え
[C] C4/4 か C4 き C4/2 く
[C] C4/1 け
[C] C4/2 た C4/2 ち
[C] r/1
[C] r/1
[C] r/1
[C] r/1
[C] C4/2 こ C4/2 さ
)";

TEST(KaraokeLyrics, WhatTheScreenShowsAsTheSongGoesOn) {
  CKaraokeLyrics lyrics;
  lyrics.Build(*Song(kSong), nullptr, 0);
  ASSERT_EQ(lyrics.Lines().size(), 4u);
  EXPECT_TRUE(lyrics.Lines()[3].opensPage);
  struct Case {
    double tick;
    bool title;
    int upper, lower, countdownLine, countdownBeats;
  };
  const Case cases[] = {
      {0, true, -1, -1, -1, 0},       // the title through the first half of the introduction
      {400, false, 0, 1, 0, 4},       // the first two lines, a countdown of four into the first
      {700, false, 0, 1, 0, 1},
      {800, false, 0, 1, -1, 0},      // the first line is sung, the next waits below
      {1546, false, 2, 1, -1, 0},     // the second is sung: the third takes the upper place
      {2314, false, 2, -1, -1, 0},    // the last line of the page; the next page waits
      {3000, false, 2, -1, -1, 0},
      {3200, false, -1, -1, -1, 0},   // a bar after it the screen clears
      {3500, false, 3, -1, -1, 0},    // two bars before the next line, its page
      {4000, false, 3, -1, 3, 3},     // with the countdown into it
      {4300, false, 3, -1, -1, 0},
      {5400, true, -1, -1, -1, 0},    // two bars after the end: the title again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    const CKaraokeLyrics::Screen s = lyrics.At(c.tick);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.lines[0], c.upper);
    EXPECT_EQ(s.lines[1], c.lower);
    EXPECT_EQ(s.countdownLine, c.countdownLine);
    EXPECT_EQ(s.countdownBeats, c.countdownBeats);
  }
  // え is sung from beat 12 for four beats: the wipe goes through it over that time.
  EXPECT_EQ(lyrics.Sung(3, 1100), 0.0);
  EXPECT_DOUBLE_EQ(lyrics.Sung(3, 1344), 0.5);
  EXPECT_EQ(lyrics.Sung(3, 1600), 1.0);
}

TEST(KaraokeLyrics, ReadingsGoAboveTheKanji) {
  CKaraokeLyrics lyrics;
  lyrics.Build(*Song("[C] C4/4 巡る C4 アー C4/2 光\n"), nullptr, 0);
  lyrics.SetReading(0, Utf8ToSjis("めぐる"));
  lyrics.SetReading(1, Utf8ToSjis("ああ"));  // no kanji: nothing to read
  lyrics.SetReading(2, Utf8ToSjis("ひかり"));
  auto parts = [&](int i) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const RubyPart& p : lyrics.Syllables()[size_t(i)].parts) out.emplace_back(SjisToUtf8(p.base), SjisToUtf8(p.reading));
    return out;
  };
  using Parts = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parts(0), (Parts{{"巡", "めぐ"}, {"る", ""}}));
  EXPECT_EQ(parts(1), (Parts{{"アー", ""}}));
  EXPECT_EQ(parts(2), (Parts{{"光", "ひかり"}}));
}

TEST(PlaybackClock, RunsOnFromTheLatestMarkAtTheTempoInForce) {
  using namespace std::chrono;
  CPlaybackClock clock;
  EXPECT_FALSE(clock.TickAt(steady_clock::now()));
  clock.SetTempoMap({{0, 500000}, {192, 1000000}});  // 120 BPM, then 60 BPM from tick 192
  const auto t0 = steady_clock::now();
  clock.Mark(0, t0);
  EXPECT_NEAR(*clock.TickAt(t0 + milliseconds(500)), 96, 1e-6);
  EXPECT_NEAR(*clock.TickAt(t0 + milliseconds(2000)), 288, 1e-6);  // across the change
  clock.Mark(300, t0 + seconds(3));
  EXPECT_NEAR(*clock.TickAt(t0 + milliseconds(2500)), 252, 1e-6);  // before the mark
  EXPECT_NEAR(*clock.TickAt(t0 + seconds(30)), 300 + 384, 1e-6);   // at most 4 s past it
  clock.Reset();
  EXPECT_FALSE(clock.TickAt(t0 + seconds(3)));
}

}  // namespace
}  // namespace vmp
