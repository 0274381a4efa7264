// The catalogue's list as the window reads a downloaded reply: the list reader's edge cases
// on replies, the rows shown for a search word, and the song address the window asks for.
#include "library/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "platform/sjis.h"

namespace vmp {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string Sjis(std::string_view utf8) { return Utf8ToSjis(utf8); }

// "row:title" for each shown entry, titles in UTF-8.
std::vector<std::string> Shown(const CCatalogueList& list, std::string_view word = {}) {
  std::vector<std::string> out;
  for (const CatalogueEntry& e : list.Entries(word)) out.push_back(std::to_string(e.row) + ":" + SjisToUtf8(e.title));
  return out;
}

const char* kAddress = "http://127.0.0.1:8080/music/music_get_list.php";

TEST(CatalogueList, RepliesReadAsTheListReaderReadsFiles) {
  const std::string longCell(255, 'x');
  const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> shown;  // "row:title"
    std::string file0;               // column 3 of row 0
    std::vector<std::string> messages;
  } cases[] = {
      {"five columns, CR LF", "1,a,c,a.mwd,/s/1.html\r\n2,b,c,b.mwd,/s/2.html\r\n", {"0:a", "1:b"}, "a.mwd", {}},
      {"quoted title keeps its comma", "1,\"a,b\",c,x.mwd,u\n", {"0:a,b"}, "x.mwd", {}},
      {"short line leaves the file empty", "1,a\n", {"0:a"}, "", {}},
      {"backslash pairs become commas", "1,a\\\\b,c,x\\\\y.mwd,u\n", {"0:a,b"}, "x,y.mwd", {}},
      {"a line of more fields goes on as the next row", "1,a,c,x,u,2,b,c,y,v\n", {"0:a", "1:b"}, "x", {}},
      {"an open quote ends the parse", "1,a,c,x,u\n2,\"b", {"0:a"}, "x",
       {"GNLL1E000002 リストファイルのデータにエラーがあります。", kAddress}},
      {"a last line without its end is an error in its line", "1,a,c,x,u\n2,b", {"0:a"}, "x",
       {"GNLL1E000002 リストファイルのデータにエラーがあります。", "2行目にエラーがあります。", kAddress}},
      {"a cell over 254 bytes ends the parse", "1,a,c,x,u\n2," + longCell + ",c,y,v\n", {"0:a"}, "x",
       {"GNLL1E000006 リスト内の文字列が長すぎます。", kAddress}},
      {"an empty reply is an empty list", "", {}, "", {}},
  };
  for (const auto& c : cases) {
    ScopedRecordingSink sink;
    const CCatalogueList list(Bytes(c.reply), kAddress);
    EXPECT_EQ(Shown(list), c.shown) << c.name;
    EXPECT_EQ(list.FileName(0), c.file0) << c.name;
    EXPECT_EQ(sink->Texts(), c.messages) << c.name;
  }
}

TEST(CatalogueList, FortyThousandRowsAtMost) {
  std::string reply;
  for (int i = 0; i < 40001; ++i) reply += std::to_string(i) + ",t" + std::to_string(i) + ",,f,u\n";
  ScopedRecordingSink sink;
  const CCatalogueList list(Bytes(reply), kAddress);
  EXPECT_EQ(list.RowCount(), 40000);
  EXPECT_EQ(list.Title(39999), "t39999");
  EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"GNLL1E000003 リストの件数が多すぎます。", kAddress}));
  EXPECT_FALSE(list.Cells().Complete());
}

TEST(CatalogueList, SheetMusicIsHiddenTheAsteriskDroppedAndSearchNarrows) {
  const std::string reply = Sjis(
      "1,ふるさと,x,a.mwd,u1\n"
      "2,＊春が来た,x,b.mwd,u2\n"
      "3,（楽譜）荒城の月,x,c.mwd,u3\n"
      "4,荒城の月,x,d.mwd,u4\n"
      "5,＊＊月の砂漠,x,e.mwd,u5\n"
      "6,春の小川（楽譜）,x,f.mwd,u6\n");
  ScopedRecordingSink sink;
  const CCatalogueList list(Bytes(reply), kAddress);
  const struct {
    const char* word;
    std::vector<std::string> shown;
  } cases[] = {
      {"", {"0:ふるさと", "1:春が来た", "3:荒城の月", "4:＊月の砂漠", "5:春の小川（楽譜）"}},
      {"春", {"1:春が来た", "5:春の小川（楽譜）"}},
      {"月", {"3:荒城の月", "4:＊月の砂漠"}},
      // The search sees the title as shown: one asterisk is gone, a second stays.
      {"＊", {"4:＊月の砂漠"}},
      {"楽譜", {"5:春の小川（楽譜）"}},
      {"夏", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(list, Sjis(c.word)), c.shown) << c.word;
  // Refilling shows the same rows: reading the entries changes nothing.
  EXPECT_EQ(Shown(list), cases[0].shown);
  EXPECT_EQ(list.StoreAddress(3), "u4");
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(CatalogueList, SearchMatchesWholeCharactersOnly) {
  // 求 is 8B 81 and 宗 is 8F 40: the bytes 81 8F of "求宗" straddle two characters and
  // spell no character of their own, so searching for them finds nothing.
  const std::string title = "\x8B\x81\x8F\x40";
  EXPECT_FALSE(SjisContains(title, "\x81\x8F"));
  EXPECT_TRUE(SjisContains(title, "\x8F\x40"));
  EXPECT_TRUE(SjisContains(title, ""));
  EXPECT_TRUE(SjisContains("abc", "bc"));
  EXPECT_FALSE(SjisContains("ab", "abc"));
}

TEST(CatalogueList, SongAddressesCarryTheNamePercentEncoded) {
  const struct {
    std::string name;
    std::string address;
  } cases[] = {
      {"furusato.mwd", "http://h:1/music/music_get_file.php?fn=furusato.mwd"},
      // Nothing in a name can end the parameter, add one or change the path.
      {"a b&c=d.mwd", "http://h:1/music/music_get_file.php?fn=a%20b%26c%3Dd.mwd"},
      {"../x#y?z", "http://h:1/music/music_get_file.php?fn=..%2Fx%23y%3Fz"},
      {"\x8F\x40%.mwd", "http://h:1/music/music_get_file.php?fn=%8F%40%25.mwd"},
      {"~_-.", "http://h:1/music/music_get_file.php?fn=~_-."},
  };
  for (const auto& c : cases) EXPECT_EQ(CatalogueSongAddress("http://h:1", c.name), c.address) << c.name;
  EXPECT_EQ(CatalogueListAddress("http://h:1"), "http://h:1/music/music_get_list.php");
}

TEST(CatalogueList, SearchWordKeeps1023BytesOfWholeCharacters) {
  EXPECT_EQ(CatalogueSearchWord("abc"), "abc");
  EXPECT_EQ(CatalogueSearchWord(std::string(2000, 'a')).size(), 1023u);
  // 511 double-byte characters fill 1022 bytes; the 512th would split at 1023.
  std::string kanji;
  for (int i = 0; i < 600; ++i) kanji += "\x8F\x40";
  EXPECT_EQ(CatalogueSearchWord(kanji), kanji.substr(0, 1022));
}

}  // namespace
}  // namespace vmp
