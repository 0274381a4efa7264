// Where the words break into lines: at rests of a beat or more, after a phrase's long last
// note, a paragraph after two silent bars, long lines cut where the melody lingers, never
// inside a Latin word; and how long each syllable is sung (melismas included).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "song/lyric_lines.h"
#include "song/song_data.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

// The lines as text: each line prefixed "\" (paragraph) or "/" (line), syllables as shown.
std::vector<std::string> Lines(const std::vector<LyricSyllable>& syllables) {
  std::vector<std::string> lines;
  for (const LyricSyllable& s : syllables) {
    if (s.start != LyricBreak::None || lines.empty()) {
      lines.push_back(s.start == LyricBreak::Paragraph ? "\\" : "/");
    }
    lines.back() += SjisToUtf8(WithoutReadings(s.text));
  }
  return lines;
}

TEST(LyricLines, BreaksWhereTheSongBreaks) {
  const auto song = test::SongFromText(R"(
time: 4/4
[C] C4/4 あ C4 い C4 う C4 え
[C] C4/2 お r/4 C4/4 か
[C] C4/8 き r/8 C4/4 く C4/2 け
[C] C4/1 こ
[C] C4/4 さ D4 E4 F4
[C] G4/2 し r/2
[C] r/1
[C] r/2 C4/2 せ
[C] C4/1 そ
)");
  const std::vector<LyricSyllable> syllables = LyricLines(*song, 480);
  // A rest of a beat before か; an eighth rest before く does not break; the whole note こ
  // ends a phrase; さ is held over three melisma notes (not a rest, not a phrase end); two
  // silent bars before せ start a paragraph.
  EXPECT_EQ(Lines(syllables), (std::vector<std::string>{"\\あいうえお", "/かきくけこ", "/さし", "\\せそ"}));
  struct Expected {
    const char* text;
    int64_t tick, sung;
  };
  const Expected expected[] = {
      {"あ", 0, 480},     {"い", 480, 480},   {"う", 960, 480},   {"え", 1440, 480},
      {"お", 1920, 960},  {"か", 3360, 480},  {"き", 3840, 240},  {"く", 4320, 480},
      {"け", 4800, 960},  {"こ", 5760, 1920}, {"さ", 7680, 1920}, {"し", 9600, 960},
      {"せ", 14400, 960}, {"そ", 15360, 1920},
  };
  ASSERT_EQ(syllables.size(), std::size(expected));
  for (size_t i = 0; i < syllables.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(SjisToUtf8(syllables[i].text), expected[i].text);
    EXPECT_EQ(syllables[i].tick, expected[i].tick);
    EXPECT_EQ(syllables[i].sungTicks, expected[i].sung);
  }
  // Three bars of notes without syllables after one are no melisma but the instruments'
  // fill: the syllable is sung for its own note, and the next one, after the fill's
  // silence of the voice, starts a paragraph.
  const auto fill = test::SongFromText(R"(
[C] C4/4 ら D4/4 E4/2
[C] C4/4 D4 E4 F4
[C] C4/4 D4 E4 F4
[C] C4/1 り
)");
  const std::vector<LyricSyllable> filled = LyricLines(*fill, 480);
  ASSERT_EQ(filled.size(), 2u);
  EXPECT_EQ(filled[0].sungTicks, 480);
  EXPECT_EQ(filled[1].start, LyricBreak::Paragraph);
  // Triplets and sixteenths fall on whole ticks of a 96-tick beat.
  const auto triplets = test::SongFromText("[C] C4/8t た C4 ち C4 つ C4/16 て C4 と C4/8 な C4/2 に\n");
  std::vector<int64_t> ticks;
  for (const LyricSyllable& s : LyricLines(*triplets, 96)) ticks.push_back(s.tick);
  EXPECT_EQ(ticks, (std::vector<int64_t>{0, 32, 64, 96, 120, 144, 192}));
}

// Sets a sub-slot's note and syllable directly (Latin syllables carry their blanks).
void Set(CSongData& song, int cell, int slot, int note, const std::string& utf8) {
  MelodyCell& c = song.melodyCells[size_t(cell)];
  c.notes[slot] = note;
  SetFieldText(c.syllables[slot], Utf8ToSjis(utf8));
}

TEST(LyricLines, NeverInsideALatinWordAndLongLinesCutWhereTheMelodyLingers) {
  auto song = std::make_unique<CSongData>();
  song->MakeEmpty(8, 4, 0, 4);
  // "Glo- ri- a" with a two-beat rest inside the word, then a new word after a rest.
  Set(*song, 0, 0, 60, "Glo");
  Set(*song, 1, 0, note_code::kRest, "");
  Set(*song, 4, 0, 62, "ri");
  Set(*song, 5, 0, 64, "a ");
  Set(*song, 6, 0, note_code::kRest, "");
  Set(*song, 8, 0, 65, "in ");
  Set(*song, 9, 0, 67, "ex");
  Set(*song, 10, 0, 69, "cel");
  Set(*song, 11, 0, 71, "sis ");
  EXPECT_EQ(Lines(LyricLines(*song, 480)), (std::vector<std::string>{"\\Gloria ", "/in excelsis "}));

  // Twenty kana on eighth notes without a breath: too long for one line, cut after the
  // one quarter note, the only place the melody lingers.
  auto run = std::make_unique<CSongData>();
  run->MakeEmpty(8, 4, 0, 4);
  const char* kana[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ",
                        "さ", "し", "す", "せ", "そ", "た", "ち", "つ", "て", "と"};
  int cell = 0;
  for (int i = 0; i < 20; ++i) {
    Set(*run, cell, 0, 60, kana[i]);
    Set(*run, cell, 1, note_code::kContinue, "");
    cell += i == 7 ? 2 : 1;  // く is a quarter note
    if (i == 7) Set(*run, cell - 1, 0, note_code::kContinue, "");
  }
  Set(*run, cell, 0, note_code::kRest, "");
  EXPECT_EQ(Lines(LyricLines(*run, 480)),
            (std::vector<std::string>{"\\あいうえおかきく", "/けこさしすせそたちつてと"}));
}

TEST(LyricLines, ReadingsInBrackets) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> parts;
    const char* shown;
  };
  const Case cases[] = {
      {"春[はる]の", {{"春", "はる"}, {"の", ""}}, "春の"},
      {"荒城[じょう]", {{"荒", ""}, {"城", "じょう"}}, "荒城"},
      {"night ", {{"night ", ""}}, "night "},
      {"漢[かん", {{"漢", "かん"}}, "漢"},  // an unclosed bracket runs to the end
      {"[よ]か", {{"か", ""}}, "か"},        // a reading with nothing before it is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, std::string>> parts;
    for (const RubyPart& p : SplitReadings(Utf8ToSjis(c.text))) {
      parts.emplace_back(SjisToUtf8(p.base), SjisToUtf8(p.reading));
    }
    EXPECT_EQ(parts, c.parts);
    EXPECT_EQ(SjisToUtf8(WithoutReadings(Utf8ToSjis(c.text))), c.shown);
  }
}

// The bundled songs break where their phrases end (each ends on a long note).
TEST(LyricLines, BundledSongsBreakAtTheirPhrases) {
  int bars = 0, beats = 0, key = 0;
  auto furusato = std::make_unique<CSongData>(test::SourcePath("data/Library/furusato.mwd"), bars, beats, key);
  const std::vector<std::string> lines = Lines(LyricLines(*furusato, 480));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "\\うさぎおいしかのやま");
  EXPECT_EQ(lines[2], "/ゆめはいまもめぐりて");
  EXPECT_EQ(lines[3], "/わすれがたきふるさと");
  auto kojo = std::make_unique<CSongData>(test::SourcePath("data/Library/kojo_no_tsuki.mwd"), bars, beats, key);
  const std::vector<std::string> kojoLines = Lines(LyricLines(*kojo, 480));
  ASSERT_GE(kojoLines.size(), 4u);
  EXPECT_EQ(kojoLines[0], "\\春高楼の花のえん");
  EXPECT_EQ(kojoLines[1], "/巡る盃影さして");
  EXPECT_EQ(kojoLines[3], "/昔の光今いずこ");
}

}  // namespace
}  // namespace vmp
