#include "midi/midi_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/message_sink.h"
#include "tests/midi/track_fixtures.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using test::Bytes;
using test::Chunk;
using test::Describe;
using test::EndOfTrack;
using test::MetaEvent;
using test::NoteEvent;
using test::Texts;
using test::WrittenBody;

const std::string kInternal = "MDTK0D000001 Midiのトラックデータで内部エラーが発生しました。";
const std::string kUndefined = "MDTK0D000002 未定義のMIDIイベントが含まれていました。";
const std::string kTooMuch = "MDTK0D000006 データの量が多すぎます。";
const std::string kEventTooLarge = "MDTK0D00000B サイズが大きすぎるイベントが含まれています。";
const std::string kAddFailed = "MDTK0D00001A データの追加に失敗しました。";

// Reads a chunk into a track whose buffer is exactly as large as the image, so that any
// read past the chunk also leaves the allocation (and AddressSanitizer sees it).
struct Read {
  explicit Read(const Bytes& image)
      : track(image, 0, 0, static_cast<int>(std::max<size_t>(image.size(), 8))) {}
  CMidiTrack track;
};

// Every kind, running status across a meta event, and the meta readings.
const Bytes kAllKinds = {
    0x00, 0x90, 0x3C, 0x64,                          // note on
    0x00, 0xFF, 0x06, 0x01, 0x41,                    // marker "A"
    0x00, 0x3E, 0x50,                                // running status (note on) after a meta
    0x60, 0x3C, 0x00,                                // running status, velocity 0: note off
    0x00, 0xB1, 0x07, 0x64,                          // control change
    0x00, 0xC1, 0x05,                                // program change
    0x00, 0xD1, 0x20,                                // channel pressure
    0x00, 0xE1, 0x00, 0x40,                          // pitch bend, centre
    0x00, 0xA2, 0x3C, 0x10,                          // poly pressure
    0x00, 0x3D, 0x11,                                // poly pressure under running status
    0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM system on
    0x00, 0xF7, 0x02, 0x01, 0x02,                    // escape
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 500000
    0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  // 6/8
    0x00, 0xFF, 0x09, 0x03, 0x53, 0x43, 0x38,        // device name "SC8"
    0x00, 0xFF, 0x03, 0x00,                          // empty track name
    0x00, 0xFF, 0x21, 0x01, 0x00,                    // port prefix: not kept
    0x00, 0xFF, 0x2F, 0x00,                          // end of track
};

TEST(TrackChunk, DecodesEveryKindWithRunningStatusAndMetaRules) {
  ScopedRecordingSink sink;
  CMidiTrack track(Chunk(kAllKinds), 0, 0);
  EXPECT_EQ(track.Form(), TrackForm::Raw);
  EXPECT_EQ(Describe(track), (Texts{
                                 "d0 on 0/60/100",
                                 "d0 meta 06 41",
                                 "d0 on 0/62/80",
                                 "d96 off 0/60",
                                 "d0 cc 1/7=100",
                                 "d0 prog 1/5",
                                 "d0 pressure 1/32",
                                 "d0 bend 1/8192",
                                 "d0 poly A2 3C 10",
                                 "d0 poly A2 3D 11",
                                 "d0 sysex F0 05 7E 7F 09 01 F7",
                                 "d0 escape F7 02 01 02",
                                 "d0 meta 51 =500000",
                                 "d0 meta 58 =1544",
                                 "d0 meta 04 53 43 38",
                                 "d0 meta 03 00",
                                 "d0 kind00",
                                 "d0 meta 2F ",
                             }));
  EXPECT_EQ(track.Event(10).subtype, sysex::kGmSystemOn);
  EXPECT_EQ(track.Event(0).channel, 0);
  EXPECT_EQ(track.Event(10).channel, kNoChannel);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(TrackChunk, WritesBackWhatItReadInCanonicalForm) {
  CMidiTrack track(Chunk(kAllKinds), 0, 0);
  track.Compact();
  EXPECT_TRUE(track.BuildChunk("MTrk"));
  EXPECT_EQ(track.Form(), TrackForm::Chunk);
  EXPECT_EQ(track.EventCount(), 17);  // the events stay
  const Bytes expected = Chunk({
      0x00, 0x90, 0x3C, 0x64,                          //
      0x00, 0xFF, 0x06, 0x01, 0x41,                    //
      0x00, 0x90, 0x3E, 0x50,                          // running status written out
      0x60, 0x80, 0x3C, 0x40,                          // note off with release 64
      0x00, 0xB1, 0x07, 0x64,                          //
      0x00, 0xC1, 0x05,                                //
      0x00, 0xD1, 0x20,                                //
      0x00, 0xE1, 0x00, 0x40,                          //
      0x00, 0xA2, 0x3C, 0x10,                          //
      0x00, 0xA2, 0x3D, 0x11,                          // a whole message again
      0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  //
      0x00, 0xF7, 0x02, 0x01, 0x02,                    //
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        //
      0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08,  //
      0x00, 0xFF, 0x04, 0x03, 0x53, 0x43, 0x38,        // device name becomes instrument name
      0x00, 0xFF, 0x03, 0x01, 0x00,                    // the empty text keeps its zero byte
      0x00, 0xFF, 0x2F, 0x00,
  });
  EXPECT_EQ(test::ChunkBytes(track), expected);

  // The karaoke tags are read too, and a chunk is found at its offset in a larger image.
  Bytes image = Chunk({0x00, 0xFF, 0x2F, 0x00}, "XFIH");
  Bytes second = Chunk({0x05, 0xFF, 0x2F, 0x00}, "XFKM");
  image.insert(image.end(), second.begin(), second.end());
  CMidiTrack karaoke(image, 12, 0);
  EXPECT_EQ(Describe(karaoke), Texts{"d5 meta 2F "});
}

TEST(TrackChunk, MalformedChunksAreReportedAndNothingPastThemIsRead) {
  struct Case {
    const char* name;
    Bytes body;
    Texts reports;
    Texts events;  // those decoded before the fault
  } cases[] = {
      {"delta that never ends", {0x00, 0x90, 0x3C, 0x64, 0x81, 0x81, 0x81, 0x81, 0x00}, {kInternal}, {"d0 on 0/60/100"}},
      {"delta at the end", {0x00, 0x90, 0x3C, 0x64, 0x81}, {kInternal}, {"d0 on 0/60/100"}},
      {"delta without a message", {0x00, 0x90, 0x3C, 0x64, 0x00}, {kInternal}, {"d0 on 0/60/100"}},
      {"note on cut short", {0x00, 0x90, 0x3C}, {kInternal}, {}},
      {"program change without data", {0x00, 0xC0}, {kInternal}, {}},
      {"running status cut short", {0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C}, {kInternal}, {"d0 on 0/60/100"}},
      {"sysex without F7", {0x00, 0xF0, 0x03, 0x01, 0x02, 0x03}, {kInternal}, {}},
      {"escape longer than the chunk", {0x00, 0xF7, 0x05, 0x01, 0x02}, {kInternal}, {}},
      {"escape without its length", {0x00, 0xF7}, {kInternal}, {}},
      {"meta cut after FF", {0x00, 0xFF}, {kInternal}, {}},
      {"meta cut after its type", {0x00, 0xFF, 0x51}, {kInternal}, {}},
      {"tempo with its data cut", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1}, {kInternal}, {}},
      {"end of track without its length", {0x00, 0xFF, 0x2F}, {kInternal}, {}},
      {"text longer than the chunk", {0x00, 0xFF, 0x01, 0x05, 0x41, 0x42}, {kInternal}, {}},
      {"text length that never ends", {0x00, 0xFF, 0x01, 0x81, 0x81, 0x81, 0x81}, {kInternal}, {}},
      {"huge text length", {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0x41}, {kInternal}, {}},
      {"data byte with no running status", {0x00, 0x3C, 0x64}, {kUndefined}, {}},
      {"running status after sysex only", {0x00, 0xF0, 0x01, 0xF7, 0x00, 0x3C, 0x64}, {kUndefined}, {"d0 sysex F0 01 F7"}},
      {"real-time byte", {0x00, 0x90, 0x3C, 0x64, 0x00, 0xF8}, {kUndefined}, {"d0 on 0/60/100"}},
      {"system common byte", {0x00, 0xF2, 0x00, 0x00}, {kUndefined}, {}},
  };
  for (const Case& c : cases) {
    ScopedRecordingSink sink;
    ClearMdtkOnceFlags();
    Read r(Chunk(c.body));
    EXPECT_EQ(sink->Texts(), c.reports) << c.name;
    EXPECT_EQ(Describe(r.track), c.events) << c.name;
    EXPECT_EQ(r.track.Form(), TrackForm::Raw) << c.name;
  }
}

TEST(TrackChunk, BadChunkFramesLeaveTheTrackEmpty) {
  const Bytes good = Chunk({0x00, 0xFF, 0x2F, 0x00});
  struct Case {
    const char* name;
    Bytes image;
    int offset;
    int capacity;
    std::string report;
  } cases[] = {
      {"unknown tag", Chunk({0x00, 0xFF, 0x2F, 0x00}, "MThd"), 0, kTrackCapacity,
       "MDTK0D000007 MIDIファイルではないか、マックバイナリがついているファイルです。"},
      {"length past the image", Bytes(good.begin(), good.end() - 1), 0, kTrackCapacity, kInternal},
      {"header cut", Bytes(good.begin(), good.begin() + 6), 0, kTrackCapacity, kInternal},
      {"tag cut", Bytes(good.begin(), good.begin() + 3), 0, kTrackCapacity, kInternal},
      {"offset past the image", good, 40, kTrackCapacity, kInternal},
      {"negative offset", good, -4, kTrackCapacity, kInternal},
      {"chunk larger than the buffer", Chunk(Bytes(100, 0)), 0, 64, kTooMuch},
      {"length field near 4 GB", Bytes{'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFC, 0x00}, 0,
       kTrackCapacity, kInternal},
  };
  for (const Case& c : cases) {
    ScopedRecordingSink sink;
    CMidiTrack track(c.image, c.offset, 0, c.capacity);
    EXPECT_EQ(sink->Texts(), Texts{c.report}) << c.name;
    EXPECT_EQ(track.Form(), TrackForm::Empty) << c.name;
    EXPECT_EQ(track.used, 0) << c.name;
    EXPECT_EQ(track.EventCount(), 0) << c.name;
  }
}

TEST(TrackChunk, ValuesOutOfRangeAreFixedAndOnceWarningsShowOncePerRead) {
  Bytes big = {0x00, 0xF0, 0x82, 0x2A};  // sysex of 300 bytes
  big.resize(4 + 296, 0x01);
  big.push_back(0xF7);
  Bytes body = {
      0x00, 0x90, 0x85, 0x40,                          // note number 133: note and velocity 0
      0x00, 0x90, 0x86, 0x40,                          // again: warned once
      0x00, 0xC0, 0x90,                                // program 144
      0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00,        // tempo 0
      0x00, 0xFF, 0x58, 0x04, 0x00, 0x02, 0x18, 0x08,  // numerator 0
      0x00, 0xFF, 0x58, 0x04, 0x03, 0x09, 0x18, 0x08,  // power 9
  };
  body.insert(body.end(), big.begin(), big.end());
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  const Texts expected = {
      "MDTK0D000017 内部処理のエラーでノートナンバーが異常になりましたので０に修正しました。",
      "MDTK0D00000C プログラム・チェンジで不正な番号がありました。0に調整しました。",
      "MDTK0D000005 テンポに誤りがあります。",
      "MDTK0D000027 拍子に異常が発生しました。",
      "MDTK0D000027 拍子に異常が発生しました。",
      "MUEV06000001 イベントのデータサイズが大きすぎます。MFiの機種依存の音色設定が含まれている場合は問題ありません。",
      kEventTooLarge,
  };
  for (int round = 0; round < 2; ++round) {  // a new track clears the once-only flags
    ScopedRecordingSink sink;
    CMidiTrack track(Chunk(body), 0, 0);
    EXPECT_EQ(sink->Texts(), expected);
    EXPECT_EQ(Describe(track), (Texts{"d0 on 0/0/0", "d0 on 0/0/0", "d0 prog 0/0",
                                      "d0 meta 51 =500000", "d0 meta 58 =1028",
                                      "d0 meta 58 =1028", test::Describe(track.Event(6)),
                                      "d0 meta 2F "}));
    EXPECT_EQ(track.Event(6).length, 300);
  }
}

TEST(TrackChunk, EventTableLimitsAreKept) {
  // capacity 33: a table of 11 events; the chunk holds 12.
  Bytes body = {0x00, 0xC0, 0x05};
  for (int i = 0; i < 11; ++i) body.insert(body.end(), {0x00, 0x05});
  Bytes image = Chunk(body);
  ASSERT_EQ(image.size(), 33u);
  {
    ScopedRecordingSink sink;
    CMidiTrack track(image, 0, 0, 33);
    EXPECT_EQ(track.EventCapacity(), 11);
    EXPECT_EQ(track.EventCount(), 11);
    EXPECT_EQ(sink->Texts(), Texts{kTooMuch});
    sink->Clear();
    EXPECT_EQ(track.Append(EndOfTrack(0)), -1);
    EXPECT_EQ(track.Insert(0, kInsertBefore, EndOfTrack(0)), -1);
    EXPECT_EQ(track.EventCount(), 11);
    EXPECT_EQ(sink->Texts(), (Texts{kTooMuch, kTooMuch}));
  }
  // More than 131071 events in a usual track: reported once, the table's 131072 kept.
  Bytes many = {0x00, 0xC0, 0x05};
  for (int i = 0; i < 131072; ++i) many.insert(many.end(), {0x00, 0x05});
  ScopedRecordingSink sink;
  CMidiTrack track(Chunk(many), 0, 0);
  EXPECT_EQ(track.EventCount(), 131072);
  EXPECT_EQ(sink->Texts(), Texts{kTooMuch});
}

int gSleeps = 0;
int gSleptMs = 0;
void CountSleep(int ms) {
  ++gSleeps;
  gSleptMs += ms;
}

TEST(TrackChunk, LongOperationsYieldAtTheirIntervals) {
  SetTrackSleeper(CountSleep);
  Bytes body;
  for (int i = 0; i < 325; ++i) body.insert(body.end(), {0x00, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x40});
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});  // 651 events
  gSleeps = gSleptMs = 0;
  CMidiTrack track(Chunk(body), 0, 5);
  EXPECT_EQ(gSleeps, 2);  // after 300 and 600 events
  EXPECT_EQ(gSleptMs, 10);
  gSleeps = 0;
  track.BuildChunk();
  EXPECT_EQ(gSleeps, 3);  // every 200 events written
  track.SetForm(TrackForm::Raw);
  gSleeps = 0;
  track.ToNoteForm();
  EXPECT_EQ(gSleeps, 2);
  SetTrackYieldMs(0);
  gSleeps = 0;
  CMidiTrack quiet(Chunk(body), 0, 0);
  EXPECT_EQ(gSleeps, 0);
  SetTrackSleeper(nullptr);
}

TEST(TrackChunk, WritingRefusesWrongStateAndSkipsUnwritableEventsKeepingTime) {
  {
    ScopedRecordingSink sink;
    CMidiTrack noEnd(TrackForm::Raw);
    noEnd.Append(NoteEvent(EventKind::NoteOn, 0, 0, 60));
    EXPECT_FALSE(noEnd.BuildChunk());
    CMidiTrack noteForm(TrackForm::Note);
    noteForm.Append(EndOfTrack(0));
    EXPECT_FALSE(noteForm.BuildChunk());
    EXPECT_EQ(sink->Texts(), (Texts{kInternal, kInternal}));
  }
  ScopedRecordingSink sink;
  ClearMdtkOnceFlags();
  CMidiTrack track(TrackForm::Raw);
  CMidiEvent cc(10);
  cc.SetControlChange(16, 7, 100);  // no such channel
  track.Append(std::move(cc));
  track.Append(NoteEvent(EventKind::NoteWithDuration, 3, 0, 60, 100, 96));  // not raw
  track.Append(NoteEvent(EventKind::NoteOn, 2, 0, 200, 300));  // note and velocity out of range
  track.Append(EndOfTrack(0));
  EXPECT_TRUE(track.BuildChunk());
  EXPECT_EQ(test::ChunkBytes(track), Chunk({0x0F, 0x90, 0x00, 0x7F, 0x00, 0xFF, 0x2F, 0x00}));
  EXPECT_EQ(track.Event(2).data1, 0);  // stored as written
  EXPECT_EQ(sink->Texts(), (Texts{"MDTK0D000003 チャネルに誤りがあります。", kUndefined}));
}

TEST(TrackChunk, WritingStopsBeforeTheBufferRunsOut) {
  {  // Stops when fewer than 256 bytes would remain: 300 - 256 = 44 = 8 + 9 notes.
    ScopedRecordingSink sink;
    CMidiTrack track(TrackForm::Raw, 300);
    for (int i = 0; i < 20; ++i) track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 60));
    track.Append(EndOfTrack(0));
    EXPECT_FALSE(track.BuildChunk());
    EXPECT_EQ(track.used, 44);
    EXPECT_EQ(test::ChunkBytes(track)[7], 36);  // the length says what was written
    EXPECT_EQ(sink->Texts(), Texts{kAddFailed});
  }
  {  // A message longer than the reserve is checked whole.
    ScopedRecordingSink sink;
    CMidiTrack track(TrackForm::Raw, 400);
    Bytes sysex(400, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    CMidiEvent e;
    e.kind = EventKind::SysEx;
    e.SetData(sysex);
    track.Append(std::move(e));
    track.Append(EndOfTrack(0));
    EXPECT_FALSE(track.BuildChunk());
    EXPECT_EQ(track.used, 8);
    EXPECT_EQ(sink->Texts().back(), kAddFailed);
  }
}

TEST(TrackChunk, LongTextsGetMultiByteLengthsAndAOnceWarning) {
  ScopedRecordingSink sink;
  ClearMdtkOnceFlags();
  CMidiTrack track(TrackForm::Raw);
  track.Append(MetaEvent(0, meta::kLyric, std::string(200, 'a')));
  track.Append(MetaEvent(0, meta::kLyric, std::string(150, 'b')));
  track.Append(EndOfTrack(0));
  Bytes body = WrittenBody(track);
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), (Bytes{0x00, 0xFF, 0x05, 0x81, 0x48}));
  EXPECT_EQ(body.size(), 5u + 200 + 5 + 150 + 4);
  EXPECT_EQ(sink->Texts(), Texts{kEventTooLarge});
}

// ---- Form conversions ----

TEST(TrackForms, NoteFormPairsEachNoteOnWithTheFirstFreeNoteOff) {
  CMidiTrack track(TrackForm::Raw);
  track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 60, 100));
  track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 60, 90));   // overlaps the first
  track.Append(NoteEvent(EventKind::NoteOff, 10, 0, 60));
  track.Append(NoteEvent(EventKind::NoteOn, 0, 1, 60, 70));   // other channel
  track.Append(NoteEvent(EventKind::NoteOff, 10, 0, 60));
  track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 62, 80));   // never ends: dropped
  track.Append(NoteEvent(EventKind::NoteOn, 5, 1, 60, 0));    // velocity 0 ends channel 1
  track.Append(NoteEvent(EventKind::NoteOff, 0, 0, 64));      // stray: removed
  track.Append(EndOfTrack(5));
  track.ToNoteForm();
  EXPECT_EQ(track.Form(), TrackForm::Note);
  EXPECT_EQ(Describe(track), (Texts{"d0 note 0/60/100 len 10", "d0 note 0/60/90 len 20",
                                    "d10 note 1/60/70 len 15", "d20 meta 2F "}));
  ScopedRecordingSink sink;
  track.ToNoteForm();  // already in the note form
  EXPECT_EQ(sink->Texts(), Texts{kInternal});
  EXPECT_EQ(track.EventCount(), 4);
}

TEST(TrackForms, RawFormPutsNoteOffsFirstAndEndOfTrackLast) {
  CMidiTrack track(TrackForm::Note);
  track.Append(NoteEvent(EventKind::NoteWithDuration, 0, 0, 60, 100, 96));
  track.Append(NoteEvent(EventKind::NoteWithDuration, 96, 0, 60, 100, 96));  // starts as the first ends
  track.Append(NoteEvent(EventKind::NoteWithDuration, 0, 0, 64, 100, 48));
  track.Append(NoteEvent(EventKind::NoteWithDuration, 0, 0, 65, 100, 0));   // no length: dropped
  track.Append(NoteEvent(EventKind::NoteWithDuration, 0, 0, 66, 0, 10));    // silent: dropped
  track.Append(EndOfTrack(0));                                             // before the last note off
  track.ToRawForm();
  EXPECT_EQ(track.Form(), TrackForm::Raw);
  EXPECT_EQ(Describe(track), (Texts{"d0 on 0/60/100", "d96 off 0/60", "d0 on 0/60/100",
                                    "d0 on 0/64/100", "d48 off 0/64", "d48 off 0/60",
                                    "d0 meta 2F "}));

  // Note offs of one tick: the later note's first.
  CMidiTrack sameTick(TrackForm::Note);
  sameTick.Append(NoteEvent(EventKind::NoteWithDuration, 0, 0, 60, 100, 10));
  sameTick.Append(NoteEvent(EventKind::NoteWithDuration, 0, 0, 62, 100, 10));
  sameTick.Append(EndOfTrack(20));
  sameTick.ToRawForm();
  EXPECT_EQ(Describe(sameTick), (Texts{"d0 on 0/60/100", "d0 on 0/62/100", "d10 off 0/62",
                                       "d0 off 0/60", "d10 meta 2F "}));

  // Deltas that go back in time are placed by plain search.
  CMidiTrack backwards(TrackForm::Note);
  backwards.Append(NoteEvent(EventKind::NoteWithDuration, 20, 0, 60, 100, 10));
  CMidiEvent cc(-10);
  cc.SetControlChange(0, 7, 1);
  backwards.Append(std::move(cc));
  backwards.Append(EndOfTrack(20));
  backwards.ToRawForm();
  EXPECT_EQ(Describe(backwards),
            (Texts{"d20 on 0/60/100", "d-10 cc 0/7=1", "d20 off 0/60", "d0 meta 2F "}));
}

TEST(TrackForms, RoundTripThroughTheNoteFormKeepsTheChunk) {
  const Bytes body = {
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  //
      0x00, 0x90, 0x3C, 0x64,                    //
      0x00, 0x90, 0x40, 0x50,                    //
      0x30, 0x80, 0x40, 0x40,                    //
      0x30, 0x80, 0x3C, 0x40,                    //
      0x00, 0x90, 0x3C, 0x64,                    // same pitch right after its note off
      0x60, 0x80, 0x3C, 0x40,                    //
      0x00, 0xFF, 0x2F, 0x00,
  };
  CMidiTrack track(Chunk(body), 0, 0);
  track.ToNoteForm();
  EXPECT_EQ(track.TotalTicks(), 192);
  track.ToRawForm();
  EXPECT_TRUE(track.BuildChunk());
  EXPECT_EQ(test::ChunkBytes(track), Chunk(body));
}

TEST(TrackForms, CopyOfANoteFormTrackIsDeep) {
  CMidiTrack source(TrackForm::Note);
  source.Append(MetaEvent(0, meta::kTrackName, std::string(40, 'x')));
  source.Append(NoteEvent(EventKind::NoteWithDuration, 0, 2, 60, 100, 48));
  CMidiTrack copy(source, kTrackCapacity);
  source.Event(0).SetByte(0, 'y');
  EXPECT_EQ(copy.Form(), TrackForm::Note);
  EXPECT_EQ(Describe(copy)[1], "d0 note 2/60/100 len 48");
  EXPECT_EQ(copy.Event(0).PayloadText(), std::string(40, 'x'));

  ScopedRecordingSink sink;
  CMidiTrack raw(TrackForm::Raw);
  raw.Append(EndOfTrack(0));
  CMidiTrack refused(raw, kTrackCapacity);
  EXPECT_EQ(refused.EventCount(), 0);
  EXPECT_EQ(refused.Form(), TrackForm::Empty);
  EXPECT_EQ(sink->Texts(), Texts{kInternal});
}

// ---- Edits ----

CMidiEvent Cc(int delta, int controller) {
  CMidiEvent e(delta);
  e.SetControlChange(0, controller, 0);
  return e;
}

TEST(TrackEdits, DeleteCompactAndSwapKeepTheOtherEventsTimes) {
  CMidiTrack track(TrackForm::Raw);
  for (int i = 0; i < 5; ++i) track.Append(Cc(10, i));
  track.Delete(1);
  EXPECT_EQ(Describe(track), (Texts{"d10 cc 0/0=0", "d20 cc 0/2=0", "d10 cc 0/3=0", "d10 cc 0/4=0"}));
  track.Event(1).kind = EventKind::Dropped;
  track.Event(2).kind = EventKind::Dropped;
  track.Compact();
  EXPECT_EQ(Describe(track), (Texts{"d10 cc 0/0=0", "d40 cc 0/4=0"}));
  track.Swap(0, 1);
  EXPECT_EQ(Describe(track), (Texts{"d10 cc 0/4=0", "d40 cc 0/0=0"}));
  EXPECT_EQ(track.Insert(0, kInsertBefore, Cc(0, 7)), 0);
  EXPECT_EQ(track.Insert(0, kInsertAfter, Cc(0, 8)), 1);
  EXPECT_EQ(track.Insert(2, kInsertAfter, Cc(0, 9)), 3);
  EXPECT_EQ(Describe(track), (Texts{"d0 cc 0/7=0", "d0 cc 0/8=0", "d10 cc 0/4=0", "d0 cc 0/9=0",
                                    "d40 cc 0/0=0"}));
  ScopedRecordingSink sink;
  track.Delete(5);
  track.Swap(0, 9);
  EXPECT_EQ(track.Insert(9, kInsertBefore, Cc(0, 1)), -1);
  track.Event(-1);
  EXPECT_EQ(track.EventCount(), 5);
  EXPECT_EQ(sink->Texts(), (Texts{kInternal, kInternal, kInternal, kInternal}));
}

TEST(TrackEdits, InsertAtTickPlacesByAbsoluteTime) {
  // A, B, C at tick 0, D at 48, End of Track at 96.
  auto fill = [](CMidiTrack& t) {
    t.Append(Cc(0, 1));
    t.Append(Cc(0, 2));
    t.Append(Cc(0, 3));
    t.Append(Cc(48, 4));
    t.Append(EndOfTrack(48));
  };
  const std::string a = "d0 cc 0/1=0", b = "d0 cc 0/2=0", c = "d0 cc 0/3=0", d = "d48 cc 0/4=0";
  struct Case {
    int tick, mode;
    bool endOfTrack;
    Texts expected;
  } cases[] = {
      {0, kInsertAfter, false, {a, b, c, "d0 meta 01 54", d, "d48 meta 2F "}},
      {0, kInsertBefore, false, {"d0 meta 01 54", a, b, c, d, "d48 meta 2F "}},
      {24, kInsertAfter, false, {a, b, c, "d24 meta 01 54", "d24 cc 0/4=0", "d48 meta 2F "}},
      {48, kInsertAfter, false, {a, b, c, d, "d0 meta 01 54", "d48 meta 2F "}},
      {-1, kInsertAfter, false, {a, b, c, d, "d48 meta 01 54", "d0 meta 2F "}},
      {200, kInsertAfter, false, {a, b, c, d, "d152 meta 01 54", "d0 meta 2F "}},
      {60, kInsertAfter, false, {a, b, c, d, "d12 meta 01 54", "d36 meta 2F "}},
      {200, kInsertAfter, true, {a, b, c, d, "d152 meta 2F "}},
      {60, kInsertAfter, true, {a, b, c, d, "d12 meta 2F "}},
  };
  for (const Case& k : cases) {
    CMidiTrack t(TrackForm::Raw);
    fill(t);
    t.InsertAtTick(k.tick, k.endOfTrack ? EndOfTrack(0) : MetaEvent(0, meta::kText, "T"), k.mode);
    EXPECT_EQ(Describe(t), k.expected) << k.tick << " " << k.mode << " " << k.endOfTrack;
  }

  // A new End of Track after another last event; one that would go back in time is
  // reported and kept at the last event's time.
  CMidiTrack open(TrackForm::Raw);
  open.Append(Cc(0, 1));
  open.Append(Cc(48, 2));
  open.InsertAtTick(100, EndOfTrack(0), kInsertAfter);
  EXPECT_EQ(Describe(open).back(), "d52 meta 2F ");
  ScopedRecordingSink sink;
  CMidiTrack early(TrackForm::Raw);
  early.Append(Cc(0, 1));
  early.Append(Cc(48, 2));
  early.InsertAtTick(30, EndOfTrack(0), kInsertAfter);
  EXPECT_EQ(Describe(early).back(), "d0 meta 2F ");
  EXPECT_EQ(sink->Texts(), Texts{"MDTK0D000019 演奏データが異常です。"});

  CMidiTrack empty(TrackForm::Raw);
  empty.InsertAtTick(480, MetaEvent(0, meta::kText, "T"), kInsertAfter);
  EXPECT_EQ(Describe(empty), Texts{"d480 meta 01 54"});
}

TEST(TrackEdits, MoveRulesBringEventsToTheFrontOfTheirTick) {
  CMidiEvent sysex(0);
  sysex.kind = EventKind::SysEx;
  sysex.SetData(Bytes{0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  CMidiTrack track(TrackForm::Raw);
  track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 60));
  track.Append(Cc(0, 7));
  track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 62));
  CMidiEvent prog(0);
  prog.kind = EventKind::ProgramChange;
  prog.channel = 0;
  track.Append(std::move(prog));
  track.Append(NoteEvent(EventKind::NoteOn, 10, 0, 64));
  track.Append(std::move(sysex));
  track.Append(EndOfTrack(10));
  track.MoveNonNotesFirst();
  EXPECT_EQ(Describe(track), (Texts{"d0 cc 0/7=0", "d0 prog 0/0", "d0 on 0/62/100",
                                    "d0 on 0/60/100", "d10 sysex F0 05 7E 7F 09 01 F7",
                                    "d0 on 0/64/100", "d10 meta 2F "}));

  // Matching metas keep their order; the text is cut at '*'.
  CMidiTrack metas(TrackForm::Raw);
  metas.Append(NoteEvent(EventKind::NoteOn, 0, 0, 60));
  metas.Append(MetaEvent(0, meta::kTrackName, "Bass"));
  metas.Append(MetaEvent(0, meta::kTrackName, "Piano"));
  metas.Append(MetaEvent(0, meta::kText, "Piano"));
  metas.Append(MetaEvent(0, meta::kTrackName, "Pianist"));
  metas.MoveMatchingFirst(EventKind::Meta, meta::kTrackName, "Pia*no");
  EXPECT_EQ(test::Describe(metas.Event(0)), "d0 meta 03 50 69 61 6E 6F");
  EXPECT_EQ(test::Describe(metas.Event(1)), "d0 meta 03 50 69 61 6E 69 73 74");

  CMidiTrack gm(TrackForm::Raw);
  gm.Append(Cc(5, 1));
  gm.AddXgSystemOn();
  gm.AddGmSystemOn();
  gm.MoveGmOnFirst();
  EXPECT_EQ(Describe(gm)[0], "d5 sysex F0 05 7E 7F 09 01 F7");
  gm.MoveSysExFirst();
  EXPECT_EQ(Describe(gm), (Texts{"d5 sysex F0 05 7E 7F 09 01 F7",
                                 "d0 sysex F0 08 43 10 4C 00 00 7E 00 F7", "d0 cc 0/1=0"}));

  ScopedRecordingSink sink;
  CMidiTrack noteForm(TrackForm::Note);
  noteForm.MoveNonNotesFirst();
  noteForm.MoveNoteOffsBeforeNoteOns();
  EXPECT_EQ(sink->Texts(), (Texts{kInternal, kInternal}));
}

TEST(TrackEdits, NoteOffsOfATickChangePlaceWithTheNearestNoteOn) {
  CMidiTrack track(TrackForm::Raw);
  track.Append(NoteEvent(EventKind::NoteOn, 4, 0, 60));
  track.Append(NoteEvent(EventKind::NoteOff, 0, 0, 62));
  track.Append(NoteEvent(EventKind::NoteOn, 0, 0, 64));
  track.Append(NoteEvent(EventKind::NoteOff, 0, 0, 60));
  track.Append(NoteEvent(EventKind::NoteOff, 5, 0, 64));  // a new tick: stays
  track.MoveNoteOffsBeforeNoteOns();
  EXPECT_EQ(Describe(track), (Texts{"d4 off 0/62", "d0 on 0/60/100", "d0 off 0/60",
                                    "d0 on 0/64/100", "d5 off 0/64"}));
}

}  // namespace
}  // namespace vmp

namespace vmp {
namespace {

std::string gChosen;
std::string Choose(bool, std::string_view, std::string_view filter) {
  EXPECT_EQ(filter, "SMF files|*.mid|");
  return gChosen;
}

TEST(MidiBuffer, SavesUsedBytesAndLoadsAtMostItsCapacity) {
  test::TempFolder folder;
  CMidiTrack track(TrackForm::Raw);
  track.AddTempo(500000);
  track.AddEndOfTrack(0);
  track.BuildChunk();
  const std::string path = folder.File("track.bin");
  ASSERT_TRUE(track.Save(path));
  EXPECT_EQ(test::ReadBytes(path), test::ChunkBytes(track));

  CMidiBuffer small(10);
  EXPECT_TRUE(small.Load(path));
  EXPECT_EQ(small.used, 10);
  const Bytes written = test::ChunkBytes(track);
  EXPECT_EQ(Bytes(small.UsedBytes().begin(), small.UsedBytes().end()),
            Bytes(written.begin(), written.begin() + 10));

  // The dialogs go through the installed chooser; without one, or when cancelled, nothing
  // is loaded.
  CMidiBuffer buffer(100);
  EXPECT_FALSE(buffer.LoadWithDialog("mid"));
  SetFileNameChooser(Choose);
  gChosen = "";
  EXPECT_FALSE(buffer.LoadWithDialog("mid"));
  gChosen = path;
  EXPECT_TRUE(buffer.LoadWithDialog("mid"));
  EXPECT_EQ(buffer.used, static_cast<int>(test::ChunkBytes(track).size()));
  gChosen = folder.File("copy.mid");
  EXPECT_TRUE(buffer.SaveWithDialog("mid"));
  EXPECT_EQ(test::ReadBytes(gChosen), test::ChunkBytes(track));
  SetFileNameChooser(nullptr);
}

// Large buffers freed and made again (their mappings are kept for reuse) read as zero
// however much of them was written, and a buffer of another size is unaffected.
TEST(MidiBuffer, ANewLargeBufferReadsAsZeroAfterOthersWereFreed) {
  constexpr int kSizes[] = {0x30000, 0x60000};
  for (int round = 0; round < 3; ++round) {
    for (int size : kSizes) {
      auto buffer = std::make_unique<CMidiBuffer>(size);
      ASSERT_EQ(buffer->Capacity(), size);
      const uint8_t* bytes = buffer->Bytes();
      EXPECT_TRUE(std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0; }))
          << "round " << round << ", size " << size;
      // Dirty a few scattered pages and the last byte before giving it back.
      for (int at = round * 4096 + 7; at < size; at += 3 * 4096 + 123) buffer->Bytes()[at] = 0xAB;
      buffer->Bytes()[size - 1] = 0xCD;
    }
  }
}

}  // namespace
}  // namespace vmp

// ---- The linear-time conversions against a plain reading of the rules ----
namespace vmp {
namespace {

struct RefEvent {
  EventKind kind;
  int channel, note, velocity, duration, delta;
};

int64_t RefTime(const std::vector<RefEvent>& v, size_t i) {
  int64_t t = 0;
  for (size_t k = 0; k <= i; ++k) t += v[k].delta;
  return t;
}

void RefDelete(std::vector<RefEvent>& v, size_t i) {
  if (i + 1 < v.size()) v[i + 1].delta += v[i].delta;
  v.erase(v.begin() + static_cast<long>(i));
}

// Note on i takes the first note off after it; scans as the rule is written.
std::vector<RefEvent> RefNoteForm(std::vector<RefEvent> v) {
  for (auto& e : v)
    if (e.kind == EventKind::NoteOn && e.velocity == 0) e.kind = EventKind::NoteOff;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].kind != EventKind::NoteOn) continue;
    v[i].kind = EventKind::NoteWithDuration;
    v[i].duration = 0;
    int ticks = 0;
    for (size_t j = i + 1; j < v.size(); ++j) {
      ticks += v[j].delta;
      if (v[j].kind == EventKind::NoteOff && v[j].channel == v[i].channel && v[j].note == v[i].note) {
        v[i].duration = ticks;
        RefDelete(v, j);
        break;
      }
    }
  }
  for (size_t i = v.size(); i-- > 0;)
    if (v[i].kind == EventKind::NoteOff) v[i].kind = EventKind::Dropped;
  for (auto& e : v)
    if (e.kind == EventKind::NoteWithDuration && e.duration == 0) e.kind = EventKind::Dropped;
  for (size_t i = 0; i < v.size();) {
    if (v[i].kind == EventKind::Dropped) RefDelete(v, i);
    else ++i;
  }
  return v;
}

std::vector<RefEvent> RefRawForm(std::vector<RefEvent> v) {
  for (size_t i = 0; i < v.size();) {
    if (v[i].kind == EventKind::NoteWithDuration && (v[i].duration == 0 || v[i].velocity == 0)) RefDelete(v, i);
    else ++i;
  }
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i].kind != EventKind::NoteWithDuration) continue;
    v[i].kind = EventKind::NoteOn;
    const int64_t end = RefTime(v, i) + std::max(v[i].duration, 0);
    RefEvent off{EventKind::NoteOff, v[i].channel, v[i].note, 64, 0, 0};
    v[i].duration = 0;
    size_t j = i + 1;
    while (j < v.size() && RefTime(v, j) < end) ++j;
    off.delta = static_cast<int>(end - RefTime(v, j - 1));
    if (j < v.size()) v[j].delta -= off.delta;
    v.insert(v.begin() + static_cast<long>(j), off);
  }
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i].kind == EventKind::Meta) {
      RefEvent eot = v[i];
      RefDelete(v, i);
      eot.delta = 0;
      v.push_back(eot);
      break;
    }
  }
  for (size_t j = 0; j < v.size(); ++j) {
    if (v[j].kind != EventKind::NoteOff || v[j].delta != 0) continue;
    for (size_t k = j; k-- > 0;) {
      if (v[k].kind == EventKind::NoteOn) {
        std::swap(v[k], v[j]);
        std::swap(v[k].delta, v[j].delta);
        break;
      }
      if (v[k].delta != 0) break;
    }
  }
  return v;
}

void Fill(CMidiTrack& track, const std::vector<RefEvent>& events) {
  for (const RefEvent& r : events) {
    if (r.kind == EventKind::Meta) {
      track.Append(test::EndOfTrack(r.delta));
    } else {
      track.Append(NoteEvent(r.kind, r.delta, r.channel, r.note, r.velocity, r.duration));
    }
  }
}

Texts Expected(const std::vector<RefEvent>& events) {
  CMidiTrack t(TrackForm::Raw);
  Fill(t, events);
  return Describe(t);
}

TEST(TrackForms, ConversionsMatchAPlainReadingOfTheRulesOnRandomTracks) {
  ScopedRecordingSink sink;  // negative durations are reported
  std::mt19937 rng(20261214);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 300; ++round) {
    // Raw tracks: notes on few pitches and channels, many at the same tick.
    std::vector<RefEvent> raw;
    const int n = pick(0, 40);
    for (int i = 0; i < n; ++i) {
      const EventKind kind = pick(0, 1) ? EventKind::NoteOn : EventKind::NoteOff;
      raw.push_back({kind, pick(0, 1), 60 + pick(0, 2), pick(0, 3) ? 100 : 0, 0, pick(0, 2) ? 0 : pick(1, 20)});
    }
    raw.push_back({EventKind::Meta, 0, 0, 0, 0, pick(0, 10)});
    CMidiTrack track(TrackForm::Raw);
    Fill(track, raw);
    track.ToNoteForm();
    ASSERT_EQ(Describe(track), Expected(RefNoteForm(raw))) << "note form, round " << round;

    // Note-form tracks, with the End of Track anywhere and some odd durations.
    std::vector<RefEvent> notes;
    const int m = pick(0, 30);
    const int eotAt = pick(0, m);
    for (int i = 0; i <= m; ++i) {
      if (i == eotAt) {
        notes.push_back({EventKind::Meta, 0, 0, 0, 0, pick(0, 1) ? 0 : pick(1, 20)});
        continue;
      }
      const int duration = pick(0, 9) == 0 ? pick(-5, 0) : pick(1, 30);
      notes.push_back({EventKind::NoteWithDuration, pick(0, 1), 60 + pick(0, 2), pick(0, 9) ? 100 : 0, duration,
                       pick(0, 2) ? 0 : pick(1, 20)});
    }
    CMidiTrack noteTrack(TrackForm::Note);
    Fill(noteTrack, notes);
    noteTrack.ToRawForm();
    ASSERT_EQ(Describe(noteTrack), Expected(RefRawForm(notes))) << "raw form, round " << round;
  }
}

// Ends far out of the notes' order (each note outlasts the next) take the raw form's
// general sorting path; the result must still follow the rules.
TEST(TrackForms, NotesEndingInReverseOrderConvertLikeTheRules) {
  std::vector<RefEvent> notes;
  for (int i = 0; i < 200; ++i) {
    notes.push_back({EventKind::NoteWithDuration, i % 2, 40 + i % 50, 100, 1000 - 4 * i, i % 3 ? 2 : 0});
  }
  notes.push_back({EventKind::Meta, 0, 0, 0, 0, 0});
  CMidiTrack track(TrackForm::Note);
  Fill(track, notes);
  track.ToRawForm();
  EXPECT_EQ(Describe(track), Expected(RefRawForm(notes)));
}

// Writing the chunk straight from the note form must give the bytes of the raw form's
// chunk, messages and all, or leave the track as it was for that way to run. Random note
// tracks with chords, repeated keys, notes to leave out, loud velocities, controllers,
// long deltas, an End of Track anywhere, and now and then something only the general way
// handles (a negative duration, a second End of Track, a channel out of range).
TEST(TrackForms, ChunkWrittenFromTheNoteFormMatchesTheRawFormsChunk) {
  std::mt19937 rng(1214);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int direct = 0;
  int general = 0;
  for (int round = 0; round < 400; ++round) {
    CMidiTrack track(TrackForm::Note);
    const int m = pick(0, 40);
    const int eotAt = pick(0, m);
    const bool odd = pick(0, 5) == 0;
    for (int i = 0; i <= m; ++i) {
      const int delta = pick(0, 3) ? pick(0, 6) : pick(0, 3) ? pick(100, 300) : pick(20000, 40000);
      if (i == eotAt) {
        track.Append(test::EndOfTrack(delta));
        if (odd && pick(0, 2) == 0) track.Append(test::EndOfTrack(0));
        continue;
      }
      if (pick(0, 6) == 0) {
        CMidiEvent control(delta);
        control.SetControlChange(odd && pick(0, 1) ? 16 : pick(0, 3), 7, pick(0, 140));
        track.Append(std::move(control));
        continue;
      }
      const int duration = odd && pick(0, 4) == 0 ? -pick(1, 5)
                           : pick(0, 9) == 0    ? 0
                                                : pick(1, pick(0, 1) ? 12 : 400);
      const int velocity = pick(0, 9) == 0 ? 0 : pick(1, 160);
      track.Append(NoteEvent(EventKind::NoteWithDuration, delta, pick(0, 2), 60 + pick(0, 3),
                             velocity, duration));
    }
    CMidiTrack classic(track, kTrackCapacity);
    ScopedRecordingSink classicSink;
    classic.ToRawForm();
    const bool classicComplete = classic.BuildChunk("MTrk");
    const Texts classicMessages = classicSink->Texts();

    const Texts before = Describe(track);
    ScopedRecordingSink sink;
    if (track.BuildChunkFromNoteForm("MTrk")) {
      ++direct;
      EXPECT_TRUE(classicComplete) << round;
      EXPECT_TRUE(classicMessages.empty()) << round;
      EXPECT_EQ(track.Form(), TrackForm::Chunk);
      EXPECT_EQ(test::ChunkBytes(track), test::ChunkBytes(classic)) << "round " << round;
    } else {
      ++general;
      EXPECT_EQ(track.Form(), TrackForm::Note);
      EXPECT_EQ(Describe(track), before) << round;
    }
    EXPECT_TRUE(sink->Texts().empty()) << round;
  }
  EXPECT_GT(direct, 250);
  EXPECT_GT(general, 20);
}

}  // namespace
}  // namespace vmp
