// Standard karaoke files: the line marks of the words, and `velmorant export` checked by an
// independent reader (Python's mido): a format-1 file whose Words track's text events give
// the song's syllables, each on a note of the guide melody at its tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "midi/kar_file.h"
#include "platform/sjis.h"
#include "song/song_data.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

// The marks follow the song's own line breaks; each syllable keeps the tick it is given
// (the karaoke timing's), and syllables beyond the ticks are left out.
TEST(KarLyrics, MarksTheSongsLinesAtTheGivenTicks) {
  auto song = std::make_unique<CSongData>();
  song->MakeEmpty(5, 4, 0, 4);
  const std::vector<std::pair<int, std::string>> syllables = {
      {0, "Oh, "}, {1, "my "}, {2, "dear "},  // a rest of a beat follows
      {4, "come "}, {5, "sing"}, {6, "ing "},  // one word over two notes
      {15, "漢[か]"}, {16, "字"},              // after two silent bars: a paragraph
  };
  std::vector<int64_t> ticks;
  for (const auto& [beat, text] : syllables) {
    MelodyCell& cell = song->melodyCells[size_t(beat * 2)];
    cell.notes[0] = 60;
    cell.notes[1] = note_code::kContinue;
    SetFieldText(cell.syllables[0], Utf8ToSjis(text));
    song->melodyCells[size_t(beat * 2 + 2)].notes[0] = note_code::kRest;
    ticks.push_back(beat * 480 + 7);
  }
  const std::vector<KarText> words = KarLyrics(*song, ticks);
  std::vector<std::string> texts;
  for (const KarText& w : words) texts.push_back(SjisToUtf8(w.text));
  EXPECT_EQ(texts, (std::vector<std::string>{"\\Oh, ", "my ", "dear ", "/come ", "sing", "ing ", "\\漢", "字"}));
  ASSERT_EQ(words.size(), ticks.size());
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i].tick, ticks[i]);
  EXPECT_EQ(KarLyrics(*song, {0, 480}).size(), 2u);
}

// Prints "type DIVISION TRACKS", "kmidi" when track 0 has the mark, "text TICK HEX" for the
// Words track's text events and "on TICK NOTE" for the guide melody's notes (channel 1).
const char* kMidoScript = R"PY(
import sys, mido
m = mido.MidiFile(sys.argv[1])
print("type", m.type, m.ticks_per_beat, len(m.tracks))
if any(msg.type == 'text' and msg.text == '@KMIDI KARAOKE FILE' for msg in m.tracks[0]):
    print("kmidi")
for track in m.tracks:
    tick = 0
    for msg in track:
        tick += msg.time
        if track.name == 'Words' and msg.type == 'text':
            print("text", tick, msg.text.encode('latin1').hex())
        if msg.type == 'note_on' and msg.velocity > 0 and msg.channel == 0:
            print("on", tick, msg.note)
)PY";

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

struct KarExport : ::testing::Test {
  void SetUp() override {
    velmorant = test::BinaryPath("cli/velmorant");
    if (!std::ifstream(velmorant)) GTEST_SKIP() << "velmorant is not built";
    if (test::RunCommand(std::string(test::kSystemPython) + " -c 'import mido'") != 0) {
      GTEST_SKIP() << "python3-mido is missing";
    }
  }

  struct Read {
    bool format1 = false, kmidi = false;
    std::vector<std::string> headers;  // "@" lines
    std::vector<std::pair<int64_t, std::string>> syllables;  // without their marks
    std::vector<std::string> lines;  // the words as the marks break them, "\\" or "/" first
    std::vector<std::pair<int64_t, int>> melodyOns;
  };

  // Exports `song` and reads the file back with mido.
  Read Export(const std::string& song) {
    const std::string kar = folder.File("out.kar");
    std::string out;
    const int rc = test::RunCommand(velmorant + " --program-folder " + test::SourcePath("data") +
                                        " export " + song + " -o " + kar + " --seed 7 2>&1",
                                    &out);
    EXPECT_EQ(rc, 0) << out;
    const std::string script = folder.File("read.py");
    std::ofstream(script) << kMidoScript;
    EXPECT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + script + " " + kar, &out), 0) << out;
    Read r;
    std::istringstream lines(out);
    std::string word;
    while (lines >> word) {
      if (word == "type") {
        int type = 0, division = 0, tracks = 0;
        lines >> type >> division >> tracks;
        r.format1 = type == 1 && division == 480 && tracks > 2;
      } else if (word == "kmidi") {
        r.kmidi = true;
      } else if (word == "text") {
        int64_t tick = 0;
        std::string hex;
        lines >> tick >> hex;
        std::string text = Unhex(hex);
        if (!text.empty() && text[0] == '@') {
          r.headers.push_back(text);
        } else {
          if (!text.empty() && (text[0] == '/' || text[0] == '\\')) {
            r.lines.push_back(text.substr(0, 1));
            text.erase(0, 1);
          }
          if (!r.lines.empty()) r.lines.back() += SjisToUtf8(text);
          r.syllables.emplace_back(tick, text);
        }
      } else if (word == "on") {
        int64_t tick = 0;
        int note = 0;
        lines >> tick >> note;
        r.melodyOns.emplace_back(tick, note);
      }
    }
    std::sort(r.melodyOns.begin(), r.melodyOns.end());
    return r;
  }

  // The song's syllables in order with the notes they are sung on, as the reader gives them.
  static std::vector<std::pair<std::string, int>> SongSyllables(const std::string& path) {
    int bars = 0, beats = 0, key = 0;
    auto song = std::make_unique<CSongData>(path, bars, beats, key);
    std::vector<std::pair<std::string, int>> out;
    for (int c = 0; c < song->BeatCount() * 2; ++c) {
      for (int s = 0; s < 3; ++s) {
        const std::string text = song->SyllableText(c, s);
        if (!text.empty()) out.emplace_back(text, song->melodyCells[size_t(c)].notes[s]);
      }
    }
    return out;
  }

  std::string velmorant;
  test::TempFolder folder;
};

TEST_F(KarExport, JapaneseLeadSheetGivesItsSyllablesOnTheirBeats) {
  std::string notes;
  const char* kana[] = {"さ", "く", "ら", "さ", "く", "ら"};
  for (const char* k : kana) {
    notes += "<note><pitch><step>A</step><octave>4</octave></pitch><duration>1</duration>"
             "<voice>1</voice><lyric number=\"1\"><syllabic>single</syllabic><text>" +
             std::string(k) + "</text></lyric></note>";
  }
  const std::string xml =
      "<?xml version=\"1.0\"?><score-partwise><work><work-title>さくら</work-title></work>"
      "<part-list><score-part id=\"P1\"><part-name>V</part-name></score-part></part-list>"
      "<part id=\"P1\"><measure number=\"1\"><attributes><divisions>1</divisions><key><fifths>0</fifths>"
      "<mode>minor</mode></key><time><beats>4</beats><beat-type>4</beat-type></time></attributes>"
      "<harmony><root><root-step>A</root-step></root><kind>minor</kind></harmony>" +
      notes + "<note><rest/><duration>2</duration><voice>1</voice></note></measure></part></score-partwise>";
  const std::string path = folder.Write("sakura.musicxml", std::vector<uint8_t>(xml.begin(), xml.end()));
  const Read r = Export(path);
  EXPECT_TRUE(r.format1);
  EXPECT_TRUE(r.kmidi);
  EXPECT_NE(std::find(r.headers.begin(), r.headers.end(), "@T" + Utf8ToSjis("さくら")), r.headers.end());
  EXPECT_NE(std::find(r.headers.begin(), r.headers.end(), "@LJAPN"), r.headers.end());
  ASSERT_EQ(r.syllables.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.syllables[i].first, int64_t(i) * 480);
    EXPECT_EQ(r.syllables[i].second, Utf8ToSjis(kana[i]));
  }

  // The same score compressed (.mxl, which velmorant hands to velmorant-tools) converts to the
  // same song file.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('META-INF/container.xml', '<container><rootfiles>'\n"
      "               '<rootfile full-path=\"score/sakura.xml\"/></rootfiles></container>')\n"
      "    z.write(sys.argv[2], 'score/sakura.xml')\n";
  const std::string packer = folder.Write("pack.py", {script.begin(), script.end()});
  const std::string mxl = folder.File("sakura.mxl");
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + packer + " " + mxl + " " + path), 0);
  std::string out;
  for (const std::string& input : {path, mxl}) {
    ASSERT_EQ(test::RunCommand(velmorant + " convert " + input + " -o " + input + ".mwd 2>&1", &out), 0) << out;
  }
  EXPECT_EQ(test::ReadBytes(mxl + ".mwd"), test::ReadBytes(path + ".mwd"));
}

// The words break where the song does: each line of ふるさと is one phrase, ended by its
// long note, and no line breaks inside a word.
TEST_F(KarExport, LinesBreakAtThePhrasesOfTheSong) {
  const Read r = Export(test::SourcePath("data/Library/furusato.mwd"));
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "\\うさぎおいしかのやま", "/こぶなつりしかのかわ", "/ゆめはいまもめぐりて",
                         "/わすれがたきふるさと", "/いかにいますちちはは", "/つつがなしやともがき",
                         "/あめにかぜにつけても", "/おもいいずるふるさと", "/こころざしをはたして",
                         "/いつのひにかかえらん", "/やまはあおきふるさと", "/みずはきよきふるさと"}));
}

TEST_F(KarExport, SharedLeadSheetsKeepEverySyllableOnAMelodyNote) {
  for (const char* name : {"joy_to_the_world.xml", "fosterBrownHair.mxl", "i_saw_three_ships.xml"}) {
    SCOPED_TRACE(name);
    const std::string path = test::SharedFixturePath(std::string("musicxml/") + name);
    if (path.empty()) GTEST_SKIP() << "the shared MusicXML lead sheets are absent";
    const Read r = Export(path);
    EXPECT_TRUE(r.format1);
    const auto expected = SongSyllables(path);
    ASSERT_EQ(r.syllables.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(r.syllables[i].second, expected[i].first) << i;
      // The arranged guide melody plays the score's note where the syllable is shown.
      const std::pair<int64_t, int> sung(r.syllables[i].first, expected[i].second);
      EXPECT_TRUE(std::binary_search(r.melodyOns.begin(), r.melodyOns.end(), sung))
          << "syllable " << i << " at tick " << sung.first << " on note " << sung.second;
      if (i) {
        EXPECT_GT(r.syllables[i].first, r.syllables[i - 1].first);
      }
    }
  }
}

// `info` and `convert` on a lead sheet: the meter, bars and first lyrics shown, and the song
// file written reads back as the same song.
using LeadSheetCommands = KarExport;

TEST_F(LeadSheetCommands, InfoShowsAndConvertWritesTheSong) {
  const std::string path = test::SharedFixturePath("musicxml/i_saw_three_ships.xml");
  if (path.empty()) GTEST_SKIP() << "the shared MusicXML lead sheets are absent";
  std::string out;
  ASSERT_EQ(test::RunCommand(velmorant + " info " + path, &out), 0) << out;
  EXPECT_NE(out.find("Time:        6/8"), std::string::npos) << out;
  EXPECT_NE(out.find("Bars:        9"), std::string::npos) << out;
  EXPECT_NE(out.find("Key:         8 F "), std::string::npos) << out;
  EXPECT_NE(out.find("Lyrics:      I saw three ships come sailing in"), std::string::npos) << out;

  const std::string mwd = folder.File("ships.mwd");
  ASSERT_EQ(test::RunCommand(velmorant + " convert " + path + " -o " + mwd + " 2>&1", &out), 0) << out;
  EXPECT_EQ(std::filesystem::file_size(mwd), 121880u);
  int bars = 0, beats = 0, key = 0;
  auto fromXml = std::make_unique<CSongData>(path, bars, beats, key);
  auto fromMwd = std::make_unique<CSongData>(mwd, bars, beats, key);
  ASSERT_EQ(fromMwd->ReadResult(), SongReadResult::Read);
  EXPECT_EQ(fromMwd->bars, fromXml->bars);
  EXPECT_EQ(fromMwd->beatsPerBar, 6);
  EXPECT_EQ(std::memcmp(fromMwd->melodyCells.data(), fromXml->melodyCells.data(), sizeof fromXml->melodyCells), 0);
  EXPECT_EQ(std::memcmp(fromMwd->chordTable.data(), fromXml->chordTable.data(), sizeof fromXml->chordTable), 0);
  EXPECT_EQ(fromMwd->chord1Numbers, fromXml->chord1Numbers);
  EXPECT_EQ(std::memcmp(&fromMwd->header, &fromXml->header, sizeof fromXml->header), 0);

  // A score that cannot be read is refused with its reason.
  const std::string bad = folder.Write("bad.musicxml", {'<', 'x', '>'});
  EXPECT_NE(test::RunCommand(velmorant + " convert " + bad + " -o " + mwd + " 2>&1", &out), 0);
  EXPECT_NE(out.find("not well-formed"), std::string::npos) << out;
}

}  // namespace
}  // namespace vmp
