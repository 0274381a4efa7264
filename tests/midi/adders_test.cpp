#include <gtest/gtest.h>

#include "midi/midi_track.h"
#include "platform/message_sink.h"
#include "tests/midi/track_fixtures.h"

namespace vmp {
namespace {

using test::Bytes;
using test::Describe;
using test::EndOfTrack;
using test::MetaEvent;
using test::NoteEvent;
using test::Texts;
using test::WrittenBody;

const std::string kInternal = "MDTK0D000001 Midiのトラックデータで内部エラーが発生しました。";
const std::string kMetaTooLong = "MDTK0D000028 データ追加に異常が発生しました。";

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(TrackAdders, EachAdderWritesItsDesignedBytes) {
  ScopedRecordingSink sink;
  CMidiTrack track(TrackForm::Raw);
  track.AddGmSystemOn();
  track.AddGsReset();
  track.AddXgSystemOn();
  track.AddTempo(500000);
  track.AddTimeSignature(3, 2);
  track.AddKeySignature(3, 3, 0);
  track.AddKeySignature(0, 9, 1);
  track.AddProgramChange(2, 5);
  track.AddControlChange(2, 7, 100);
  track.AddBankProgram(3, 1, 2, 48);
  track.AddBankMsbProgram(4, 8, 0);
  track.AddMarker(10, "Intro");
  track.AddXgDisplayText(0, "Hi");
  track.AddXgDisplayText(0, "");
  track.AddGsDisplayText(0, "Hi");
  track.AddEndOfTrack(0);
  track.AddEndOfTrack(5);  // already ended: nothing
  EXPECT_EQ(track.Event(0).subtype, sysex::kGmSystemOn);
  EXPECT_EQ(track.Event(4).value, 772);
  EXPECT_EQ(WrittenBody(track),
            Concat({
                {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                {0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
                {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x12, 0x08},
                {0x03, 0xFF, 0x59, 0x02, 0xFD, 0x00},  // E-flat major: three flats
                {0x00, 0xFF, 0x59, 0x02, 0x03, 0x01},
                {0x00, 0xC2, 0x05},
                {0x00, 0xB2, 0x07, 0x64},
                {0x00, 0xB3, 0x00, 0x01, 0x00, 0xB3, 0x20, 0x02, 0x00, 0xC3, 0x30},
                {0x00, 0xB4, 0x00, 0x08, 0x00, 0xC4, 0x00},
                {0x0A, 0xFF, 0x06, 0x05, 'I', 'n', 't', 'r', 'o'},
                {0x00, 0xF0, 0x09, 0x43, 0x10, 0x4C, 0x06, 0x00, 0x00, 'H', 'i', 0xF7},
                {0x00, 0xF0, 0x07, 0x43, 0x10, 0x4C, 0x06, 0x00, 0x00, 0xF7},
                {0x00, 0xF0, 0x0B, 0x41, 0x10, 0x45, 0x12, 0x10, 0x00, 0x00, 'H', 'i', 0x3F, 0xF7},
                {0x00, 0xFF, 0x2F, 0x00},
            }));
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(TrackAdders, KeySignaturesFollowTheCircleOfFifths) {
  const int sharps[12] = {0, 7, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
  for (int key = 0; key < 12; ++key) {
    CMidiTrack track(TrackForm::Raw);
    track.AddKeySignature(0, key, 0);
    EXPECT_EQ(static_cast<int8_t>(track.Event(0).GetByte(0)), sharps[key]) << key;
  }
}

TEST(TrackAdders, ReportedRequestsAndTheirOutcome) {
  ScopedRecordingSink sink;
  CMidiTrack track(TrackForm::Raw);
  track.AddTempoChecked(0);
  EXPECT_EQ(track.Event(0).value, 500000);
  track.AddMeta(0, meta::kText, std::string(127, 'a'));
  track.AddMeta(0, meta::kText, std::string(128, 'a'));  // still added
  track.AddXgDisplayText(0, std::string(33, 'x'));
  track.AddGsDisplayText(0, std::string(40, 'x'));
  track.AddKeySignature(0, 12, 0);  // not a key: nothing added
  track.AddTimeSignature(0, 2);     // no beats: 4/4
  track.AddMasterVolume(128, 0);    // inserted first, still added
  EXPECT_EQ(sink->Texts(),
            (Texts{"MDTK0D000015 Midiのトラックデータでテンポデータの異常が検出されました。",
                   kMetaTooLong, kMetaTooLong, kMetaTooLong, "MDTK0D000024 値の異常が発生しました。",
                   "MDTK0D000027 拍子に異常が発生しました。", kInternal}));
  EXPECT_EQ(track.EventCount(), 7);
  EXPECT_EQ(test::Describe(track.Event(0)), "d0 sysex F0 07 7F 7F 04 01 00 7F F7");
  EXPECT_EQ(track.Event(0).value, 128);
  EXPECT_EQ(track.Event(3).length, 128);
  EXPECT_EQ(track.Event(6).value, 1028);

  // A display text too long for a one-byte count gets a two-byte count, so the message
  // still reads back whole.
  CMidiTrack longText(TrackForm::Raw);
  longText.AddXgDisplayText(0, std::string(130, 'y'));
  EXPECT_EQ(longText.Event(0).GetByte(1), 0x81);
  EXPECT_EQ(longText.Event(0).GetByte(2), 0x09);
  longText.AddEndOfTrack(0);
  longText.BuildChunk();
  CMidiTrack reread(longText.UsedBytes(), 0, 0);
  EXPECT_EQ(reread.EventCount(), 2);
  EXPECT_EQ(reread.Event(0).length, 140);
}

TEST(TrackAdders, NotesAreNoteFormEventsUntilTheTableIsNearlyFull) {
  CMidiTrack track(TrackForm::Note, 2 * kTrackCapacity);
  EXPECT_EQ(track.AddNote(9, 12, 36, 100, 24), 0);
  EXPECT_EQ(Describe(track), Texts{"d12 note 9/36/100 len 24"});
  EXPECT_EQ(track.Event(0).GetByte(0), 0x10);
  while (track.EventCount() <= kMaxNoteEvents) track.AddNote(0, 0, 60, 100, 1);
  EXPECT_EQ(track.AddNote(0, 0, 60, 100, 1), -1);
  EXPECT_EQ(track.EventCount(), kMaxNoteEvents + 1);
}

TEST(TrackAdders, EndOfTrackIsKeptSingleAndLast) {
  CMidiTrack track(TrackForm::Raw);
  track.Append(EndOfTrack(5));
  track.AddControlChange(0, 7, 1);
  track.Event(1).delta = 10;
  track.Append(EndOfTrack(3));
  track.AddControlChange(0, 7, 2);
  track.Event(3).delta = 2;
  track.EnsureSingleEndOfTrack();
  EXPECT_EQ(Describe(track), (Texts{"d15 cc 0/7=1", "d5 cc 0/7=2", "d0 meta 2F FF 2F 00"}));

  CMidiTrack twoAtEnd(TrackForm::Raw);
  twoAtEnd.AddControlChange(0, 7, 1);
  twoAtEnd.Append(EndOfTrack(4));
  twoAtEnd.Append(EndOfTrack(6));
  twoAtEnd.EnsureSingleEndOfTrack();
  EXPECT_EQ(Describe(twoAtEnd), (Texts{"d0 cc 0/7=1", "d10 meta 2F "}));
}

TEST(TrackAdders, MetaTextAtStartGoesAfterTheEventsOfTickZero) {
  CMidiTrack track(TrackForm::Raw);
  track.AddTempo(500000);
  track.AddControlChange(0, 7, 1);
  track.AddControlChange(0, 10, 64);
  track.Event(2).delta = 10;
  track.AddEndOfTrack(0);
  track.InsertMetaTextAtStart(meta::kTrackName, "Song");
  track.InsertMetaTextAtStart(meta::kCopyright, "");
  EXPECT_EQ(Describe(track), (Texts{"d0 meta 51 =500000", "d0 cc 0/7=1", "d0 meta 03 53 6F 6E 67",
                                    "d0 meta 02 00", "d10 cc 0/10=64", "d0 meta 2F FF 2F 00"}));
}

TEST(TrackRemovals, RemoveEventsAndPassTheirTicksOn) {
  CMidiTrack track(TrackForm::Raw);
  track.AddControlChange(0, 7, 1);
  track.AddControlChange(1, 7, 2);
  CMidiEvent bend(5);
  bend.kind = EventKind::PitchBend;
  bend.channel = 3;
  track.Append(bend);
  CMidiEvent stray = bend;  // a bend without a channel is not one of 0..15
  stray.channel = kNoChannel;
  track.Append(stray);
  track.AddGmSystemOn();
  track.Event(4).delta = 7;
  track.Append(MetaEvent(1, meta::kText, "a"));
  track.Append(MetaEvent(1, meta::kText, "b"));
  track.Append(MetaEvent(1, meta::kText, "c"));
  track.AddEndOfTrack(1);

  EXPECT_TRUE(track.RemoveController(7));
  EXPECT_TRUE(track.RemoveController(7));
  EXPECT_FALSE(track.RemoveController(7));
  EXPECT_TRUE(track.RemovePitchBends());
  EXPECT_FALSE(track.RemovePitchBends());
  EXPECT_FALSE(track.RemoveSysExKind(sysex::kMasterVolume));
  EXPECT_TRUE(track.RemoveSysExKind(sysex::kGmSystemOn));
  EXPECT_TRUE(track.RemoveMeta(meta::kText, false));
  EXPECT_EQ(Describe(track), (Texts{"d10 bend 255/0", "d9 meta 01 62", "d1 meta 01 63",
                                    "d1 meta 2F FF 2F 00"}));
  EXPECT_TRUE(track.RemoveMeta(meta::kText, true));
  EXPECT_FALSE(track.RemoveMeta(meta::kText, true));
  EXPECT_EQ(Describe(track).back(), "d11 meta 2F FF 2F 00");
}

// ---- Queries ----

TEST(TrackQueries, TempoTimeSignatureAndTexts) {
  CMidiTrack track(TrackForm::Raw);
  int out = -7;
  EXPECT_FALSE(track.FirstTempo(out));
  EXPECT_FALSE(track.FirstTimeSignature(out));
  EXPECT_EQ(out, -7);
  EXPECT_EQ(track.TempoAt(0), 600000);
  std::string text = "stale";
  EXPECT_FALSE(track.MetaText(meta::kTrackName, text));
  EXPECT_EQ(text, "");

  track.AddTempo(500000);
  track.AddTimeSignature(6, 3);
  track.Append(MetaEvent(0, meta::kTrackName, "First"));
  track.Append(MetaEvent(0, meta::kTrackName, "Second"));
  track.AddTempo(400000);
  track.Event(4).delta = 96;
  track.AddEndOfTrack(96);
  EXPECT_TRUE(track.FirstTempo(out));
  EXPECT_EQ(out, 500000);
  EXPECT_EQ(track.TempoAt(95), 500000);
  EXPECT_EQ(track.TempoAt(96), 400000);
  EXPECT_EQ(track.TempoAt(1000), 400000);
  EXPECT_TRUE(track.FirstTimeSignature(out));
  EXPECT_EQ(out, 1544);
  EXPECT_TRUE(track.MetaText(meta::kTrackName, text));
  EXPECT_EQ(text, "First");
  EXPECT_EQ(track.TotalTicks(), 192);
}

TEST(TrackQueries, ProgramsAndChannels) {
  CMidiTrack track(TrackForm::Raw);
  EXPECT_EQ(track.FirstChannel(), 255);
  track.AddTempo(500000);
  CMidiEvent rhythm;
  rhythm.kind = EventKind::SysEx;
  rhythm.SetData(Bytes{0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x19, 0x15, 0x01, 0x11, 0xF7});
  rhythm.Classify();  // channel 8
  track.Append(rhythm);
  track.AddProgramChange(1, 20);
  track.AddProgramChange(1, 99);
  const Bytes xg = {0xF0, 0x08, 0x43, 0x10, 0x4C, 0x08, 0x02, 0x03, 0x30, 0xF7};
  CMidiEvent part;
  part.kind = EventKind::SysEx;
  part.SetData(xg);
  track.Append(part);
  part.SetByte(8, 0x05);
  track.Append(part);

  EXPECT_EQ(track.FirstChannel(), 1);
  EXPECT_EQ(track.ProgramOf(1), 99);
  EXPECT_EQ(track.ProgramOf(2), -1);
  EXPECT_EQ(track.XgPartProgram(2), 5);
  EXPECT_EQ(track.XgPartProgram(1), -1);
  EXPECT_EQ(track.ProgramForChannel(2), 5);
  EXPECT_EQ(track.ProgramForChannel(3), -1);
  struct Case {
    int program;
    bool nonPiano;
  } cases[] = {{15, false}, {16, true}, {99, false}, {100, true}, {0, false}};
  for (const Case& c : cases) {
    CMidiTrack t(TrackForm::Raw);
    t.AddProgramChange(0, c.program);
    EXPECT_EQ(t.IsNonPianoProgram(0), c.nonPiano) << c.program;
  }
  EXPECT_FALSE(CMidiTrack(TrackForm::Raw).IsNonPianoProgram(0));
}

TEST(TrackQueries, MasterVolumeWarnsOnceAboutSeveral) {
  ScopedRecordingSink sink;
  ClearMdtkOnceFlags();
  CMidiTrack track(TrackForm::Raw);
  EXPECT_EQ(track.MasterVolume(), -1);
  track.AddMasterVolume(100, 0);
  EXPECT_EQ(track.MasterVolume(), 100);
  track.AddMasterVolume(90, 1);
  EXPECT_EQ(track.MasterVolume(), 90);
  EXPECT_EQ(track.MasterVolume(), 90);
  EXPECT_EQ(sink->Texts(), Texts{"MDTK0D000011 複数のマスターボリュームが設定されています。"});
}

TEST(TrackQueries, NotePositions) {
  CMidiTrack notes(TrackForm::Note);
  notes.AddTempo(500000);
  notes.AddNote(0, 10, 60, 100, 500);
  notes.AddNote(0, 20, 62, 100, 10);
  notes.AddNote(0, 30, 64, 100, 10);
  notes.AddEndOfTrack(5);
  EXPECT_EQ(notes.FirstNoteIndex(), 1);
  EXPECT_EQ(notes.DeltaToNextNote(0), 10);
  EXPECT_EQ(notes.DeltaToNextNote(1), 20);
  EXPECT_EQ(notes.DeltaToNextNote(3), -1);
  EXPECT_EQ(notes.CountNotes(10, 60), 2);
  EXPECT_EQ(notes.CountNotes(0, 10), 0);
  EXPECT_EQ(notes.TotalTicks(), 510);  // the first note outlasts the track

  CMidiTrack raw(TrackForm::Raw);
  raw.Append(NoteEvent(EventKind::NoteOn, 4, 0, 60));
  raw.Append(NoteEvent(EventKind::NoteOff, 6, 0, 60));
  raw.Append(NoteEvent(EventKind::NoteOn, 8, 0, 62));
  EXPECT_EQ(raw.FirstNoteIndex(), 3);
  EXPECT_EQ(raw.DeltaToNextNote(0), 14);
  EXPECT_EQ(raw.DeltaToNextNote(-1), 4);

  ScopedRecordingSink sink;
  CMidiTrack chunk(TrackForm::Chunk);
  EXPECT_EQ(chunk.DeltaToNextNote(0), 0);
  EXPECT_EQ(sink->Texts(), Texts{kInternal});
}

TEST(TrackQueries, VolumeAfterResetIsCheckedAndInsertedAfterTheLastReset) {
  const std::string fullVolume = "d0 sysex F0 07 7F 7F 04 01 00 7F F7";
  {
    CMidiTrack track(TrackForm::Note);
    track.AddGmSystemOn();
    track.AddProgramChange(0, 1);
    track.AddNote(0, 0, 60, 100, 10);
    track.AddNote(0, 10, 62, 100, 10);
    EXPECT_FALSE(track.CheckVolumeAfterReset(false));
    EXPECT_EQ(track.EventCount(), 4);
    EXPECT_FALSE(track.CheckVolumeAfterReset(true));
    EXPECT_EQ(Describe(track)[1], fullVolume);
    EXPECT_EQ(track.EventCount(), 5);
    EXPECT_TRUE(track.CheckVolumeAfterReset(false));
  }
  {  // No reset at all: the volume goes first.
    CMidiTrack track(TrackForm::Note);
    track.AddNote(0, 0, 60, 100, 10);
    EXPECT_FALSE(track.CheckVolumeAfterReset(true));
    EXPECT_EQ(Describe(track)[0], fullVolume);
  }
  {  // A reset after the volume clears it; the GS reset with device 10h is not one here.
    CMidiTrack cleared(TrackForm::Note);
    cleared.AddMasterVolume(127, 0);
    cleared.AddGmSystemOn();
    cleared.AddNote(0, 0, 60, 100, 10);
    EXPECT_FALSE(cleared.CheckVolumeAfterReset(false));
    CMidiTrack gs(TrackForm::Note);
    gs.AddMasterVolume(127, 0);
    gs.AddGsReset();
    gs.AddNote(0, 0, 60, 100, 10);
    EXPECT_TRUE(gs.CheckVolumeAfterReset(false));
  }
}

}  // namespace
}  // namespace vmp
