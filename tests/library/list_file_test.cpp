#include "library/list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

Rows Cells(const CListFile& list) {
  Rows rows;
  for (int r = 0; r < list.RowCount(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < list.ColumnCount(); ++c) rows.back().push_back(list.Cell(r, c));
  }
  return rows;
}

const std::string kDataError = "GNLL1E000002 リストファイルのデータにエラーがあります。";

TEST(ListFile, ParsesQuotesDelimitersAndLineEnds) {
  const struct {
    const char* name;
    std::string text;
    int columns;
    char delimiter;
    Rows rows;
  } cases[] = {
      {"quoted field keeps its delimiter", "a,\"b,c\",d\r\n", 3, ',', {{"a", "b,c", "d"}}},
      {"short line keeps empty cells", "a\nb,c\n", 3, ',', {{"a", "", ""}, {"b", "c", ""}}},
      {"extra fields start the next line", "a,b,c,d\n", 2, ',', {{"a", "b"}, {"c", "d"}}},
      {"two backslashes read as a comma", "\\\\x,y\n", 2, ',', {{",x", "y"}}},
      {"a backslash alone stays", "a\\b\n", 1, ',', {{"a\\b"}}},
      {"CR LF, LF and CR end lines", "a\r\nb\nc\rd\n", 1, ',', {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"another delimiter", "a\tb,c\n", 2, '\t', {{"a", "b,c"}}},
      // '|' can be a trail byte: 81 7C is one character, not a lead byte and a delimiter.
      {"a delimiter that is a trail byte", "a\x81|b|c\n", 2, '|', {{"a\x81|b", "c"}}},
      {"quoted field spans lines", "\"a\nb\",c\n", 2, ',', {{"a\nb", "c"}}},
      {"empty line gives an empty row", "\n", 2, ',', {{"", ""}}},
      // ソ (83 5C) and 表 (95 5C) end in a backslash byte: no pair is formed with them.
      {"trail bytes are not backslashes", "\x83\x5C\\,\x95\x5C\\\\\n", 2, ',',
       {{"\x83\x5C\\", "\x95\x5C,"}}},
      {"columns are clamped to 130", std::string(200, ',') + "\n", 500, ',',
       {std::vector<std::string>(130), std::vector<std::string>(130)}},
  };
  test::TempFolder folder;
  for (const auto& c : cases) {
    ScopedRecordingSink sink;
    const std::string path = folder.Write("list.csv", Bytes(c.text));
    CListFile list(path, c.columns, c.delimiter);
    EXPECT_EQ(Cells(list), c.rows) << c.name;
    EXPECT_TRUE(list.Complete()) << c.name;
    EXPECT_TRUE(sink->Texts().empty()) << c.name;
  }
}

TEST(ListFile, ReportsEveryFaultAndKeepsTheLinesBeforeIt) {
  test::TempFolder folder;
  const std::string tooLong(255, 'x');
  const struct {
    const char* name;
    std::string text;
    Rows rows;
    std::vector<std::string> messages;  // before the path
  } cases[] = {
      {"last line without a line end", "a,b\nc,d", {{"a", "b"}},
       {kDataError, "2行目にエラーがあります。"}},
      {"unclosed quote", "a,b\n\"c,d\n", {{"a", "b"}}, {kDataError}},
      // A lead byte cannot take a comma or a line end as its second byte: the cell is
      // malformed rather than merged with the delimiter (which would shift every cell).
      {"lead byte before the delimiter", "a,b\nc\x82,d\n", {{"a", "b"}},
       {kDataError, "2行目にエラーがあります。"}},
      {"lead byte before the line end", "a,b\nc,d\x82\r\ne,f\n", {{"a", "b"}},
       {kDataError, "2行目にエラーがあります。"}},
      {"field of 255 bytes", "a,b\n" + tooLong + ",c\n", {{"a", "b"}},
       {"GNLL1E000006 リスト内の文字列が長すぎます。"}},
  };
  for (const auto& c : cases) {
    ScopedRecordingSink sink;
    const std::string path = folder.Write("bad.csv", Bytes(c.text));
    CListFile list(path, 2, ',');
    EXPECT_EQ(Cells(list), c.rows) << c.name;
    EXPECT_FALSE(list.Complete()) << c.name;
    std::vector<std::string> expected = c.messages;
    expected.push_back(path);
    EXPECT_EQ(sink->Texts(), expected) << c.name;
  }
  {  // 254 bytes is the longest cell.
    ScopedRecordingSink sink;
    CListFile list(folder.Write("ok.csv", Bytes(std::string(254, 'y') + "\n")), 1, ',');
    EXPECT_EQ(list.Cell(0, 0).size(), 254u);
    EXPECT_EQ(list.ColumnWidth(0), 254);
    EXPECT_TRUE(sink->Texts().empty());
  }
}

TEST(ListFile, StopsAtFortyThousandRowsAndReadsAtMostItsBufferOfTheFile) {
  test::TempFolder folder;
  {
    std::string text;
    for (int i = 0; i < 40005; ++i) text += std::to_string(i) + "\n";
    ScopedRecordingSink sink;
    const std::string path = folder.Write("many.csv", Bytes(text));
    CListFile list(path, 1, ',');
    EXPECT_EQ(list.RowCount(), kListMaxRows);
    EXPECT_EQ(list.Cell(kListMaxRows - 1, 0), "39999");
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"GNLL1E000003 リストの件数が多すぎます。", path}));
  }
  {  // 1 400 000 bytes are read: the line cut there has no line end.
    std::string text;
    while (text.size() < 1500000) text += std::string(98, 'z') + "\n";
    ScopedRecordingSink sink;
    CListFile list(folder.Write("big.csv", Bytes(text)), 1, ',');
    EXPECT_EQ(list.RowCount(), kListFileBytes / 99);
    ASSERT_FALSE(sink->Texts().empty());
    EXPECT_EQ(sink->Texts().front(), kDataError);
  }
}

TEST(ListFile, FilterKeepsChosenLinesAndWidthsCountEveryLine) {
  test::TempFolder folder;
  const std::string path = folder.Write("f.csv", Bytes("keep,1\ndrop,22222\nkeep,3\n"));
  CListFile list(path, 2, ',', [](const std::vector<std::string>& cells) { return cells[0] == "keep"; });
  EXPECT_EQ(Cells(list), (Rows{{"keep", "1"}, {"keep", "3"}}));
  EXPECT_EQ(list.ColumnWidth(1), 5);
  EXPECT_EQ(list.Cell(5, 0), "");
  EXPECT_EQ(list.Cell(0, 7), "");
}

TEST(ListFile, MissingFileIsReportedAndBareNamesAreReadFromTheCurrentFolder) {
  ScopedRecordingSink sink;
  CListFile missing("/nonexistent/list.csv", 2, ',');
  EXPECT_EQ(missing.RowCount(), 0);
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_EQ(sink->Texts()[0].substr(0, 12), "GNLL1E000001");

  test::TempFolder folder;
  folder.Write("here.csv", Bytes("a\n"));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder.Path().c_str()), 0);
  CListFile bare("here.csv", 1, ',');
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(bare.Path(), folder.Path() + "/here.csv");
  EXPECT_EQ(bare.Cell(0, 0), "a");
}

}  // namespace
}  // namespace vmp
