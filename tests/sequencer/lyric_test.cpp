// The lyric timeline, the scrolling lyric line and the choice of lyric ticks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "playback/lyric_ticker.h"
#include "playback/lyric_timeline.h"

#include "song/song_data.h"
#include "tests/support/song_fixtures.h"

namespace vmp {
namespace {

using test::RestSong;
using test::SetCell;

std::vector<std::pair<int, std::string>> Entries(const CVmKaraoke& k) {
  std::vector<std::pair<int, std::string>> out;
  for (int i = 0; i < k.EntryCount(); ++i) out.emplace_back(k.At(i).tick, SjisToUtf8(k.At(i).text));
  return out;
}

TEST(LyricTimeline, OneEntryPerCharacterOnNotesOnly) {
  auto song = RestSong(2);
  SetCell(*song, 3, {60, 64, -3}, {"か", "な"});       // two notes: both at the half-beat
  SetCell(*song, 4, {-1, -2, -3}, {"休"});            // on a rest: not listed
  SetCell(*song, 5, {-2, 62, -3}, {"続", "ab"});       // held note skipped, "ab" is two
  SetCell(*song, 6, {60, -2, -3}, {"ゼゼゼゼ"});       // 8 bytes, no terminator in the field
  std::strcpy(song->chordTable[0].chord1, "Skip");    // Skip beats still count
  CVmKaraoke k;
  EXPECT_TRUE(k.Build(*song, 48));
  using E = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(Entries(k), (E{{144, "か"}, {144, "な"}, {240, "a"}, {240, "b"},
                           {288, "ゼ"}, {288, "ゼ"}, {288, "ゼ"}, {288, "ゼ"}}));

  EXPECT_EQ(k.FindIndex(0, 0), 0);      // before the first entry: from unchanged
  EXPECT_EQ(k.FindIndex(0, 144), 2);    // both entries of tick 144 are due
  EXPECT_EQ(k.FindIndex(2, 239), 2);
  EXPECT_EQ(k.FindIndex(2, 100000), 8);
  EXPECT_EQ(k.FindIndex(-5, 143), 0);   // an index outside the table is clamped
  EXPECT_EQ(k.FindIndex(99, 0), 8);
}

TEST(LyricTimeline, TheTableHolds1024CharactersAndNoMore) {
  auto song = RestSong(128);  // 1024 half-beats
  for (int c = 0; c < 1024; ++c) SetCell(*song, c, {60, 62, -3}, {"a", "b"});
  CVmKaraoke k;
  EXPECT_FALSE(k.Build(*song, 48));
  EXPECT_EQ(k.EntryCount(), CVmKaraoke::kMaxEntries);
  EXPECT_EQ(k.At(1023).tick, 511 * 48);
  EXPECT_STREQ(k.At(1023).text, "b");
}

TEST(LyricTicker, AppendKeepsAtMost108BytesAndNeverSplitsACharacter) {
  CLyricTicker ticker;
  ticker.Append(std::string(107, 'x'));
  ticker.Append(Utf8ToSjis("あ"));  // 109 bytes: the first x goes
  EXPECT_EQ(ticker.Text().size(), 108u);
  EXPECT_EQ(ticker.Text().substr(0, 2), "xx");
  // 54 double-byte characters, then one more byte: the whole first character goes.
  CLyricTicker wide;
  std::string kana;
  for (int i = 0; i < 54; ++i) kana += Utf8ToSjis("か");
  wide.Append(kana);
  wide.Append("!");
  EXPECT_EQ(wide.Text().size(), 107u);
  EXPECT_EQ(SjisToUtf8(wide.Text().substr(0, 2)), "か");
  EXPECT_EQ(wide.Text().back(), '!');
}

TEST(LyricTicker, CreditsAndDueLyrics) {
  CLyricTicker ticker;
  ticker.ResetToCredits(Utf8ToSjis("ふるさと"), Utf8ToSjis("岡野"), Utf8ToSjis("高野"));
  const std::string line = Utf8ToSjis("ふるさと   作曲 : 岡野  作詞 : 高野  ");
  EXPECT_EQ(ticker.Text(), line + std::string(108 - line.size(), ' '));

  // A credits line longer than 108 bytes shows its last 108 bytes.
  ticker.ResetToCredits(std::string(100, 't'), "c", "l");
  const std::string longLine = std::string(100, 't') + Utf8ToSjis("   作曲 : c  作詞 : l  ");
  EXPECT_EQ(ticker.Text(), longLine.substr(longLine.size() - 108));

  auto song = RestSong(1);
  SetCell(*song, 0, {60, -2, -3}, {"う"});
  SetCell(*song, 2, {60, 62, -3}, {"さ", "ぎ"});
  CVmKaraoke timeline;
  timeline.Build(*song, 48);
  ticker.ResetToCredits("", "", "");
  EXPECT_FALSE(ticker.AppendDue(timeline, -1));
  EXPECT_TRUE(ticker.AppendDue(timeline, 1));
  EXPECT_EQ(SjisToUtf8(ticker.Text().substr(106)), "う");
  EXPECT_FALSE(ticker.AppendDue(timeline, 50));
  EXPECT_TRUE(ticker.AppendDue(timeline, 96));
  const std::string& text = ticker.Text();
  EXPECT_EQ(text.size(), 107u);  // the next character of the credits is double-byte
  EXPECT_EQ(SjisToUtf8(text.substr(text.size() - 6)), "うさぎ");
  EXPECT_EQ(ticker.SyllableIndex(), 3);
}

TEST(LyricTicker, TickFilterPassesNewTicksOfChannelZeroNotes) {
  CMidiEvent on;
  on.kind = EventKind::NoteOn;
  on.channel = 0;
  CMidiEvent off = on;
  off.kind = EventKind::NoteOff;
  CMidiEvent other = on;
  other.channel = 1;
  CMidiEvent program = on;
  program.kind = EventKind::ProgramChange;
  CLyricTickFilter filter;
  EXPECT_TRUE(filter.Accept(48, &on));
  EXPECT_FALSE(filter.Accept(48, &off));  // same tick
  EXPECT_FALSE(filter.Accept(96, &other));
  EXPECT_FALSE(filter.Accept(96, &program));
  EXPECT_FALSE(filter.Accept(96, nullptr));
  EXPECT_TRUE(filter.Accept(96, &off));
  EXPECT_FALSE(filter.Accept(0, nullptr));  // forgets the last tick
  EXPECT_TRUE(filter.Accept(96, &on));
}

}  // namespace
}  // namespace vmp
