// Song input: melody lists, segments, triplet feel, skipped beats and long-note cuts.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

struct Seg {
  int ticks;
  std::string code;
  std::string bass;
  bool operator==(const Seg&) const = default;
};

std::vector<Seg> Segments(const CArrangementEngine& engine) {
  std::vector<Seg> out;
  const SongInput& in = engine.Input();
  for (int s = 0; s < in.segmentCount; ++s) {
    const ChordSegment seg = in.Segment(s);
    out.push_back({seg[0] * 256 + seg[1], std::string(reinterpret_cast<const char*>(seg.data() + 2), 4),
                   std::string(in.bassDigits[size_t(s)].data(), 2)});
  }
  EXPECT_EQ(in.Segment(in.segmentCount)[0] + in.Segment(in.segmentCount)[1], 0);
  return out;
}

std::vector<std::pair<int, int>> Items(const CPartList& list) {
  std::vector<std::pair<int, int>> out;
  for (const PartItem& item : list) out.emplace_back(item.length, item.value);
  return out;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(LoadSongIntoEngine, SameChordOverThreeBarsGivesTwoBarSegments) {
  test::EngineFixture f;
  auto song = test::RestSong(3);
  f.engine.LoadSongIntoEngine(*song, 3, 4, kLongestSongNote);
  EXPECT_EQ(Segments(f.engine), (std::vector<Seg>{{768, "CMPo", "00"}, {384, "CMPo", "00"}}));
}

TEST(LoadSongIntoEngine, ChordChangesHalfBeatsAndBassOffsetsMakeSegments) {
  test::EngineFixture f;
  auto song = test::RestSong(1);
  test::SetChord(*song, 1, "F", "G7");
  test::SetChord(*song, 2, "G7");
  song->chord1Numbers[3] = 12;
  song->chord2Numbers[3] = 12;
  test::SetChord(*song, 3, "G7");
  f.engine.LoadSongIntoEngine(*song, 1, 4, kLongestSongNote);
  EXPECT_EQ(Segments(f.engine), (std::vector<Seg>{{96, "CMPo", "00"},
                                                   {48, "FMPo", "00"},
                                                   {144, "GMPs", "00"},
                                                   {96, "GMPs", "12"}}));
}

// Under triplet feel a beat keeps its first chord for both halves (the halves swing, so a
// change on the second half has no place): F then G7 in one beat gives F for the beat.
TEST(LoadSongIntoEngine, TripletFeelKeepsTheFirstChordOfABeat) {
  test::EngineFixture f;
  f.engine.Style().subdivision = kTripletSubdivision;
  auto song = test::RestSong(1);
  test::SetChord(*song, 1, "F", "G7");
  test::SetChord(*song, 2, "G7");
  f.engine.LoadSongIntoEngine(*song, 1, 4, kLongestSongNote);
  EXPECT_EQ(Segments(f.engine),
            (std::vector<Seg>{{96, "CMPo", "00"}, {96, "FMPo", "00"}, {96, "GMPs", "00"},
                              {96, "CMPo", "00"}}));
}

TEST(LoadSongIntoEngine, SkipBeatsAndDashedHalvesAddNothing) {
  test::EngineFixture f;
  auto song = test::RestSong(1);
  test::SetCell(*song, 0, 60, -2, -3, "a");
  test::SetCell(*song, 1, 62, -2, -3, "b");
  test::SetChord(*song, 1, "Skip");
  test::SetCell(*song, 2, 64, -2, -3, "c");  // in the skipped beat
  test::SetChord(*song, 2, "D", "----");
  test::SetCell(*song, 4, 65, -2, -3, "d");
  test::SetCell(*song, 5, 67, -2, -3, "e");  // second half of "----": left out
  test::SetCell(*song, 6, 69, -2, -3, "f");
  test::SetCell(*song, 7, 71, -2, -3, "g");
  f.engine.LoadSongIntoEngine(*song, 1, 4, kLongestSongNote);
  EXPECT_EQ(Items(f.engine.Input().sungList), (Pairs{{48, 60}, {48, 62}, {48, 65}, {48, 69}, {48, 71}}));
  EXPECT_EQ(Segments(f.engine), (std::vector<Seg>{{96, "CMPo", "00"}, {48, "DMPo", "00"}, {96, "CMPo", "00"}}));
}

// The sung list holds the syllables and their melismas (notes without a syllable that the
// sung line leads into); a note without a syllable after a rest is instrumental.
TEST(LoadSongIntoEngine, SungAndPlayedNotesGoToTheirListsWithSilenceOpposite) {
  test::EngineFixture f;
  auto song = test::RestSong(1);
  test::SetCell(*song, 0, 60, -2, -3, "la");
  test::SetCell(*song, 1, -2, -2, -3);
  test::SetCell(*song, 2, 62, 64, -3);  // two sixteenths without a syllable: a melisma
  test::SetCell(*song, 3, -1, -2, -3);
  test::SetCell(*song, 4, 65, -2, -3);  // after the rest: instrumental
  f.engine.LoadSongIntoEngine(*song, 1, 4, kLongestSongNote);
  const SongInput& in = f.engine.Input();
  // Every rest cell starts a silence of its own.
  const Pairs rests(3, {48, 0});
  Pairs sung{{96, 60}, {24, 62}, {24, 64}, {48, 0}, {48, 0}};
  Pairs played{{96, 0}, {24, 0}, {24, 0}, {48, 0}, {48, 65}};
  sung.insert(sung.end(), rests.begin(), rests.end());
  played.insert(played.end(), rests.begin(), rests.end());
  EXPECT_EQ(Items(in.sungList), sung);
  EXPECT_EQ(Items(in.instrumentalList), played);
  EXPECT_EQ(Items(in.melodyList), Items(in.sungList));
  EXPECT_EQ(in.sungList.TotalTicks(), in.instrumentalList.TotalTicks());
}

TEST(LoadSongIntoEngine, LongNotesAreCutAt384WithASilentRemainder) {
  test::EngineFixture f;
  auto song = test::RestSong(2);
  test::SetCell(*song, 0, 60, -2, -3, "o");
  for (int c = 1; c < 12; ++c) test::SetCell(*song, c, -2, -2, -3);
  // 12 cells = 576 ticks, then 24 more from a sixteenth continuation.
  test::SetCell(*song, 12, -2, 62, -3, "x");
  f.engine.LoadSongIntoEngine(*song, 2, 4, kLongestSongNote);
  const Pairs sung = Items(f.engine.Input().sungList);
  ASSERT_GE(sung.size(), 3u);
  EXPECT_EQ(sung[0], (std::pair{384, 60}));
  EXPECT_EQ(sung[1], (std::pair{216, 0}));
  EXPECT_EQ(sung[2], (std::pair{24, 62}));  // no syllable of its own: the held one's melisma
}

TEST(LoadSongIntoEngine, TripletFeelSwingsAndSplitsBeats) {
  test::EngineFixture f;
  f.engine.Style().subdivision = kTripletSubdivision;
  auto song = test::RestSong(1);
  test::SetCell(*song, 0, 60, -2, -3, "a");  // swung: 64 + 32
  test::SetCell(*song, 1, 62, -2, -3, "b");
  test::SetCell(*song, 2, 64, 65, -3, "c");  // first half gets a triplet of three notes
  test::SetCell(*song, 3, 67, -2, -3, "d");
  test::SetCell(*song, 4, 60, 62, -3, "e");  // both halves become three-note triplets
  test::SetCell(*song, 5, 64, -1, -3, "f");
  f.engine.LoadSongIntoEngine(*song, 1, 4, kLongestSongNote);
  const Pairs sung = Items(f.engine.Input().sungList);
  ASSERT_GE(sung.size(), 4u);
  EXPECT_EQ(sung[0], (std::pair{64, 60}));
  EXPECT_EQ(sung[1], (std::pair{32, 62}));
  // Beat 2: [64, -2, 65] and [67, -2, -2]: 32 + 16, then 48 (continued).
  EXPECT_EQ(sung[2], (std::pair{32, 64}));
  EXPECT_EQ(sung[3], (std::pair{16, 65}));  // the moved note: a melisma of "c"
  int64_t total = 0;
  for (auto [len, v] : sung) total += len;
  EXPECT_EQ(total, 384);
}

TEST(LoadSongIntoEngine, SegmentTableNeverOverflows) {
  test::EngineFixture f;
  ScopedRecordingSink sink;
  auto song = test::RestSong(256);
  for (int b = 0; b < 1024; ++b) test::SetChord(*song, b, b % 2 ? "F" : "G", b % 2 ? "C" : "D");
  f.engine.LoadSongIntoEngine(*song, 256, 4, kLongestSongNote);
  EXPECT_EQ(f.engine.Input().segmentCount, kMaxSegments);
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010010 編集の初期化に失敗しました！"});
}

}  // namespace
}  // namespace vmp
