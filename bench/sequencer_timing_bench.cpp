// Timing accuracy of the sequencer over the capture backend: a song of about three minutes
// at 120 beats per minute (eighth-note melody, quarter-note chords, triplet hi-hats) is
// played in real time, and the lateness of every note message against its ideal time is
// compared with the floor of this machine: a plain loop that sleeps to the same absolute
// deadlines at the same time. Also prints how far whole-millisecond delays without carry
// would have drifted.
//
//   sequencer_timing_bench [--seconds N]   (default 180)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_sink.h"
#include "playback/capture_port.h"
#include "playback/midi_out.h"
#include "playback/sequencer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTempoMicros = 500000;  // 120 beats per minute
constexpr double kMsPerTick = 500.0 / vmp::kPlaybackDivision;

class QuietSink final : public vmp::MessageSink {
 public:
  vmp::MessageAnswer Show(std::string_view text, vmp::MessageButtons) override {
    std::fprintf(stderr, "report: %.*s\n", int(text.size()), text.data());
    return vmp::MessageAnswer::Ok;
  }
  void EndProgram(uint32_t) override {}
};

struct Note {
  int tick;
  int channel;
  int note;
  int length;
};

// The song as notes; the track is built from it in the raw form.
std::vector<Note> SongNotes(int seconds) {
  const int quarters = seconds * 2;
  std::vector<Note> notes;
  for (int q = 0; q < quarters; ++q) {
    const int base = q * 96;
    notes.push_back({base, 0, 60 + q % 12, 40});
    notes.push_back({base + 48, 0, 62 + q % 10, 40});
    for (int n : {48, 52, 55}) notes.push_back({base, 1, n, 90});
    for (int t = 0; t < 3; ++t) notes.push_back({base + t * 32, 9, 42, 10});
  }
  return notes;
}

std::unique_ptr<vmp::CMidiFile0> BuildSong(const std::vector<Note>& notes) {
  struct Timed {
    int tick;
    int order;  // note offs before note ons of the same tick
    vmp::CMidiEvent event;
  };
  std::vector<Timed> events;
  for (const Note& n : notes) {
    vmp::CMidiEvent on;
    on.kind = vmp::EventKind::NoteOn;
    on.channel = uint8_t(n.channel);
    on.data1 = n.note;
    on.velocity = 90;
    vmp::CMidiEvent off = on;
    off.kind = vmp::EventKind::NoteOff;
    off.velocity = 0;
    events.push_back({n.tick, 1, on});
    events.push_back({n.tick + n.length, 0, off});
  }
  std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  });
  auto track = std::make_unique<vmp::CMidiTrack>(vmp::TrackForm::Raw);
  vmp::CMidiEvent tempo;
  tempo.SetTempo(kTempoMicros);
  track->Append(std::move(tempo));
  int last = 0;
  for (Timed& t : events) {
    t.event.delta = t.tick - last;
    last = t.tick;
    track->Append(std::move(t.event));
  }
  track->AddEndOfTrack(0);
  auto song = std::make_unique<vmp::CMidiFile0>();
  song->division = vmp::kPlaybackDivision;
  song->SetTrack(std::move(track));
  song->state = vmp::FileState::Raw;
  return song;
}

// Ticks of the note messages in the order the sequencer sends them.
std::vector<int> MessageTicks(const vmp::CMidiFile0& song) {
  std::vector<int> ticks;
  int tick = 0;
  const vmp::CMidiTrack& track = *song.Track();
  for (int i = 0; i < track.EventCount(); ++i) {
    const vmp::CMidiEvent& e = *track.EventAt(i);
    tick += e.delta;
    if (e.kind == vmp::EventKind::NoteOn || e.kind == vmp::EventKind::NoteOff) ticks.push_back(tick);
  }
  return ticks;
}

struct Figures {
  double median, p99, max, drift;
};

Figures Summarize(std::vector<double> lateness) {
  const double drift = lateness.back();
  std::sort(lateness.begin(), lateness.end());
  auto at = [&](double q) { return lateness[size_t(q * double(lateness.size() - 1))]; };
  return {at(0.5), at(0.99), lateness.back(), drift};
}

// Lateness in milliseconds of each captured note message. The sequencer's own time origin
// is not visible from outside; the ideal times are anchored so that no message is early
// (sleeping never returns before its deadline).
std::vector<double> SequencerLateness(const vmp::CMidiFile0& song) {
  const std::vector<int> ticks = MessageTicks(song);
  std::vector<Clock::time_point> times;
  for (const vmp::CapturedMessage& m : vmp::CaptureLog().Messages()) {
    if (m.kind != vmp::CapturedMessage::Kind::Short || m.bytes.empty()) continue;
    const uint8_t status = m.bytes[0] & 0xF0;
    if (status == 0x80 || status == 0x90) times.push_back(m.time);
  }
  if (times.size() != ticks.size()) {
    std::fprintf(stderr, "captured %zu note messages, expected %zu\n", times.size(), ticks.size());
    std::exit(1);
  }
  std::vector<double> lateness;
  for (size_t i = 0; i < times.size(); ++i) {
    const double actual = std::chrono::duration<double, std::milli>(times[i] - times[0]).count();
    lateness.push_back(actual - (ticks[i] - ticks[0]) * kMsPerTick);
  }
  const double earliest = *std::min_element(lateness.begin(), lateness.end());
  for (double& l : lateness) l -= earliest;
  return lateness;
}

// The floor: sleeping to the same deadlines in a plain loop, one reading per message. Its
// schedule is offset by `offsetTicks` so that it never wakes at the sequencer's instants.
// With `likeThePlaybackThread` the loop first takes the playback thread's settings (no
// timer slack, the lowest real-time priority when granted).
std::vector<double> FloorLateness(const std::vector<int>& ticks, int offsetTicks,
                                  bool likeThePlaybackThread) {
  if (likeThePlaybackThread) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    sched_param realtime{};
    realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
  }
  std::vector<double> lateness;
  lateness.reserve(ticks.size());
  const Clock::time_point origin =
      Clock::now() + std::chrono::microseconds(std::llround(offsetTicks * kMsPerTick * 1000));
  for (size_t i = 0; i < ticks.size(); ++i) {
    const auto deadline =
        origin + std::chrono::nanoseconds(int64_t(std::llround((ticks[i] - ticks[0]) * kMsPerTick * 1e6)));
    std::this_thread::sleep_until(deadline);
    lateness.push_back(std::chrono::duration<double, std::milli>(Clock::now() - deadline).count());
  }
  return lateness;
}

// Drift of delays in whole milliseconds computed per group without carrying the fraction.
double WholeMillisecondDrift(const std::vector<int>& ticks) {
  const double ticksPerMinute = vmp::kPlaybackDivision * 120.0;
  double lost = 0;
  for (size_t i = 1; i < ticks.size(); ++i) {
    const int delta = ticks[i] - ticks[i - 1];
    if (delta == 0) continue;
    const double exact = delta * 60000.0 / ticksPerMinute;
    lost += exact - std::floor(exact);
  }
  return lost;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 180;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  static QuietSink sink;
  vmp::SetSink(&sink);
  vmp::MidiOutSettings settings;
  settings.port = "capture";
  settings.devices = std::vector<std::string>{"capture"};
  vmp::SetMidiOutSettings(settings);
  vmp::CaptureLog().Clear();

  auto song = BuildSong(SongNotes(seconds));
  const std::vector<int> ticks = MessageTicks(*song);
  std::printf("song: %d s at 120 bpm, %zu note messages\n", seconds, ticks.size());
  std::fflush(stdout);

  // Both run at the same time, so that they meet the same load of the machine; each sleeps
  // nearly all the time and wakes only for its deadlines.
  std::vector<double> floorLateness, tunedFloorLateness;
  std::thread floorThread([&] { floorLateness = FloorLateness(ticks, 8, false); });
  std::thread tunedFloorThread([&] { tunedFloorLateness = FloorLateness(ticks, 4, true); });
  vmp::CMidiPlayControl control;
  if (!control.StartPlayback(song.get(), nullptr, [](int, int, vmp::CMidiEvent*) {}, 0, false)) {
    std::fprintf(stderr, "playback did not start\n");
    return 1;
  }
  control.WaitUntilIdle();
  floorThread.join();
  tunedFloorThread.join();
  const Figures sequencer = Summarize(SequencerLateness(*song));
  const Figures floor = Summarize(floorLateness);
  const Figures tunedFloor = Summarize(tunedFloorLateness);

  std::printf("%-26s %9s %9s %9s %12s\n", "lateness (ms)", "median", "p99", "max", "drift(last)");
  std::printf("%-26s %9.3f %9.3f %9.3f %12.3f\n", "floor (sleep_until loop)", floor.median,
              floor.p99, floor.max, floor.drift);
  std::printf("%-26s %9.3f %9.3f %9.3f %12.3f\n", "floor, playback settings", tunedFloor.median,
              tunedFloor.p99, tunedFloor.max, tunedFloor.drift);
  std::printf("%-26s %9.3f %9.3f %9.3f %12.3f\n", "sequencer", sequencer.median, sequencer.p99,
              sequencer.max, sequencer.drift);
  std::printf("p99 above the plain floor: %.3f ms, above the floor with the same settings: %.3f ms "
              "(target < 0.5); drift of the last message: %.3f ms (target < 2)\n",
              sequencer.p99 - floor.p99, sequencer.p99 - tunedFloor.p99, sequencer.drift);
  std::printf("whole-millisecond delays without carry would end %.1f ms early\n",
              WholeMillisecondDrift(ticks));
  return 0;
}
