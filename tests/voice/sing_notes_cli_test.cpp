// `velmorant sing-notes` on the bundled songs: every sung syllable with the kana a reader
// sings and the phonemes of the table. Uses the `velmorant` command of this build.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "tests/support/test_support.h"
#include "voice/kana_phoneme.h"

namespace vmp {
namespace {

// One parsed output row: start tick, length and note number, then the kana, its space-joined
// phoneme words, and the last field's integer.
struct Line {
  int tick = 0, length = 0, note = 0, consonant = 0;
  std::string kana, phoneme;
};

// Runs the command with XDG_DATA_HOME pointed at userData, the source data folder as program
// folder and a fixed seed, with stderr discarded. It then splits each stdout line on whitespace:
// field 3 is the kana, fields 4 up to the second-to-last are joined with spaces into the phoneme,
// and the last field is stoi'd. For example, "0 480 60 は h a 30" gives tick 0, length 480, note
// 60, kana は, phoneme "h a" and 30.
std::vector<Line> SingNotes(const std::string& song, const std::string& userData) {
  const std::string velmorant = test::BinaryPath("cli/velmorant");
  std::string out;
  const int rc = test::RunCommand("XDG_DATA_HOME=" + userData + " " + velmorant + " --program-folder " +
                                      test::SourcePath("data") + " sing-notes " +
                                      test::SourcePath("data/Library/" + song) + " --seed 7 2>/dev/null",
                                  &out);
  // EXPECT rather than ASSERT, so whatever was printed is still parsed and checked.
  EXPECT_EQ(rc, 0) << song;
  std::vector<Line> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::vector<std::string> t;
    for (std::string f; fields >> f;) t.push_back(f);
    // Rows of fewer than six fields, such as blank lines, carry no syllable and are skipped.
    if (t.size() < 6) continue;
    Line l{std::stoi(t[0]), std::stoi(t[1]), std::stoi(t[2]), std::stoi(t.back()), t[3], t[4]};
    for (size_t i = 5; i + 1 < t.size(); ++i) l.phoneme += " " + t[i];
    lines.push_back(l);
  }
  return lines;
}

TEST(SingNotesCommand, BundledSongsAreSungAsTheyAreRead) {
  // Without the built command there is nothing to run, so the test is skipped rather than failed.
  if (!std::ifstream(test::BinaryPath("cli/velmorant"))) GTEST_SKIP() << "velmorant is not built";
  const struct {
    const char* song;
    const char* sung;  // the kana of every sung syllable, in order
  } cases[] = {
      {"kojo_no_tsuki.mwd",
       "はるこうろうのはなのえんめぐるさかずきかげさしてちよのまつがえわけいでしむかしのひかりいまいずこ"
       "あきじんえいのしものいろなきゆくかりのかずみせてうゆるつるぎにてりそいしむかしのひかりいまいずこ"
       "いまこうじょうのよわのつきかわらぬひかりたがためぞかきにのこるはただかずらまつにうたうはただあらし"
       "てんじょうかげはかわらねどえいこはうつるよのすがたうつさんとてかいまもなおああこうじょうのよわのつき"},
      // A melisma sings the syllable's vowel on: そらあ, かぎいり.
      {"sakura.mwd", "さくらさくらやよいのそらあはみわたすかぎいりかすみかくもおかにおいぞいずうるいざやいざやみにゆうかん"},
      {"haru_ga_kita.mwd",
       "はるがきたはるがきたどこにきたやまにきたさとにきたのにもきたはながさくはながさくどこにさくやまにさく"
       "さとにさくのにもさくとりがなくとりがなくどこでなくやまでなくさとでなくのでもなく"},
      {"furusato.mwd",
       "うさぎおいしかのやまこぶなつりしかのかわゆうめはいいまもめえぐりてええわすれがたきふるさと"
       "いかにいますちちははつつがなしやともがきああめにかあぜにつうけてもおおおもいいずるふるさと"
       "こころざしをはたしていつのひにかかえらんやあまはああおきふうるさとおおみずはきよきふるさと"},
  };
  // The phoneme of every kana as the table gives it.
  std::vector<std::pair<std::string, std::string>> table;
  for (const KanaPhoneme& row : KanaPhonemeTable()) table.emplace_back(row.kana, row.phoneme);
  // One user-data folder is shared by every song run.
  test::TempFolder userData;
  for (const auto& c : cases) {
    const std::vector<Line> lines = SingNotes(c.song, userData.Path());
    ASSERT_GE(lines.size(), 2u) << c.song;
    std::string sung;
    // The last row is left out here; it is the closing row checked after the loop.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const Line& l = lines[i];
      sung += l.kana;
      EXPECT_GE(l.note, 0) << c.song << " " << l.tick;
      if (i > 0) {
        // Syllables must not overlap: each starts at or after the previous one's tick plus length.
        EXPECT_GE(l.tick, lines[i - 1].tick + lines[i - 1].length) << c.song << " " << l.tick;
      }
      bool known = false;
      // The first table row whose kana matches decides, and its phoneme must equal the parsed,
      // space-joined phoneme exactly.
      for (const auto& [kana, phoneme] : table) {
        if (kana == l.kana) {
          EXPECT_EQ(l.phoneme, phoneme) << c.song << " " << l.kana;
          known = true;
          break;
        }
      }
      EXPECT_TRUE(known) << c.song << " sings a unit the table does not know: " << l.kana;
    }
    EXPECT_EQ(sung, c.sung) << c.song;
    // Every song ends with a row of note -1 sung on あ.
    EXPECT_EQ(lines.back().note, -1) << c.song;
    EXPECT_EQ(lines.back().kana, "あ") << c.song;
  }
}

}  // namespace
}  // namespace vmp
