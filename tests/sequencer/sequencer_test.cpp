// The sequencer over the capture port: the messages on the wire and their times, the
// callbacks, stop, chase, tempo, loop and the failures.
#include "playback/sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "playback/capture_port.h"
#include "playback/midi_out.h"

namespace vmp {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

const Bytes kGmOnWire = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Raw-form songs at 96 ticks per quarter note, written event by event.
class SongBuilder {
 public:
  SongBuilder() : track_(std::make_unique<CMidiTrack>(TrackForm::Raw)) {}
  SongBuilder& Tempo(int delta, int micros) {
    CMidiEvent e(delta);
    e.SetTempo(micros);
    track_->Append(std::move(e));
    return *this;
  }
  SongBuilder& Short(int delta, EventKind kind, int channel, int a, int b = 0) {
    CMidiEvent e(delta);
    e.kind = kind;
    e.channel = uint8_t(channel);
    switch (kind) {
      case EventKind::NoteOn:
      case EventKind::NoteOff:
        e.data1 = a;
        e.velocity = b;
        break;
      case EventKind::ControlChange:
        e.subtype = uint8_t(a);
        e.value = b;
        break;
      case EventKind::PitchBend:
        e.data1 = a;  // LSB
        e.value = b;  // MSB
        break;
      default:
        e.value = a;
        break;
    }
    track_->Append(std::move(e));
    return *this;
  }
  SongBuilder& On(int delta, int channel, int note) {
    return Short(delta, EventKind::NoteOn, channel, note, 100);
  }
  SongBuilder& Off(int delta, int channel, int note) {
    return Short(delta, EventKind::NoteOff, channel, note);
  }
  SongBuilder& GmOn(int delta) {
    CMidiEvent e(delta);
    e.kind = EventKind::SysEx;
    const uint8_t bytes[] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    e.SetData(bytes, sizeof bytes);
    e.Classify();
    track_->Append(std::move(e));
    return *this;
  }
  SongBuilder& TimeSignatureCode(int delta, int code) {
    CMidiEvent e(delta);
    e.kind = EventKind::Meta;
    e.subtype = meta::kTimeSignature;
    e.value = code;
    track_->Append(std::move(e));
    return *this;
  }
  // The events stay in the order written.
  std::unique_ptr<CMidiFile0> Build(int endDelta = 0) {
    track_->AddEndOfTrack(endDelta);
    auto song = std::make_unique<CMidiFile0>();
    song->division = kPlaybackDivision;
    song->SetTrack(std::move(track_));
    song->state = FileState::Raw;
    return song;
  }

 private:
  std::unique_ptr<CMidiTrack> track_;
};

// What the callbacks saw.
struct Seen {
  std::mutex mutex;
  std::vector<std::tuple<int, int, EventKind, int>> events;  // index, tick, kind, data1
  std::atomic<int> ends{0};
  void Event(int index, int tick, CMidiEvent* e) {
    std::lock_guard lock(mutex);
    events.emplace_back(index, tick, e ? e->kind : EventKind::Dropped, e ? e->data1 : -1);
  }
};

class SequencerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetMidiOutSettings();
    MidiOutSettings settings;
    settings.port = "capture";
    settings.devices = std::vector<std::string>{"capture"};
    SetMidiOutSettings(settings);
    CaptureLog().Clear();
    ResetMidiOutMessages();
  }
  void TearDown() override {
    control_.RequestStop();
    control_.KillTimer();
    control_.WaitUntilIdle();
    SetMidiOutSettings(saved_);
    CaptureLog().Clear();
  }

  bool Start(CMidiFile0& song, Seen& seen, PlayRequest request = {}) {
    request.song = &song;
    request.endCallback = [&seen] { ++seen.ends; };
    if (!request.eventCallback) {
      request.eventCallback = [&seen](int i, int t, CMidiEvent* e) { seen.Event(i, t, e); };
    }
    return control_.StartPlayback(request);
  }
  bool WaitIdle(std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!control_.IsIdle()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Milliseconds from the first message with these leading bytes to the first with those.
  static double Between(const std::vector<CapturedMessage>& log, const Bytes& a, const Bytes& b) {
    auto find = [&](const Bytes& head) {
      for (const CapturedMessage& m : log) {
        if (m.bytes.size() >= head.size() && std::equal(head.begin(), head.end(), m.bytes.begin())) {
          return m.time;
        }
      }
      ADD_FAILURE() << "message not sent";
      return std::chrono::steady_clock::time_point{};
    };
    return std::chrono::duration<double, std::milli>(find(b) - find(a)).count();
  }

  ScopedRecordingSink sink_;
  MidiOutSettings saved_;
  CMidiPlayControl control_;
};

TEST_F(SequencerTest, PlaysLeadInNotesAndEndWithTheirMessagesAndCallbacks) {
  auto song = SongBuilder()
                  .Short(0, EventKind::ProgramChange, 1, 73)
                  .GmOn(0)  // the song's own GM System On gives way to the port's
                  .Tempo(0, 500000)
                  .Short(0, EventKind::ControlChange, 1, 7, 100)
                  .On(0, 1, 72)
                  .On(0, 0, 48)
                  .Short(0, EventKind::ChannelPressure, 0, 10)  // not sent
                  .Off(96, 1, 72)
                  .Off(0, 0, 48)
                  .Build(0);
  Seen seen;
  ASSERT_TRUE(Start(*song, seen));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.ends, 1);
  EXPECT_TRUE(sink_->Texts().empty());

  const std::vector<CapturedMessage> log = CaptureLog().Messages();
  std::vector<Bytes> wire;
  for (const CapturedMessage& m : log) {
    if (m.kind != CapturedMessage::Kind::Reset) wire.push_back(m.bytes);
  }
  EXPECT_EQ(wire, (std::vector<Bytes>{kGmOnWire,
                                      {0xC1, 73},
                                      {0xB1, 7, 100},
                                      {0x91, 72, 100},
                                      {0x90, 48, 100},
                                      {0x81, 72, 0},
                                      {0x80, 48, 0}}));
  EXPECT_EQ(log.back().kind, CapturedMessage::Kind::Reset);  // the port closed after the end
  // A quarter note at 120 beats per minute, never early.
  const double quarter = Between(log, {0x91, 72}, {0x81, 72});
  EXPECT_GE(quarter, 495.0);  // the first message may be a little late
  EXPECT_LT(quarter, 600.0);  // a loaded machine may stall a little

  // GM System On first, the lead-in at tick 0 after it was sent, then every event with its
  // tick; events of one tick in track order with the same tick.
  using K = EventKind;
  const std::vector<std::tuple<int, int, EventKind, int>> expected = {
      {0, 0, K::SysEx, 0},         {0, 0, K::ProgramChange, 0}, {1, 0, K::Meta, 0},
      {2, 0, K::ControlChange, 0}, {3, 0, K::NoteOn, 72},       {4, 0, K::NoteOn, 48},
      {5, 0, K::ChannelPressure, 0}, {6, 96, K::NoteOff, 72},   {7, 96, K::NoteOff, 48},
      {8, 96, K::Meta, 0}};
  EXPECT_EQ(seen.events, expected);
}

TEST_F(SequencerTest, ACallbackThatClearsTheKindKeepsTheEventOffThePort) {
  auto song = SongBuilder().Tempo(0, 500000).On(0, 0, 60).On(0, 1, 64).Off(12, 0, 60).Off(0, 1, 64).Build();
  Seen seen;
  PlayRequest request;
  request.startTick = 384;
  request.eventCallback = [&seen](int i, int t, CMidiEvent* e) {
    seen.Event(i, t, e);
    if (e && e->channel == 1) e->kind = EventKind::Dropped;
  };
  ASSERT_TRUE(Start(*song, seen, request));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CaptureLog().WireMessages(),
            (std::vector<Bytes>{kGmOnWire, {0x90, 60, 100}, {0x80, 60, 0}}));
  // Ticks count from the song's beginning: the start tick comes first.
  std::lock_guard lock(seen.mutex);
  ASSERT_GE(seen.events.size(), 5u);
  EXPECT_EQ(std::get<1>(seen.events[4]), 384 + 12);
}

TEST_F(SequencerTest, StopDuringALongNoteSilencesItWithoutTheEndCallback) {
  auto song = SongBuilder().Tempo(0, 500000).On(0, 0, 60).Off(96 * 40, 0, 60).Build();
  Seen seen;
  ASSERT_TRUE(Start(*song, seen));
  std::this_thread::sleep_for(50ms);
  const auto asked = std::chrono::steady_clock::now();
  control_.RequestStop();
  ASSERT_TRUE(WaitIdle(1s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
  EXPECT_EQ(seen.ends, 0);
  std::vector<Bytes> expected = {kGmOnWire, {0x90, 60, 100}};
  for (uint8_t ch = 0; ch < 16; ++ch) expected.push_back({uint8_t(0xB0 | ch), 123, 0});
  EXPECT_EQ(CaptureLog().WireMessages(), expected);
}

TEST_F(SequencerTest, ASongWithoutNotesSendsItsLeadInAndEnds) {
  auto song = SongBuilder().Tempo(0, 500000).Short(0, EventKind::ProgramChange, 0, 5).Build(96);
  Seen seen;
  Start(*song, seen);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.ends, 1);
  EXPECT_EQ(CaptureLog().WireMessages(), (std::vector<Bytes>{kGmOnWire, {0xC0, 5}}));
}

TEST_F(SequencerTest, TempoChangesTakeEffectAtTheirTickAndBadTemposAreReported) {
  // 120 bpm for the first quarter, then 240 bpm, then a tempo of 900 microseconds (60 bpm).
  auto song = SongBuilder()
                  .Tempo(0, 500000)
                  .On(0, 0, 60)
                  .Tempo(96, 250000)
                  .On(0, 0, 62)
                  .On(96, 0, 64)
                  .Tempo(0, 900)
                  .On(24, 0, 65)
                  .Build();
  Seen seen;
  ASSERT_TRUE(Start(*song, seen));
  ASSERT_TRUE(WaitIdle());
  const auto log = CaptureLog().Messages();
  const double first = Between(log, {0x90, 60}, {0x90, 62});
  const double second = Between(log, {0x90, 62}, {0x90, 64});
  const double third = Between(log, {0x90, 64}, {0x90, 65});
  EXPECT_GE(first, 495.0);  // either message may be a little late
  EXPECT_LT(first, 600.0);
  EXPECT_GE(second, 245.0);
  EXPECT_LT(second, 350.0);
  EXPECT_GE(third, 245.0);  // 24 ticks at 60 bpm
  EXPECT_LT(third, 350.0);
  EXPECT_EQ(sink_->Texts(), std::vector<std::string>{"MDPL08000006 テンポに誤りがあります。"});
}

TEST_F(SequencerTest, StartingAtAPositionSendsTheChannelStateFirst) {
  auto song = SongBuilder()
                  .Tempo(0, 500000)
                  .TimeSignatureCode(0, 0)
                  .Short(0, EventKind::ProgramChange, 2, 40)
                  .Short(0, EventKind::ControlChange, 2, 7, 90)
                  .Short(0, EventKind::ControlChange, 0, 10, 30)
                  .On(0, 0, 60)
                  .Off(48, 0, 60)
                  .Short(0, EventKind::PitchBend, 2, 0x11, 0x50)
                  .Short(0, EventKind::ControlChange, 2, 7, 80)  // later value wins
                  .On(48, 2, 67)  // tick 96: the start position
                  .Off(48, 2, 67)
                  .Build();
  Seen seen;
  PlayRequest request;
  request.startPosition = 96;
  ASSERT_TRUE(Start(*song, seen, request));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CaptureLog().WireMessages(), (std::vector<Bytes>{kGmOnWire,
                                                              {0xB0, 10, 30},
                                                              {0xC2, 40},
                                                              {0xE2, 0x11, 0x50},
                                                              {0xB2, 7, 80},
                                                              {0x92, 67, 100},
                                                              {0x82, 67, 0}}));
  EXPECT_EQ(sink_->Texts(), std::vector<std::string>{"MDSS37000002 拍子が異常です。"});
  std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.events.size(), 4u);  // GM System On, the two notes, End of Track
  EXPECT_EQ(seen.events[1], std::make_tuple(9, 96, EventKind::NoteOn, 67));
}

TEST_F(SequencerTest, LoopPlaysOnUntilStoppedAndTicksKeepGrowing) {
  auto song = SongBuilder().Tempo(0, 250000).On(0, 0, 60).Off(12, 0, 60).Build(12);
  Seen seen;
  PlayRequest request;
  request.loop = true;
  ASSERT_TRUE(Start(*song, seen, request));
  std::this_thread::sleep_for(300ms);  // a pass is 24 ticks at 240 bpm: 62.5 ms
  control_.RequestStop();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.ends, 0);
  int noteOns = 0, lastTick = 0;
  for (const auto& [index, tick, kind, data1] : seen.events) {
    if (kind == EventKind::NoteOn) ++noteOns;
    lastTick = tick;
  }
  EXPECT_GE(noteOns, 3);
  EXPECT_GT(lastTick, 48);
}

TEST_F(SequencerTest, StopTickEndsPlaybackWithOneEndCallback) {
  auto song = SongBuilder().Tempo(0, 250000).On(0, 0, 60).Off(24, 0, 60).On(0, 0, 62).Off(24, 0, 62).Build();
  Seen seen;
  PlayRequest request;
  request.stopTick = 24;
  ASSERT_TRUE(Start(*song, seen, request));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen.ends, 1);
  EXPECT_EQ(CaptureLog().WireMessages(), (std::vector<Bytes>{kGmOnWire, {0x90, 60, 100}}));
}

TEST_F(SequencerTest, FailuresToStartCallTheEndCallback) {
  {  // No port opens.
    CaptureLog().FailOpen(MidiOutError::Allocated);
    auto song = SongBuilder().On(0, 0, 60).Off(1, 0, 60).Build();
    Seen seen;
    EXPECT_FALSE(Start(*song, seen));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen.ends, 1);
    EXPECT_FALSE(control_.HasPlayer());
    ASSERT_FALSE(sink_->Texts().empty());
    EXPECT_EQ(sink_->Texts().back().substr(0, 12), "MDCT07000001");
    CaptureLog().FailOpen(MidiOutError::None);
  }
  {  // A song in the note form.
    sink_->Clear();
    auto song = SongBuilder().On(0, 0, 60).Off(1, 0, 60).Build();
    song->ToNoteForm();
    Seen seen;
    EXPECT_FALSE(Start(*song, seen));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(seen.ends, 1);
    EXPECT_EQ(sink_->Texts(),
              std::vector<std::string>{"MDSP09000001 Midiの演奏機能で内部エラーが発生しました。"});
  }
}

TEST_F(SequencerTest, SongPlaybackConvertsSkipsTheLeadInAndStops) {
  // Division 480; the first note at tick 2000 lies in bar 2 (1920 ticks a bar).
  CMidiTrack track(TrackForm::Note);
  track.AddTempo(500000);
  track.AddNote(0, 2000, 60, 100, 480 * 20);
  track.AddEndOfTrack(480 * 20);
  CMidiFile0 song(track, 480);
  Seen seen;
  CSongPlayback playback(control_);
  playback.SetSettleMs(0);
  ASSERT_TRUE(playback.Play(song, [&seen] { ++seen.ends; },
                            [&seen](int i, int t, CMidiEvent* e) { seen.Event(i, t, e); }, 1, 0));
  ASSERT_NE(playback.PlayCopy(), nullptr);
  EXPECT_EQ(playback.PlayCopy()->Division(), 96);
  std::this_thread::sleep_for(50ms);
  playback.StopPlayback();
  EXPECT_TRUE(control_.IsIdle());
  EXPECT_EQ(playback.PlayCopy(), nullptr);
  EXPECT_EQ(seen.ends, 0);
  std::lock_guard lock(seen.mutex);
  ASSERT_GE(seen.events.size(), 3u);
  // The start offset is announced first (one bar at 96: 384), then GM System On; the note's
  // tick counts from the song's beginning (2000 / 5 = 400).
  EXPECT_EQ(seen.events[0], std::make_tuple(0, 384, EventKind::Dropped, -1));
  EXPECT_EQ(std::get<2>(seen.events[1]), EventKind::SysEx);
  bool noteSeen = false;
  for (const auto& [index, tick, kind, data1] : seen.events) {
    if (kind == EventKind::NoteOn) {
      EXPECT_EQ(tick, 400);
      noteSeen = true;
    }
  }
  EXPECT_TRUE(noteSeen);
}

// Holds the playback thread inside the event callback of the first note on, as a port or a
// callback that does not return would, until opened or until `holdFor` has passed.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::chrono::milliseconds holdFor = std::chrono::hours(1);
  PlayEventCallback Callback(Seen& seen) {
    return [this, &seen](int i, int t, CMidiEvent* e) {
      seen.Event(i, t, e);
      if (!e || e->kind != EventKind::NoteOn || entered.exchange(true)) return;
      const auto until = std::chrono::steady_clock::now() + holdFor;
      while (!open.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
      }
    };
  }
  void AwaitEntered() {
    while (!entered.load()) std::this_thread::sleep_for(1ms);
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A format-0 song at 480 ticks per quarter with one note of `quarters` quarters at 120 bpm.
CMidiFile0 LongNoteSong(int quarters) {
  CMidiTrack track(TrackForm::Note);
  track.AddTempo(500000);
  track.AddNote(0, 0, 60, 100, 480 * quarters);
  track.AddEndOfTrack(480 * quarters);
  return CMidiFile0(track, 480);
}

// The stop paths of a song's playback: how long StopPlayback takes, what it reports, and
// that the play copy is released.
TEST_F(SequencerTest, StopPlaybackEndsWithinItsBoundOnEveryPath) {
  const struct {
    const char* name;
    int holdMs;       // how long the callback holds the thread; -1: until the end of the case
    bool endFirst;    // the song plays to its end before the stop
    double minSeconds, maxSeconds;
    bool reported;
  } cases[] = {
      {"playing: the stop request is seen at once", 0, false, 0.0, 0.5, false},
      {"already ended: nothing to wait for", 0, true, 0.0, 0.5, false},
      // Not idle after 20 polls: the timed loop is ended and the thread ends in the last
      // second.
      {"stop request unseen for 2.4 s", 2400, false, 2.35, 3.3, false},
      // Still not idle a second after that: the caller goes on and the copy is kept.
      {"stuck thread", -1, false, 2.95, 4.2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    const CMidiFile0 song = LongNoteSong(c.endFirst ? 1 : 40);
    Seen seen;
    Gate gate;
    if (c.holdMs >= 0) gate.holdFor = std::chrono::milliseconds(c.holdMs);
    {
      CSongPlayback playback(control_);
      playback.SetSettleMs(0);
      ASSERT_TRUE(playback.Play(song, [&seen] { ++seen.ends; }, gate.Callback(seen), 0, 0));
      gate.AwaitEntered();
      if (c.endFirst) {
        ASSERT_TRUE(WaitIdle());
      }
      const auto start = std::chrono::steady_clock::now();
      playback.StopPlayback();
      const double took = SecondsSince(start);
      EXPECT_GE(took, c.minSeconds);
      EXPECT_LT(took, c.maxSeconds);
      EXPECT_EQ(playback.PlayCopy(), nullptr);
      EXPECT_EQ(sink_->Texts(),
                c.reported ? std::vector<std::string>{"M0DT0400000A 演奏の停止中に異常が発生しました。"}
                           : std::vector<std::string>{});
      EXPECT_EQ(control_.IsIdle(), !c.reported);
      // The stuck thread goes on with the copy it was left (freed with the playback).
      gate.open = true;
      ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(seen.ends, c.endFirst ? 1 : 0);
  }
}

// StartPlayback waits for the previous playback: after 5 s it asks it to stop, after about
// 10 s it gives up with the performance warning and the new request's end callback.
TEST_F(SequencerTest, StartPlaybackWaitsForThePreviousPlayback) {
  auto next = SongBuilder().Tempo(0, 250000).On(0, 0, 64).Off(12, 0, 64).Build();
  {  // A long note: stopped after 50 polls, then the new song plays.
    auto first = SongBuilder().Tempo(0, 500000).On(0, 0, 60).Off(96 * 40, 0, 60).Build();
    Seen firstSeen, nextSeen;
    ASSERT_TRUE(Start(*first, firstSeen));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start(*next, nextSeen));
    const double took = SecondsSince(start);
    EXPECT_GE(took, 4.95);
    EXPECT_LT(took, 6.5);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(firstSeen.ends, 0);
    EXPECT_EQ(nextSeen.ends, 1);
    const std::vector<Bytes> wire = CaptureLog().WireMessages();
    const auto allNotesOff = std::find(wire.begin(), wire.end(), Bytes{0xB0, 123, 0});
    const auto nextNote = std::find(wire.begin(), wire.end(), Bytes{0x90, 64, 100});
    EXPECT_TRUE(allNotesOff < nextNote && nextNote != wire.end());
    EXPECT_TRUE(sink_->Texts().empty());
  }
  {  // A stuck playback: the new request is refused.
    CaptureLog().Clear();
    auto first = SongBuilder().Tempo(0, 500000).On(0, 0, 60).Off(96, 0, 60).Build();
    Seen firstSeen, nextSeen;
    Gate gate;
    PlayRequest request;
    request.eventCallback = gate.Callback(firstSeen);
    ASSERT_TRUE(Start(*first, firstSeen, request));
    gate.AwaitEntered();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Start(*next, nextSeen));
    const double took = SecondsSince(start);
    EXPECT_GE(took, 10.05);
    EXPECT_LT(took, 12.0);
    EXPECT_EQ(nextSeen.ends, 1);
    EXPECT_EQ(sink_->Texts(), std::vector<std::string>{
                                  "GENE01000004 パフォーマンスが低下しています。一旦終了して、再起動してください。"});
    EXPECT_FALSE(control_.IsIdle());
    gate.open = true;
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(firstSeen.ends, 0);  // its stop was requested
    std::lock_guard lock(nextSeen.mutex);
    EXPECT_TRUE(nextSeen.events.empty());
  }
}

}  // namespace
}  // namespace vmp
