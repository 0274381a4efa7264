#include "midi/midi_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "midi/track_transforms.h"
#include "platform/message_sink.h"
#include "tests/midi/track_fixtures.h"
#include "tests/support/smf_bytes.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using test::Bytes;
using test::Describe;
using test::Texts;
using test::Smf;
using test::TrackChunk;

const std::string kM1dtGeneral = "Midiのフォーマット１のデータでエラーが発生しました。";
const std::string kMdtkInternal = "MDTK0D000001 Midiのトラックデータで内部エラーが発生しました。";
const std::string kMasterVolume = "d0 sysex F0 07 7F 7F 04 01 00 7F F7";
const std::string kEnd = "meta 2F ";

// Two tracks: tempo and a marker; notes of channels 0 and 1 at the same ticks.
const Bytes kConductor = TrackChunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000
                                0x00, 0xFF, 0x06, 0x01, 'A',               // marker
                                0x60, 0xFF, 0x2F, 0x00});
const Bytes kChannel0 = TrackChunk({0x00, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0x30, 0x90, 62, 90,
                               0x30, 0x80, 62, 0, 0x00, 0xFF, 0x2F, 0x00});
const Bytes kChannel1 = TrackChunk({0x00, 0x91, 48, 80, 0x30, 0x81, 48, 0, 0x30, 0x91, 50, 70,
                               0x30, 0x81, 50, 0, 0x00, 0xFF, 0x2F, 0x00});

TEST(MidiFile0, LoadsAFormat0FileAndWritesItBackInOrder) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  const Bytes image = Smf(0, 1, 96, {kChannel0});
  CMidiFile0 song(files.Write("a.mid", image), kFileCapacity);
  EXPECT_EQ(song.State(), FileState::Note);
  EXPECT_EQ(song.Division(), 96);
  EXPECT_EQ(Describe(*song.Track()), (Texts{"d0 note 0/60/100 len 48", "d96 note 0/62/90 len 48",
                                            "d48 " + kEnd}));
  song.ToRawForm();
  EXPECT_TRUE(song.BuildImage(false));
  EXPECT_EQ(song.State(), FileState::Image);
  EXPECT_EQ(song.Track(), nullptr);
  const Bytes written(song.UsedBytes().begin(), song.UsedBytes().end());
  EXPECT_EQ(written, Smf(0, 1, 96, {TrackChunk({0x00, 0x90, 60, 100, 0x30, 0x80, 60, 64, 0x30, 0x90,
                                           62, 90, 0x30, 0x80, 62, 64, 0x00, 0xFF, 0x2F, 0x00})}));
  // Wrong states are reported and change nothing.
  song.ToNoteForm();
  EXPECT_EQ(sink->Texts(),
            Texts{"M0DT04000005 Midiのフォーマット0のデータで内部エラーが発生しました。"});
}

TEST(MidiFile0, AMacBinaryHeaderIsRemoved) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  Bytes image(kMacBinaryHeaderBytes, 0x11);
  const Bytes smf = Smf(0, 1, 96, {kChannel0});
  image.insert(image.end(), smf.begin(), smf.end());
  CMidiFile0 plain(files.Write("plain.mid", smf), kFileCapacity);
  CMidiFile0 mac(files.Write("mac.mid", image), kFileCapacity);
  EXPECT_EQ(Describe(*mac.Track()), Describe(*plain.Track()));
  CMidiFile1 asFormat1(files.Write("mac1.mid", image), kFileCapacity);
  EXPECT_EQ(asFormat1.TrackCount(), 17);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MidiFile0, AFormat1FileArrivesMergedWithEqualTimesInTrackOrder) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  CMidiFile0 song(files.Write("b.mid", Smf(1, 3, 96, {kConductor, kChannel0, kChannel1})),
                  kFileCapacity);
  EXPECT_EQ(song.Division(), 96);
  EXPECT_EQ(Describe(*song.Track()),
            (Texts{"d0 meta 51 =500000", kMasterVolume, "d0 note 1/48/80 len 48", "d0 meta 06 41",
                   "d0 note 0/60/100 len 48", "d96 note 0/62/90 len 48", "d0 note 1/50/70 len 48",
                   "d48 " + kEnd}));
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MidiFile1, SplitThenMergeKeepsEveryEventAtItsTime) {
  ScopedRecordingSink sink;
  CMidiTrack source(TrackForm::Note);
  source.AddTempo(500000);
  source.AddGmSystemOn();
  source.AddNote(0, 0, 60, 100, 10);
  source.AddNote(9, 5, 36, 100, 10);
  source.AddControlChange(2, 7, 100);
  source.AddNote(17, 5, 40, 100, 10);  // second port
  source.AddMarker(5, "M");
  source.AddEndOfTrack(20);
  CMidiFile0 file0(source, 480);
  CMidiFile1 split(file0, kFileCapacity);
  ASSERT_EQ(split.TrackCount(), 33);
  EXPECT_EQ(split.Division(), 480);
  EXPECT_EQ(Describe(*split.Track(0)),
            (Texts{"d0 meta 51 =500000", "d15 meta 06 4D", "d20 meta 2F FF 2F 00"}));
  EXPECT_EQ(Describe(*split.Track(1)),
            (Texts{"d0 sysex F0 05 7E 7F 09 01 F7", "d0 note 0/60/100 len 10", "d35 meta 2F FF 2F 00"}));
  EXPECT_EQ(Describe(*split.Track(10)), (Texts{"d5 note 9/36/100 len 10", "d30 meta 2F FF 2F 00"}));
  EXPECT_EQ(Describe(*split.Track(3)), (Texts{"d5 cc 2/7=100", "d30 meta 2F FF 2F 00"}));
  EXPECT_EQ(Describe(*split.Track(18)), (Texts{"d10 note 17/40/100 len 10", "d25 meta 2F FF 2F 00"}));
  EXPECT_EQ(Describe(*split.Track(5)), Texts{"d35 meta 2F FF 2F 00"});

  const Texts expected{"d0 meta 51 =500000", "d0 sysex F0 05 7E 7F 09 01 F7", "d0 note 0/60/100 len 10",
                       "d5 cc 2/7=100", "d0 note 9/36/100 len 10", "d5 note 17/40/100 len 10",
                       "d5 meta 06 4D", "d20 meta 2F FF 2F 00"};
  CMidiFile0 merged;
  split.MergeInto(merged);
  EXPECT_EQ(Describe(*merged.Track()), expected);
  // Moving the events merges the same, payloads (the system exclusive, the marker) included.
  CMidiFile0 moved;
  split.DrainInto(moved);
  EXPECT_EQ(Describe(*moved.Track()), expected);
  EXPECT_TRUE(sink->Texts().empty());

  // An empty song cannot be merged; a song in the wrong state cannot be split.
  CMidiFile1 empty(96, kFileCapacity);
  empty.MergeInto(merged);
  file0.ToRawForm();
  CMidiFile1 wrong(file0, kFileCapacity);
  EXPECT_EQ(sink->Texts(), (Texts{"MDTK0D000026 トラックに異常が発生しました。",
                                  "M1DT03000003 Midiのフォーマット１のデータで内部エラーが発生しました。"}));
}

// Draining tracks of several event blocks each (their storage freed as the merge takes
// their events) merges exactly as copying does, and leaves the tracks empty.
TEST(MidiFile1, DrainingMergeOfLongTracksEqualsTheCopyingMerge) {
  ScopedRecordingSink sink;
  auto build = [] {
    auto song = std::make_unique<CMidiFile1>(96, kFileCapacity);
    for (int t = 0; t < 3; ++t) {
      auto track = std::make_unique<CMidiTrack>(TrackForm::Note, song->TrackCapacity());
      if (t == 0) track->AddTempo(500000);
      for (int i = 0; i < 2500 + 700 * t; ++i) {
        track->AddNote(t, (i + t) % 3, 40 + (i * 7 + t) % 40, 100, 1 + i % 5);
        if (i % 97 == t) track->AddControlChange(t, 7, i % 128);
      }
      track->AddEndOfTrack(t * 11);
      song->AdoptTrack(std::move(track));
    }
    return song;
  };
  auto copied = build();
  CMidiFile0 merged;
  copied->MergeInto(merged);
  auto drained = build();
  CMidiFile0 result;
  drained->DrainInto(result);
  ASSERT_NE(result.Track(), nullptr);
  EXPECT_GT(result.Track()->EventCount(), 3 * 2048);
  EXPECT_EQ(Describe(*result.Track()), Describe(*merged.Track()));
  for (int t = 0; t < drained->TrackCount(); ++t) EXPECT_EQ(drained->Track(t)->EventCount(), 0);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MidiFile1, AddsAMasterVolumeToTheFirstTrackWithChannelEvents) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  const Bytes image = Smf(1, 2, 96, {kConductor, kChannel0});
  CMidiFile1 song(files.Write("c.mid", image), kFileCapacity);
  EXPECT_EQ(song.MasterVolume(), 127);
  EXPECT_EQ(Describe(song.Track(1)->Event(0)), kMasterVolume);
  EXPECT_TRUE(sink->Texts().empty());
  // From bytes with the report asked for.
  CMidiFile1 reported(image.data(), static_cast<int>(image.size()), true, kFileCapacity);
  EXPECT_EQ(sink->Texts(),
            Texts{"M1DT03000016 マスターボリュームが設定されていませんでしたので127を設定しました。"});
}

TEST(MidiFile1, SaveFromTheNoteFormLeavesTheSongAsItWas) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  CMidiFile1 song(files.Write("d.mid", Smf(1, 3, 96, {kConductor, kChannel0, kChannel1})),
                  kFileCapacity);
  std::vector<Texts> before;
  for (int i = 0; i < song.TrackCount(); ++i) before.push_back(Describe(*song.Track(i)));
  const std::string out = files.File("out.mid");
  ASSERT_TRUE(song.Save(out));
  EXPECT_EQ(song.State(), FileState::Note);
  ASSERT_EQ(song.TrackCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Describe(*song.Track(i)), before[size_t(i)]);
  CMidiFile1 again(out, kFileCapacity);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Describe(*again.Track(i)), before[size_t(i)]);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MidiFile1, AnImageTooSmallKeepsTheTracksAndCountsOnlyTheChunksWritten) {
  ScopedRecordingSink sink;
  test::TempFolder folder;
  // Tracks of 1024 bytes, chunks of 716 bytes (88 notes of 8 bytes): two fit in 2048.
  CMidiFile1 song(96, 2048);
  for (int t = 0; t < 3; ++t) {
    CMidiTrack& track = *song.Track(song.AddTrack(2048));
    track.SetForm(TrackForm::Note);
    for (int n = 0; n < 88; ++n) track.AddNote(t, 10, 40 + n % 40, 100, 5);
    track.AddEndOfTrack(0);
  }
  const std::string out = folder.File("small.mid");
  EXPECT_FALSE(song.Save(out));
  EXPECT_EQ(sink->Texts(), Texts{"M1DT03000019 データが大きすぎます。"});
  EXPECT_EQ(song.TrackCount(), 3);
  EXPECT_EQ(song.Track(2)->EventCount(), 89);
  EXPECT_EQ(song.State(), FileState::Note);  // as it was before Save
  sink->Clear();
  CMidiFile1 reread(out, kFileCapacity);
  EXPECT_EQ(reread.TrackCount(), 2);
  EXPECT_EQ(reread.Track(0)->EventCount(), 90);  // with the master volume
  EXPECT_EQ(reread.Track(1)->EventCount(), 89);
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(MidiFile1, AdoptedTracksAreKeptAsTheyAreUpToTheTable) {
  ScopedRecordingSink sink;
  CMidiFile1 song(96, 4096);
  auto first = std::make_unique<CMidiTrack>(TrackForm::Note, 1024);
  first->AddNote(3, 0, 60, 100, 96);
  first->AddEndOfTrack(0);
  const CMidiTrack* kept = first.get();
  EXPECT_EQ(song.AdoptTrack(std::move(first)), 0);
  EXPECT_EQ(song.Track(0), kept);  // the same track, not a copy
  EXPECT_EQ(song.Track(0)->Capacity(), 1024);
  EXPECT_EQ(song.AdoptTrack(nullptr), -1);
  for (int t = 1; t < kMaxTracks; ++t) {
    EXPECT_EQ(song.AdoptTrack(std::make_unique<CMidiTrack>(TrackForm::Note, 64)), t);
  }
  EXPECT_TRUE(sink->Texts().empty());
  EXPECT_EQ(song.AdoptTrack(std::make_unique<CMidiTrack>(TrackForm::Note, 64)), -1);
  EXPECT_EQ(song.TrackCount(), kMaxTracks);
  EXPECT_EQ(sink->Texts(), Texts{"M1DT03000001 トラック数のエラーです。"});
}

TEST(MidiFile0, BarTicksAndSkipToFirstBar) {
  CMidiTrack t(TrackForm::Note);
  t.AddTimeSignature(3, 2);
  CMidiFile0 threeFour(t, 96);
  EXPECT_EQ(threeFour.BarTicks(), 288);
  CMidiTrack six(TrackForm::Note);
  six.AddTimeSignature(6, 3);
  EXPECT_EQ(CMidiFile0(six, 96).BarTicks(), 288);
  CMidiTrack none(TrackForm::Note);
  none.AddControlChange(0, 7, 100);
  none.AddNote(0, 700, 60, 100, 10);
  none.AddEndOfTrack(10);
  CMidiFile0 song(none, 96);
  EXPECT_EQ(song.BarTicks(), 384);
  EXPECT_EQ(song.SkipToFirstBar(), 384);
  EXPECT_EQ(Describe(*song.Track()),
            (Texts{"d0 cc 0/7=100", "d316 note 0/60/100 len 10", "d10 meta 2F FF 2F 00"}));
}

TEST(MidiFile0, ChangeResolutionScalesTheTrackAndTheDivision) {
  CMidiTrack t(TrackForm::Note);
  t.AddNote(0, 480, 60, 100, 240);
  t.AddEndOfTrack(240);
  CMidiFile0 song(t, 480);
  song.ChangeResolution(96);
  EXPECT_EQ(song.Division(), 96);
  EXPECT_EQ(Describe(*song.Track()), (Texts{"d96 note 0/60/100 len 48", "d48 meta 2F FF 2F 00"}));
  CMidiFile0 copy(song);
  EXPECT_EQ(Describe(*copy.Track()), Describe(*song.Track()));
}

// Malformed files: each is reported with the designed messages, loading ends, and what
// could be read is kept. Read through both classes.
struct BadFile {
  const char* name;
  Bytes bytes;
  Texts format1Texts;  // through CMidiFile1 (path)
  int format1Tracks;
  Texts format0Texts;  // through CMidiFile0 (path)
};

std::vector<BadFile> BadFiles() {
  const std::string notMidi1 = "M1DT03000004 Midiファイルではないか、ファイルにマックバイナリがついています。";
  const std::string notMidi0 = "M0DT04000004 MIDIファイルではないか、ファイルにマックバイナリがついています。";
  const std::string truncated = "M1DT0300001C " + kM1dtGeneral;
  const std::string unknownChunk = "MDTK0D000007 MIDIファイルではないか、マックバイナリがついているファイルです。";
  Bytes longChunk = kChannel0;
  longChunk[7] += 50;  // length past the end of the file
  return {
      {"text file", Bytes{'h', 'e', 'l', 'l', 'o'}, {notMidi1}, 0, {notMidi0}},
      {"header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, {notMidi1}, 0, {notMidi0}},
      {"format 2", Smf(2, 1, 96, {kChannel0}),
       {"M1DT03000002 フォーマット１ではありません。"}, 0,
       {"M0DT04000001 フォーマット0のファイルではありません。"}},
      {"format 0 with two tracks", Smf(0, 2, 96, {kChannel0, kChannel1}),
       {"M1DT03000002 フォーマット１ではありません。"}, 0,
       {"M0DT04000003 トラック数に誤りがあります。"}},
      {"chunk length past the end", Smf(1, 1, 96, {longChunk}), {truncated}, 1, {truncated}},
      {"fewer chunks than counted", Smf(1, 3, 96, {kChannel0}), {truncated}, 1, {truncated}},
      {"absurd track count", Smf(1, 0xFFFF, 96, {kChannel0}),
       {"M1DT03000001 トラック数のエラーです。", truncated}, 1, {truncated}},
      {"unknown chunk between tracks",
       Smf(1, 2, 96, {kChannel0, Bytes{'X', 'X', 'X', 'X', 0, 0, 0, 3, 1, 2, 3}, kChannel1}), {unknownChunk}, 2,
       {unknownChunk}},
      {"delta that never ends", Smf(1, 1, 96, {TrackChunk({0x00, 0x90, 60, 100, 0xFF, 0xFF, 0xFF, 0xFF})}),
       {kMdtkInternal}, 1, {kMdtkInternal}},
      {"quantity running to the end", Smf(1, 1, 96, {TrackChunk({0x00, 0x90, 60, 100, 0x81})}),
       {kMdtkInternal}, 1, {kMdtkInternal}},
      {"meta length past the chunk", Smf(1, 1, 96, {TrackChunk({0x00, 0xFF, 0x01, 0x7F, 'a'})}),
       {kMdtkInternal}, 1, {kMdtkInternal}},
      {"sysex without F7", Smf(1, 1, 96, {TrackChunk({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01})}),
       {kMdtkInternal}, 1, {kMdtkInternal}},
      {"data byte without status", Smf(1, 1, 96, {TrackChunk({0x00, 0x3C, 0x40})}),
       {"MDTK0D000002 未定義のMIDIイベントが含まれていました。"}, 1,
       {"MDTK0D000002 未定義のMIDIイベントが含まれていました。"}},
      {"note message cut short", Smf(0, 1, 96, {TrackChunk({0x00, 0x90, 60})}),
       {kMdtkInternal}, 17, {kMdtkInternal}},
  };
}

TEST(MidiFileBadInput, EveryMalformedFileIsReportedAndLoadingEnds) {
  test::TempFolder files;
  for (const BadFile& bad : BadFiles()) {
    const std::string path = files.Write("bad.mid", bad.bytes);
    {
      ScopedRecordingSink sink;
      CMidiFile1 song(path, kFileCapacity);
      EXPECT_EQ(sink->Texts(), bad.format1Texts) << bad.name;
      EXPECT_EQ(song.TrackCount(), bad.format1Tracks) << bad.name;
      EXPECT_EQ(song.State(), FileState::Note) << bad.name;
      for (int i = 0; i < song.TrackCount(); ++i) {
        const CMidiEvent* last = song.Track(i)->LastEvent();
        ASSERT_NE(last, nullptr) << bad.name;
        EXPECT_TRUE(last->IsEndOfTrack()) << bad.name << ": each track can be written";
      }
    }
    {
      ScopedRecordingSink sink;
      CMidiFile0 song(path, kFileCapacity);
      EXPECT_EQ(sink->Texts(), bad.format0Texts) << bad.name;
      ASSERT_NE(song.Track(), nullptr) << bad.name;
      EXPECT_EQ(song.State(), FileState::Note) << bad.name;
    }
  }
}

TEST(MidiFileBadInput, AFileLargerThanTheCapacityIsRefused) {
  ScopedRecordingSink sink;
  test::TempFolder files;
  const std::string path = files.Write("big.mid", Smf(1, 3, 96, {kConductor, kChannel0, kChannel1}));
  CMidiFile1 song(path, 64);
  EXPECT_EQ(sink->Texts(), Texts{"M1DT03000019 データが大きすぎます。"});
  EXPECT_EQ(song.TrackCount(), 0);
  sink->Clear();
  const Bytes bytes = test::ReadBytes(path);
  CMidiFile1 fromBytes(bytes.data(), static_cast<int>(bytes.size()), false, 64);
  EXPECT_EQ(sink->Texts(), Texts{"M1DT03000019 データが大きすぎます。"});
  EXPECT_EQ(fromBytes.TrackCount(), 0);
}

// Reading the tracks straight into the note form must leave exactly what the parse, the
// End of Track added to a track without one and the note-form conversion leave, messages
// included; the last file's tracks are too long for their tables and take the usual way.
TEST(MidiFile1, ReadingStraightIntoTheNoteFormMatchesParseThenConversion) {
  const Bytes kHugeDelta = {0xFF, 0xFF, 0xFF, 0x7F};  // 0x0FFFFFFF ticks
  Bytes farApart = {0x00, 0x90, 60, 100};
  for (int i = 0; i < 9; ++i) {  // the ticks left with the note offs pass the 32-bit range
    farApart.insert(farApart.end(), kHugeDelta.begin(), kHugeDelta.end());
    farApart.insert(farApart.end(), {0x80, 60, 0});
  }
  farApart.insert(farApart.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes tooLong;
  for (int i = 0; i < 60; ++i) tooLong.insert(tooLong.end(), {0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0});
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    int capacity = kFileCapacity;
  };
  const Case cases[] = {
      {"overlapping notes of one key close first in, first out",
       {TrackChunk({0x00, 0x90, 60, 100, 0x10, 0x90, 60, 90, 0x08, 0x80, 60, 0, 0x20, 0x80, 60, 0,
                    0x00, 0xFF, 0x2F, 0x00})}},
      {"running status, velocity 0 as note off, other messages between",
       {TrackChunk({0x00, 0x91, 64, 80, 0x05, 64, 0, 0x00, 0xB1, 7, 100, 0x03, 0xC1, 5, 0x00, 0x91,
                    65, 70, 0x10, 65, 0, 0x02, 0xE1, 0, 64, 0x00, 0xA1, 65, 3, 0x00, 0xFF, 0x2F,
                    0x00}),
        TrackChunk({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xFF, 0x05, 0x02, 'l',
                    'a', 0x00, 0x92, 70, 60, 0x60, 0x82, 70, 0, 0x00, 0xFF, 0x2F, 0x00})}},
      {"notes never closed or closed at once, trailing offs, no End of Track",
       {TrackChunk({0x00, 0x90, 60, 100, 0x00, 0x90, 62, 100, 0x00, 0x80, 62, 0, 0x30, 0x90, 64,
                    50, 0x10, 0x80, 64, 0, 0x05, 0x80, 70, 0, 0x07, 0x80, 60, 0})}},
      {"events after the End of Track and a note number out of range",
       {TrackChunk({0x00, 0x90, 0xC8, 0x40, 0x10, 0x80, 0xC8, 0x00, 0x00, 0xFF, 0x2F, 0x00, 0x04,
                    0x90, 61, 1, 0x04, 0x80, 61, 0})}},
      {"a fault stops the read: data without a status, a message cut short",
       {TrackChunk({0x00, 0x3C, 0x40}), TrackChunk({0x00, 0x90, 60, 100, 0x10, 0x90, 60})}},
      {"ticks past the 32-bit range", {TrackChunk(farApart)}},
      {"a meta that the decoding drops",
       {TrackChunk({0x00, 0x90, 60, 100, 0x03, 0xFF, 0x24, 0x00, 0x05, 0x80, 60, 0, 0x00, 0xFF,
                    0x2F, 0x00})}},
      {"tracks too long for their tables", {TrackChunk(tooLong), TrackChunk(tooLong)}, 1200},
  };
  auto read = [](const Case& c, bool straight, Texts& messages) {
    ScopedRecordingSink sink;
    Bytes image = Smf(1, static_cast<int>(c.chunks.size()), 96, {});
    for (const Bytes& chunk : c.chunks) image.insert(image.end(), chunk.begin(), chunk.end());
    auto song = std::make_unique<CMidiFile1>(96, c.capacity);
    EXPECT_LE(image.size(), size_t(c.capacity));
    std::copy(image.begin(), image.end(), song->Bytes());
    song->used = static_cast<int>(image.size());
    song->state = FileState::Image;
    EXPECT_TRUE(song->ReadHeader(false));
    if (straight) {
      song->ParseTracksToNoteForm();
    } else {
      song->ParseTracks();
      song->ToNoteForm();
    }
    EXPECT_EQ(song->State(), FileState::Note);
    Texts events;
    for (int t = 0; t < song->TrackCount(); ++t) {
      const CMidiTrack& track = *song->Track(t);
      EXPECT_EQ(track.Form(), TrackForm::Note);
      for (int i = 0; i < track.EventCount(); ++i) {
        const CMidiEvent& e = track.Event(i);
        events.push_back(std::to_string(t) + ": " + Describe(e) + " [" +
                         test::Hex(e.Payload()) + "]");
      }
    }
    messages = sink->Texts();
    return events;
  };
  for (const Case& c : cases) {
    Texts classicMessages, straightMessages;
    const Texts classic = read(c, false, classicMessages);
    EXPECT_EQ(read(c, true, straightMessages), classic) << c.name;
    EXPECT_EQ(straightMessages, classicMessages) << c.name;
    EXPECT_FALSE(classic.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vmp
