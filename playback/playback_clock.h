// Where a playback is in the music at any moment, for displays that move between the
// sequencer's events: the karaoke screen's wipe, and the lyric line while a singer sings.
//
// The playback thread marks the tick of every event as it sends it; the displaying thread
// asks for the tick at a moment, which runs on from the latest mark at the tempo in force,
// with the sequencer's whole beats per minute (60000 / (microseconds / 1000)), so that it
// matches the deadlines the sequencer keeps. Ticks are on the playback time base (96 a
// quarter note).
//
// Threads: Mark on the playback thread (lock-free, no allocation); everything else on the
// owner's thread, and SetTempoMap only while nothing marks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vmp {

class CMidiFile0;

struct TempoChange {
  int64_t tick = 0;  // on the playback time base
  int microsPerQuarter = 500000;
};

// The tempo changes of a song's track, their ticks converted from the song's division to
// 96 a quarter note.
std::vector<TempoChange> TempoMapOf(const CMidiFile0& song);

class CPlaybackClock {
 public:
  using Clock = std::chrono::steady_clock;
  // A position runs on from its latest mark for at most this long (a playback that stalls
  // or has ended does not run away).
  static constexpr std::chrono::milliseconds kMaxRunOn{4000};

  // Owner's thread. The tempo map the position runs on with (120 BPM without one).
  void SetTempoMap(std::vector<TempoChange> map) { tempos_ = std::move(map); }
  // Any thread. Forgets the position until the next mark.
  void Reset() noexcept;
  // Playback thread. The playback has reached `tick` now (or at `at`).
  void Mark(int64_t tick, Clock::time_point at = Clock::now()) noexcept;
  // Owner's thread. The tick at `at`; none before the first mark since Reset.
  std::optional<double> TickAt(Clock::time_point at) const;

 private:
  // The milliseconds of one tick at the tempo in force at `tick`.
  double MsPerTick(double tick) const;

  std::vector<TempoChange> tempos_;
  // Written by Mark as a sequence lock: odd while a mark is being written.
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int64_t> tick_{0};
  std::atomic<int64_t> nanos_{0};  // Clock time of the mark since the clock's epoch
  std::atomic<bool> marked_{false};
};

}  // namespace vmp
