#include "tools/mwdmake/song_text.h"

#include <gtest/gtest.h>

#include "song/song_data.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

TEST(SongText, FixtureBuildsTheGridHeaderAndChords) {
  auto song = test::FixtureSong();
  const SongHeader& h = song->header;
  EXPECT_EQ(FieldText(h.title), "\x83\x65\x83\x58\x83\x67");  // テスト in Shift-JIS
  EXPECT_EQ(std::make_tuple(h.genre, h.styleSlot, h.tempo, h.guideProgram, h.interludeProgram,
                            h.mainProgram, h.subProgram, h.formatCode),
            std::make_tuple(3, 5, 100, 10, 20, 30, 40, 1));
  EXPECT_EQ(
      std::make_tuple(song->bars, int(song->beatsPerBar), int(song->denominator), song->keyIndex),
      std::make_tuple(2, 4, 4, 1));
  const char* chord1[] = {"G", "G", "C", "D7", "Em7", "Em7", "Am7", "D7"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(FieldText(song->chordTable[size_t(i)].chord1), chord1[i]);
  EXPECT_EQ(FieldText(song->chordTable[3].chord2), "G");
  EXPECT_EQ(FieldText(song->chordTable[8].chord1), "----");
  struct Cell {
    int32_t a, b, c;
  };
  const Cell cells[] = {
      {67, -2, -3}, {-2, -2, -3}, {69, -2, -3}, {71, -2, -3},  // G4/4, A4/8, B4/8
      {72, 74, -3}, {-2, -2, -3}, {-1, -2, -3}, {-2, -2, -3},  // C5 D5 sixteenths, tie, rest
      {76, -2, 74}, {-2, 72, -2},                              // triplet eighths E5 D5 C5
      {71, -2, -3}, {-2, -2, -3}, {-2, -2, -3},                // B4 held
  };
  for (size_t c = 0; c < std::size(cells); ++c) {
    const MelodyCell& got = song->melodyCells[c];
    EXPECT_EQ(std::make_tuple(got.notes[0], got.notes[1], got.notes[2]),
              std::make_tuple(cells[c].a, cells[c].b, cells[c].c))
        << c;
  }
  EXPECT_EQ(song->SyllableText(8, 0), "\x82\xA9");   // か on the first triplet
  EXPECT_EQ(song->SyllableText(10, 0), "\x82\xAB");  // き
}

TEST(SongText, MistakesAreReportedWithTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"[C] C4/4 C4 C4\n", 1,
       "bar 1 holds 1440 ticks of notes; 4 beats need 1920 (a quarter is 480)"},
      {"time: 3/4\n[C] C4/4 C4 C4\n[G]\nC4/2. C4/4\n", 3, "bar 2 holds 1920 ticks"},
      {"[C . Cx G] C4/1\n", 1, "chord \"Cx\" has an unknown suffix \"x\""},
      {"[C G] C4/1\n", 1, "a bar needs 1 or 4 chords, not 2"},
      {"[C] C4/1 あいうえ\n", 1, "syllable \"あいうえ\" takes 8 bytes in Shift-JIS; at most 6 fit"},
      {"[C] r/1 あ\n", 1, "\"あ\" is neither a note nor a syllable that follows a note"},
      {"[C] C4/1 あ い\n", 1, "\"い\" is neither a note"},
      {"key: H\n", 1, "unknown key \"H\""},
      {"tempo: 300\n", 1, "tempo must be 40..240"},
      {"time: 9/4\n", 1, "beats per bar must be 1..8"},
      {"layout: 1000\n", 1, "layout must be one of"},
      {"colour: red\n", 1, "unknown header line \"colour\""},
      {"[C] C4/3 C4/1\n", 1, "length \"3\" must be 1, 2, 4, 8 or 16"},
      {"[C] -/1\n", 1, "the song cannot start with a continuation"},
      {"[C] C4/16 C4/8t C4/16t C4/16 C4/2.\n", 1,
       "must start on sixteenths or on triplet sixteenths"},
      {"[C] H4/1\n", 1, "\"H4\" is not a note"},
      {"[. C C C] C4/1\n", 1, "\".\" repeats the chord before it"},
      {"[C] C4/1\n[C\n", 2, "a [ without ] on the same line"},
      {"title: 𠮷\n", 1, "has characters without a Shift-JIS form"},
      {"", 0, "the song has no bars"},
  };
  for (const Case& c : cases) {
    CSongData song;
    std::optional<SongLayout> layout;
    SongTextError error;
    EXPECT_FALSE(ParseSongText(c.text, song, layout, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos)
        << c.text << " -> " << error.message;
  }
}

TEST(SongText, LongSongsAndLayoutsAreBounded) {
  std::string text = "time: 8/4\n";
  for (int bar = 0; bar < 128; ++bar) text += "[C] C4/1 C4/1\n";
  CSongData song;
  std::optional<SongLayout> layout;
  SongTextError error;
  ASSERT_TRUE(ParseSongText(text, song, layout, error)) << error.ToString();
  EXPECT_EQ(song.BeatCount(), 1024);
  text += "[C] C4/1 C4/1\n";
  EXPECT_FALSE(ParseSongText(text, song, layout, error));
  EXPECT_EQ(error.message, "the song has 1032 beats; a song file holds at most 1024");
  ASSERT_TRUE(ParseSongText("layout: 81932\n[C] C4/1\n", song, layout, error));
  EXPECT_EQ(layout, SongLayout::ShortChords);
}

TEST(SongText, LossesOfOlderLayoutsAreListed) {
  auto song = test::FixtureSong();
  EXPECT_TRUE(LayoutLosses(*song, SongLayout::Full).empty());
  EXPECT_EQ(LayoutLosses(*song, SongLayout::WithHeader).size(), 1u);  // the free text
  EXPECT_EQ(LayoutLosses(*song, SongLayout::Oldest).size(), 4u);
  auto plain = test::SongFromText("[C . F G] C4/4 あ D4 E4 F4\n");
  EXPECT_TRUE(LayoutLosses(*plain, SongLayout::Oldest).empty());
}

}  // namespace
}  // namespace vmp
