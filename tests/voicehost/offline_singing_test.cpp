// Singing into memory: the voice events of a sequence at their sample frames, the releases
// before rests, and the block-by-block hand-over to the recording test plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "midi/midi_track.h"
#include "platform/message_sink.h"
#include "tests/voicehost/plugin_log.h"
#include "voice/offline_singing.h"

namespace vmp {
namespace {

// A merged sequence track: 120 BPM, from tick 960 240 BPM; the singing channel's events and
// another channel's among them.
std::unique_ptr<CMidiTrack> SequenceTrack() {
  auto track = std::make_unique<CMidiTrack>(TrackForm::Raw);
  auto add = [&](int delta, auto set) {
    CMidiEvent e(delta);
    set(e);
    track->Append(std::move(e));
  };
  add(0, [](CMidiEvent& e) { e.SetTempo(500000); });
  add(0, [](CMidiEvent& e) { e.SetControlChange(0, 99, 80); });
  add(480, [](CMidiEvent& e) { e.SetControlChange(0, 6, 200); });  // sent as 0
  add(0, [](CMidiEvent& e) { e.SetControlChange(1, 7, 100); });   // another channel
  add(0, [](CMidiEvent& e) {
    e.kind = EventKind::NoteOn;
    e.channel = 0;
  });
  add(480, [](CMidiEvent& e) { e.SetTempo(250000); });
  add(480, [](CMidiEvent& e) { e.SetControlChange(0, 98, 127); });
  return track;
}

TEST(OfflineSinging, EachSingingControlChangeLandsOnTheFrameOfItsTickThroughTheTempoMap) {
  const auto track = SequenceTrack();
  const CTempoClock clock(*track, 480);
  EXPECT_EQ(clock.FrameAt(0), 0);
  EXPECT_EQ(clock.FrameAt(480), 22050);
  EXPECT_EQ(clock.FrameAt(960), 44100);
  EXPECT_EQ(clock.FrameAt(1440), 55125);  // a quarter note at 240 BPM after the change
  const std::vector<VoiceEventAt> events = SequenceVoiceEvents(*track, clock, 0);
  ASSERT_EQ(events.size(), 3u);
  const VoiceEventAt expected[] = {{0, 0xB0, 99, 80}, {22050, 0xB0, 6, 0}, {55125, 0xB0, 98, 127}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].frame, expected[i].frame) << i;
    EXPECT_EQ(events[i].status, expected[i].status) << i;
    EXPECT_EQ(events[i].data1, expected[i].data1) << i;
    EXPECT_EQ(events[i].data2, expected[i].data2) << i;
  }
}

TEST(OfflineSinging, TheVoiceIsReleasedWhereANoteEndsBeforeARestAndAfterTheLastNote) {
  CMidiTrack tempo(TrackForm::Raw);
  const CTempoClock clock(tempo, 480);  // 500000 µs per quarter note: 45.9375 frames a tick
  auto note = [](int tick, int length, int pitch) {
    SungNote n;
    n.tick = tick, n.length = length, n.note = pitch;
    return n;
  };
  // Legato (a 1-tick and a 119-tick gap), a 120-tick rest, legato again, the end entry.
  const std::vector<SungNote> notes = {note(0, 239, 60), note(240, 120, 62), note(479, 1, 64),
                                       note(600, 100, 65), note(820, 300, 67), note(1200, 0, -1)};
  std::vector<VoiceEventAt> events = {{0, 0xB0, 99, 80}, {clock.FrameAt(820), 0xB0, 98, 127}};
  AddRestReleases(notes, clock, 0, events);
  std::vector<int64_t> releases;
  for (const VoiceEventAt& e : events) {
    if (e.data1 == 123) releases.push_back(e.frame);
  }
  EXPECT_EQ(releases, (std::vector<int64_t>{clock.FrameAt(480), clock.FrameAt(700), clock.FrameAt(1120)}));
  for (size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].frame, events[i].frame);

  // The same releases in a played track: after the events of their tick, the one past the
  // End of Track (1120) at its tick just before it, every other event at its own tick.
  CMidiTrack track(TrackForm::Raw);
  const int sequence[][2] = {{0, 99}, {480, 98}, {480, 6}, {700, 98}, {900, 99}};
  int64_t at = 0;
  for (const auto& [tick, controller] : sequence) {
    CMidiEvent e(static_cast<int32_t>(tick - at));
    e.SetControlChange(0, controller, 0);
    track.Append(std::move(e));
    at = tick;
  }
  track.AddEndOfTrack(1000 - 900);
  ASSERT_TRUE(AddRestReleases(notes, 0, track));
  std::vector<std::pair<int64_t, int>> placed;  // (tick, controller; -1 End of Track)
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    placed.emplace_back(track.TimeOf(i), e.IsEndOfTrack() ? -1 : e.subtype);
    if (e.subtype == 123) {
      EXPECT_EQ(e.kind, EventKind::ControlChange);
    }
  }
  const std::vector<std::pair<int64_t, int>> expected = {{0, 99},  {480, 98}, {480, 6},  {480, 123}, {700, 98},
                                                         {700, 123}, {900, 99}, {1000, 123}, {1000, -1}};
  EXPECT_EQ(placed, expected);

  // A track without room for them all stays as it was.
  CMidiTrack full(TrackForm::Raw, 3 * 3);
  full.AddControlChange(0, 99, 80);
  full.AddEndOfTrack(2000);
  ASSERT_EQ(full.EventCapacity() - full.EventCount(), 1);
  EXPECT_FALSE(AddRestReleases(notes, 0, full));
  EXPECT_EQ(full.EventCount(), 2);
  EXPECT_EQ(full.TimeOf(1), 2000);
}

// The singing run's player gets a note of the singing channel at the first sung note, ahead
// of that tick's events, so that the sequencer's lead-in ends there.
TEST(OfflineSinging, TheFirstSungNoteIsMarkedForTheSequencer) {
  CMidiTrack track(TrackForm::Note);
  track.AddControlChange(0, 99, 96);  // the voice set-up at 0
  CMidiEvent cc(480);
  cc.SetControlChange(0, 99, 80);  // the first note's sequence at 480
  track.Append(std::move(cc));
  track.AddNote(1, 55, 60, 100, 240);  // the accompaniment, the singing delay later
  track.AddEndOfTrack(0);
  auto note = [](int tick, int pitch) {
    SungNote n;
    n.tick = tick, n.note = pitch, n.length = 200;
    return n;
  };
  ASSERT_TRUE(MarkFirstSungNote({note(480, 64), note(960, 65), note(1200, -1)}, 0, track));
  ASSERT_EQ(track.EventCount(), 5);
  EXPECT_EQ(track.TimeOf(1), 480);
  EXPECT_EQ(track.Event(1).kind, EventKind::NoteWithDuration);
  EXPECT_EQ(track.Event(1).channel, 0);
  EXPECT_EQ(track.Event(1).data1, 64);
  EXPECT_EQ(track.TimeOf(2), 480);  // the note's sequence keeps its tick, after the mark
  EXPECT_EQ(track.Event(2).subtype, 99);
  EXPECT_EQ(track.TimeOf(3), 535);
  // Nothing to mark without a sung note.
  EXPECT_FALSE(MarkFirstSungNote({note(1200, -1)}, 0, track));
  EXPECT_EQ(track.EventCount(), 5);
}

TEST(OfflineSinging, EventsReachThePluginInTheBlockOfTheirFrameAtTheirOffset) {
  ScopedRecordingSink sink;
  for (const int latency : {0, 300}) {
    test::PluginLog log;
    test::ScopedEnv delay("VMP_TEST_PLUGIN_DELAY", std::to_string(latency));
    {
      COfflineSinger singer;
      ASSERT_TRUE(singer.Load(TEST_PLUGIN_PATH, 0));
      ASSERT_NE(singer.Plugin(), nullptr);
      singer.Plugin()->SetParameter(0, 0.25f / 4.0f + 0.5f);  // level 0.25
      EXPECT_EQ(singer.LatencyFrames(), latency);
      const std::vector<VoiceEventAt> events = {
          {-5, 0xB0, 1, 1}, {511, 0xB0, 2, 2}, {512, 0xB0, 3, 3}, {5000, 0xB0, 4, 4}, {8000, 0xB0, 5, 5}};
      const std::vector<float> out = singer.Render(events, 8000);
      EXPECT_FALSE(singer.Failed());
      ASSERT_EQ(out.size(), 8000u);
      EXPECT_EQ(out.front(), 0.25f);
      EXPECT_EQ(out.back(), 0.25f);
    }
    // Whole blocks of 512, the declared latency rendered on top of the frames asked for.
    const auto blocks = log.Processes();
    EXPECT_EQ(blocks.size(), latency == 0 ? 16u : 17u);
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].frames, 512);
      EXPECT_EQ(blocks[i].samplePos, 512.0 * double(i));
    }
    const struct {
      int block, delta, data1;
    } expected[] = {{0, 0, 1}, {0, 511, 2}, {1, 0, 3}, {9, 392, 4}};
    const auto events = log.Events();
    ASSERT_EQ(events.size(), 4u) << "an event at or past the end is not sent";
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(events[size_t(i)].block, expected[i].block) << i;
      EXPECT_EQ(events[size_t(i)].delta, expected[i].delta) << i;
      EXPECT_EQ(events[size_t(i)].data1, expected[i].data1) << i;
    }
    // Switched on before the first block, off after the last, then closed.
    EXPECT_EQ(log.Calls(), (std::vector<std::string>{"open", "rate 44100", "block 512", "mains 1", "start", "program 0",
                                                      "param 0 0.562", "stop", "mains 0", "close"}));
  }
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(OfflineSinging, APluginThatCrashesWhileSingingIsReportedAndTheRenderFails) {
  ScopedRecordingSink sink;
  test::ScopedEnv fault("VMP_TEST_PLUGIN_FAULT", "segv@process:40");
  COfflineSinger singer;
  ASSERT_TRUE(singer.Load(TEST_PLUGIN_PATH, 0));
  singer.Plugin()->SetParameter(0, 0.25f / 4.0f + 0.5f);
  const std::vector<float> out = singer.Render({}, 44100);
  EXPECT_TRUE(singer.Failed());
  ASSERT_EQ(out.size(), 44100u);
  EXPECT_EQ(out[100], 0.25f);
  EXPECT_EQ(out.back(), 0.0f);
  for (int i = 0; i < 200 && sink->Texts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_EQ(sink->Texts()[0].rfind(kVstPluginStopped, 0), 0u) << sink->Texts()[0];
}

TEST(OfflineSinging, APluginThatDoesNotLoadIsReportedAndRendersSilence) {
  ScopedRecordingSink sink;
  COfflineSinger singer;
  EXPECT_FALSE(singer.Load("/nonexistent/singer.so", 0));
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_EQ(sink->Texts()[0], std::string(kVstLoadFailed) + " [cannot be opened (No such file or directory)]");
  const std::vector<float> out = singer.Render({{0, 0xB0, 1, 1}}, 100);
  EXPECT_EQ(out, std::vector<float>(100, 0.0f));
}

}  // namespace
}  // namespace vmp
