// An absolute-time view of a note-form track that the writer's effects edit freely and
// write back, and the small event makers they use. Whole-track transformations and the
// file image come from the MIDI library (midi/track_transforms.h, midi/midi_file.h).
#pragma once

#include <cstdint>
#include <vector>

#include "midi/midi_event.h"
#include "midi/midi_track.h"

namespace vmp::detail {

struct TimedEvent {
  int64_t tick = 0;
  double order = 0;  // position among events of the same tick
  CMidiEvent event;
};

// The events of a track with absolute ticks, End of Track kept apart.
class EventList {
 public:
  // Takes the events out of the track (WriteTo puts them back); the track keeps their
  // places until then.
  static EventList From(CMidiTrack& track);
  // Replaces the track's events by the list's, in tick order, with End of Track last (at
  // its old tick, or after the last event when that is later).
  void WriteTo(CMidiTrack& track);

  void Add(int64_t tick, double order, CMidiEvent event);
  std::vector<TimedEvent>& Events() { return events_; }
  void Sort();
  // Index of the next note-with-duration after i; -1 when none.
  int NextNote(int i) const;
  int64_t EndTick() const { return endTick_; }

 private:
  std::vector<TimedEvent> events_;
  size_t taken_ = 0;  // events taken from the track, already in order
  int64_t endTick_ = 0;
  bool hasEnd_ = false;
};

CMidiEvent MakeNote(int channel, int note, int velocity, int duration);
CMidiEvent MakeControl(int channel, int controller, int value);
CMidiEvent MakeBend(int channel, int msb, int lsb);

}  // namespace vmp::detail
