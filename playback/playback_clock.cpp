/*
 * Converts a song's tempo metas into a tempo map on the 96-per-quarter time base, and keeps a
 * playback position that the playback thread marks and other threads read. Mark writes the tick
 * and time under a sequence counter. TickAt reads them consistently, then runs forward through the
 * tempo map with MsPerTick's whole-BPM arithmetic.
 */
#include "playback/playback_clock.h"

#include <algorithm>

#include "midi/midi_file.h"
#include "midi/midi_track.h"
#include "playback/sequencer.h"

namespace vmp {

std::vector<TempoChange> TempoMapOf(const CMidiFile0& song) {
  std::vector<TempoChange> map;
  const CMidiTrack* track = song.Track();
  // No track or a non-positive division gives an empty map, so the clock runs at 120 BPM.
  if (!track || song.Division() <= 0) return map;
  int64_t time = 0;
  for (int i = 0; i < track->EventCount(); ++i) {
    const CMidiEvent& e = *track->EventAt(i);
    time += std::max(e.delta, 0);
    // Rescales to the playback base: at division 480, tick 960 becomes 960 * 96 / 480 = 192.
    if (e.IsMeta(meta::kTempo)) map.push_back({time * kPlaybackDivision / song.Division(), e.value});
  }
  return map;
}

void CPlaybackClock::Reset() noexcept { marked_.store(false, std::memory_order_release); }

void CPlaybackClock::Mark(int64_t tick, Clock::time_point at) noexcept {
  // The sequence is odd while tick and time change; readers retry until they see the same even
  // count before and after.
  const uint32_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  tick_.store(tick, std::memory_order_relaxed);
  nanos_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(),
               std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
  marked_.store(true, std::memory_order_release);
}

double CPlaybackClock::MsPerTick(double tick) const {
  int micros = 500000;
  for (const TempoChange& t : tempos_) {
    if (double(t.tick) > tick) break;
    micros = t.microsPerQuarter;
  }
  // The sequencer's arithmetic: whole beats per minute.
  const int bpm = micros / 1000 > 0 ? std::max(60000 / (micros / 1000), 10) : 60;
  // Example: 500000 microseconds gives 120 BPM, so 60000 / (120 * 96) ≈ 5.21 ms a tick.
  return 60000.0 / (double(bpm) * kPlaybackDivision);
}

std::optional<double> CPlaybackClock::TickAt(Clock::time_point at) const {
  if (!marked_.load(std::memory_order_acquire)) return std::nullopt;
  int64_t tick = 0, nanos = 0;
  for (;;) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    tick = tick_.load(std::memory_order_relaxed);
    nanos = nanos_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (before % 2 == 0 && sequence_.load(std::memory_order_relaxed) == before) break;
  }
  const auto mark = Clock::time_point(std::chrono::nanoseconds(nanos));
  // Only the forward run is capped; a moment before the mark gives a negative span.
  double ms = std::chrono::duration<double, std::milli>(std::min(at - mark, Clock::duration(kMaxRunOn))).count();
  double position = double(tick);
  // Backward from the mark it keeps the mark's tempo and crosses no tempo change.
  if (ms <= 0) return position + ms / MsPerTick(position);
  // Run on through the tempo changes that fall on the way.
  while (ms > 0) {
    const double perTick = MsPerTick(position);
    double next = -1;
    for (const TempoChange& t : tempos_) {
      if (double(t.tick) > position) {
        next = double(t.tick);
        break;
      }
    }
    const double reach = position + ms / perTick;
    if (next < 0 || reach <= next) return reach;
    // Spend the time up to the next change, then continue at its tempo.
    ms -= (next - position) * perTick;
    position = next;
  }
  return position;
}

}  // namespace vmp
