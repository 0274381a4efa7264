#include "midi/karaoke_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/services.h"
#include "midi/midi_file.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "tests/support/smf_bytes.h"
#include "tests/support/song_fixtures.h"
#include "tests/support/test_support.h"

#include "song/song_data.h"

namespace vmp {
namespace {

using test::RestSong;
using test::SetCell;
using test::Chunk;
using test::Smf;

using Bytes = std::vector<uint8_t>;

const std::string kNotKaraoke = "XFDT2F000001 カラオケ用MIDIファイルではありません。";

// The timing as (absolute tick, UTF-8 text) pairs.
std::vector<std::pair<int, std::string>> Timed(CSongData& song, int subdivision, int* trailing = nullptr) {
  int rest = 0;
  std::vector<std::pair<int, std::string>> out;
  int tick = 0;
  for (const KaraokeLyric& l : TimeKaraokeLyrics(song, subdivision, rest)) {
    tick += l.delta;
    out.emplace_back(tick, SjisToUtf8(l.text));
  }
  if (trailing) *trailing = rest;
  return out;
}

using TimedLyrics = std::vector<std::pair<int, std::string>>;

TEST(KaraokeTiming, HalfBeatsSubSlotsTripletsAndCarriedTime) {
  {  // あ on every first half-beat: one lyric per beat, 480 ticks apart, the first at 0.
    auto song = RestSong(1);
    for (int beat = 0; beat < 4; ++beat) SetCell(*song, 2 * beat, {60, -2, -3}, {"あ"});
    int trailing = 0;
    EXPECT_EQ(Timed(*song, 0, &trailing),
              (TimedLyrics{{0, "あ"}, {480, "あ"}, {960, "あ"}, {1440, "あ"}}));
    EXPECT_EQ(trailing, 480);
  }
  {  // Empty syllables carry their time; three notes give positions of 80 ticks.
    auto song = RestSong(1);
    SetCell(*song, 1, {60, -2, -3}, {"", "の"});         // second sixteenth of half-beat 1
    SetCell(*song, 3, {60, 62, 64}, {"か", "き", "く"});  // three notes in half-beat 3
    EXPECT_EQ(Timed(*song, 0), (TimedLyrics{{360, "の"}, {720, "か"}, {800, "き"}, {880, "く"}}));
  }
  {  // A field holding the 0xCD fill of old files reads as empty; the song keeps it.
    auto song = RestSong(1);
    SetCell(*song, 0, {60, -2, -3}, {"あ"});
    SetCell(*song, 2, {60, -2, -3}, {"い"});
    std::memset(song->melodyCells[0].syllables[0], 0xCD, sizeof song->melodyCells[0].syllables[0]);
    EXPECT_EQ(Timed(*song, 0), (TimedLyrics{{480, "い"}}));
    EXPECT_EQ(uint8_t(song->melodyCells[0].syllables[0][0]), 0xCD);
  }
  {  // Triplet feel: a swung beat puts B's first position at 320; a plain one at 240.
    auto song = RestSong(1);
    SetCell(*song, 0, {60, -2, -3}, {"ら"});
    SetCell(*song, 1, {62, -2, -3}, {"ら"});
    SetCell(*song, 2, {60, -2, -3}, {"た"});       // A holds, B starts on its second slot:
    SetCell(*song, 3, {-2, 62, -3}, {"", "ち"});   // one position of 320, one of 160
    SetCell(*song, 4, {60, 62, 64}, {"", "", "つ"});  // three positions: plain rule
    EXPECT_EQ(Timed(*song, 3),
              (TimedLyrics{{0, "ら"}, {320, "ら"}, {480, "た"}, {800, "ち"}, {1120, "つ"}}));
    EXPECT_EQ(Timed(*song, 0),
              (TimedLyrics{{0, "ら"}, {240, "ら"}, {480, "た"}, {840, "ち"}, {1120, "つ"}}));
  }
}

TEST(KaraokeTiming, WalksOnlyTheSongsBeats) {
  auto song = RestSong(2);
  SetCell(*song, 15, {60, -2, -3}, {"お"});
  SetCell(*song, 16, {60, -2, -3}, {"x"});  // past the last bar: never read
  EXPECT_EQ(Timed(*song, 0), (TimedLyrics{{15 * 240, "お"}}));
  song->bars = 100000;  // a bar count past the tables stops at their end
  int trailing = 0;
  Timed(*song, 0, &trailing);
  EXPECT_GT(trailing, 0);
}

// ---- Files ----

// An arranged file as the engine writes it: division 96, a program change before the GM
// System On at tick 0, a master volume, tempo 120, melody on channel 1, bass on channel 0.
const Bytes kArranged = Smf(0, 1, 96, {Chunk("MTrk", {
    0x00, 0xC1, 73,                                              // program, channel 1
    0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,              // GM System On
    0x00, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7,  // master volume 127
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                    // tempo 500000
    0x00, 0x91, 72, 100, 0x00, 0x90, 36, 90,                     // tick 0
    0x60, 0x81, 72, 0, 0x00, 0x80, 36, 0,                        // tick 96
    0x60, 0xFF, 0x2F, 0x00})});                                  // end at 192

TEST(KaraokeFile, BuildRewritesTheArrangedFileInTheXfLayout) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  const std::string path = files.Write("temp.mid", kArranged);
  auto song = RestSong(1);
  SetCell(*song, 0, {72, -2, -3}, {"ゆ"});
  SetCell(*song, 3, {74, -2, -3}, {"め"});
  ASSERT_TRUE(BuildKaraokeFile(*song, path, 0));
  EXPECT_TRUE(sink->Texts().empty()) << sink->Texts().front();

  const Bytes image = test::ReadBytes(path);
  ASSERT_GT(image.size(), 14u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 14),
            (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}));
  // XFIH follows the track chunk exactly as built.
  const uint32_t trackLength = GetBigEndian32(image.data() + 18);
  const size_t xfih = 14 + 8 + trackLength;
  Bytes expectedXfih = {'X', 'F', 'I', 'H', 0, 0, 0, 0x0D};
  expectedXfih.insert(expectedXfih.end(), std::begin(kXfihData), std::end(kXfihData));
  ASSERT_GE(image.size(), xfih + expectedXfih.size() + 8);
  EXPECT_EQ(Bytes(image.begin() + long(xfih), image.begin() + long(xfih + 21)), expectedXfih);
  EXPECT_EQ(std::string(image.begin() + long(xfih + 21), image.begin() + long(xfih + 25)), "XFKM");

  int status = -1;
  CXfKaraokeFile karaoke(path, 0, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(karaoke.Division(), 480);
  ASSERT_EQ(karaoke.State(), FileState::Note);
  // GM System On first; channels 0 and 1 exchanged; ticks times five.
  const CMidiTrack& track = *karaoke.Track();
  EXPECT_EQ(track.Event(0).kind, EventKind::SysEx);
  EXPECT_EQ(track.Event(0).subtype, sysex::kGmSystemOn);
  int melody = -1, bass = -1;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    if (e.kind == EventKind::ProgramChange) {
      EXPECT_EQ(e.channel, 0);
    }
    if (e.kind != EventKind::NoteWithDuration) continue;
    if (e.data1 == 72) melody = e.channel;
    if (e.data1 == 36) bass = e.channel;
    EXPECT_EQ(e.duration, 480);
  }
  EXPECT_EQ(melody, 0);
  EXPECT_EQ(bass, 1);
  EXPECT_EQ(track.TotalTicks(), 960);

  ASSERT_NE(karaoke.LyricTrack(), nullptr);
  const CMidiTrack& lyrics = *karaoke.LyricTrack();
  ASSERT_EQ(lyrics.EventCount(), 3);
  EXPECT_TRUE(lyrics.Event(0).IsMeta(meta::kLyric));
  EXPECT_EQ(lyrics.Event(0).delta, 0);
  EXPECT_EQ(SjisToUtf8(lyrics.Event(0).PayloadText()), "ゆ");
  EXPECT_EQ(lyrics.Event(1).delta, 720);
  EXPECT_EQ(SjisToUtf8(lyrics.Event(1).PayloadText()), "め");
  EXPECT_TRUE(lyrics.Event(2).IsEndOfTrack());
  EXPECT_EQ(lyrics.Event(2).delta, 4 * 480 - 720);
}

TEST(KaraokeFile, SkipBeatsAreLeftOutOfTheLyricTiming) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  const std::string path = files.Write("temp.mid", kArranged);
  auto song = RestSong(2);
  SetCell(*song, 8, {72, -2, -3}, {"う"});  // bar 2, beat 1
  for (int beat = 0; beat < 4; ++beat) std::strcpy(song->chordTable[size_t(beat)].chord1, "Skip");
  ASSERT_TRUE(BuildKaraokeFile(*song, path, 0));
  CXfKaraokeFile karaoke(path, 0, nullptr);
  ASSERT_NE(karaoke.LyricTrack(), nullptr);
  EXPECT_EQ(karaoke.LyricTrack()->Event(0).delta, 0);
}

TEST(KaraokeFile, SaveKeepsTheFormAndWarnsWithoutMasterVolume) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  CMidiTrack main(TrackForm::Note);
  main.AddGmSystemOn();
  main.AddNote(0, 0, 60, 100, 480);
  main.AddEndOfTrack(480);
  auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw);
  lyrics->AddMeta(0, meta::kLyric, "a");
  lyrics->AddEndOfTrack(0);
  CXfKaraokeFile karaoke(main, std::move(lyrics), 480);
  ASSERT_TRUE(karaoke.Save(files.File("k.mid")));
  EXPECT_EQ(sink->Texts(),
            std::vector<std::string>{
                "XFDT2F000003 GM Restのあとにマスターボリュームがないため、無音になる可能性があります。"});
  EXPECT_EQ(karaoke.State(), FileState::Note);
  EXPECT_EQ(karaoke.Track()->Form(), TrackForm::Note);
  EXPECT_EQ(karaoke.LyricTrack()->Form(), TrackForm::Raw);
  EXPECT_EQ(karaoke.Track()->Event(1).kind, EventKind::NoteWithDuration);
  // Saving again writes the same bytes.
  const Bytes first = test::ReadBytes(files.File("k.mid"));
  ASSERT_TRUE(karaoke.Save(files.File("k2.mid")));
  EXPECT_EQ(test::ReadBytes(files.File("k2.mid")), first);

  // A lyric track that is not in the raw form cannot be written.
  sink->Clear();
  karaoke.LyricTrack()->ToNoteForm();
  EXPECT_FALSE(karaoke.Save(files.File("k3.mid")));
  EXPECT_EQ(sink->Texts().back(), "XFDT2F000002 カラオケ用MIDIファイルで内部エラーが発生しました。");
  EXPECT_EQ(karaoke.Track()->Form(), TrackForm::Note);
}

TEST(KaraokeFile, RemoveLyricBracketsKeepsTheReading) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"漢[かん]", "かん"}, {"a[b]", "b"},     {"ゼ[ぜ]", "ぜ"},  // ゼ's trail byte is '['
      {"ゼ", "ゼ"},         {"[x]", "x"},      {"ab[c", "ac"},
      {"]", ""},            {"雨[あめ]が", "あめが"},
  };
  CMidiTrack main(TrackForm::Note);
  main.AddEndOfTrack(0);
  auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw);
  for (const Case& c : cases) lyrics->AddMeta(0, meta::kLyric, Utf8ToSjis(c.text));
  lyrics->AddMeta(0, meta::kText, "[t]");
  lyrics->AddEndOfTrack(0);
  CXfKaraokeFile karaoke(main, std::move(lyrics), 480);
  karaoke.RemoveLyricBrackets();
  const CMidiTrack& out = *karaoke.LyricTrack();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const CMidiEvent& e = out.Event(int(i));
    EXPECT_EQ(SjisToUtf8(std::string(e.PayloadText())), cases[i].expected) << cases[i].text;
    EXPECT_EQ(e.length, int(Utf8ToSjis(cases[i].expected).size())) << cases[i].text;
  }
  EXPECT_EQ(out.Event(int(std::size(cases))).PayloadText(), "[t]");  // not a lyric
}

TEST(KaraokeFile, BrokenFilesGiveTheKaraokeMessage) {
  test::TempFolder files;
  const Bytes track = Chunk("MTrk", {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
  const Bytes xfih = Chunk("XFIH", Bytes(std::begin(kXfihData), std::end(kXfihData)));
  const Bytes xfkm = Chunk("XFKM", {0x00, 0xFF, 0x05, 0x01, 'a', 0x00, 0xFF, 0x2F, 0x00});
  Bytes truncatedXfkm = Smf(0, 1, 480, {track, xfih, xfkm});
  truncatedXfkm.resize(truncatedXfkm.size() - 4);
  Bytes badTag = Smf(0, 1, 480, {track, xfih, xfkm});
  badTag[badTag.size() - xfkm.size() + 2] = 'X';  // "XFXM"
  struct Case {
    const char* name;
    Bytes image;
    std::vector<std::string> messages;  // without a status
    int status;
  };
  const std::string kCutShort = "XFDT2F000004 カラオケ用MIDIファイルでエラーが発生しました。";
  const std::vector<Case> cases = {
      {"complete", Smf(0, 1, 480, {track, xfih, xfkm}), {}, 1},
      {"no XF chunks", Smf(0, 1, 480, {track}), {kNotKaraoke}, 0},
      {"no XFKM", Smf(0, 1, 480, {track, xfih}), {kNotKaraoke}, 0},
      {"XFKM tag broken", badTag, {kNotKaraoke}, 0},
      {"XFKM cut short", truncatedXfkm, {kCutShort}, 1},
      {"format 1", Smf(1, 1, 480, {track}), {kNotKaraoke}, 0},
      {"not MIDI", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0}, {kNotKaraoke}, 0},
      {"header only", Smf(0, 1, 480, {}), {kNotKaraoke}, 0},
  };
  for (const Case& c : cases) {
    const std::string path = files.Write("broken.mid", c.image);
    {
      ScopedRecordingSink sink;
      CXfKaraokeFile karaoke(path, 0, nullptr);
      EXPECT_EQ(sink->Texts(), c.messages) << c.name;
      ASSERT_NE(karaoke.Track(), nullptr) << c.name;
    }
    {
      ScopedRecordingSink sink;
      int status = -1;
      CXfKaraokeFile karaoke(path, 0, &status);
      EXPECT_EQ(status, c.status) << c.name;
      for (const std::string& text : sink->Texts()) EXPECT_NE(text, kNotKaraoke) << c.name;
    }
  }
}

TEST(KaraokeFile, MissingFileIsReportedAndLeavesAnEmptySong) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  int status = -1;
  CXfKaraokeFile karaoke(files.File("absent.mid"), 0, &status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(sink->Texts().empty());
  EXPECT_EQ(sink->Texts().back().substr(0, 12), "GENE01000007");
  EXPECT_EQ(karaoke.LyricTrack(), nullptr);
}

}  // namespace
}  // namespace vmp
