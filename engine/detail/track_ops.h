// Track helpers of the engine: an absolute-time view of a note-form track that effects can
// edit freely and write back, the few whole-track transformations the writer and the
// pipeline need, and the format-1 file image.
#pragma once

#include <cstdint>
#include <memory>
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

// Events of channel `from` get channel `to`.
void MoveChannel(CMidiTrack& track, int from, int to);
// Adds semitones to every sounding note of the channel (-1: all), then moves it by octaves
// into 0..127.
void TransposeNotes(CMidiTrack& track, int channel, int semitones);
// Keeps the highest note of each chord (channel 255: all) and cuts notes at the next start.
void MakeMonophonic(CMidiTrack& track, int channel);
// Every note's duration becomes at most limit and at most the ticks to the next note.
void LimitDurations(CMidiTrack& track, int limit);
// Drops data entry (CC6) that follows an RPN 0 selection.
void RemoveRpnZeroDataEntry(CMidiTrack& track);
// CC101 0, CC100 0, CC6 semitones at tick 0 after the events there, on the first channel.
void SetPitchBendSensitivity(CMidiTrack& track, int semitones);
// Pitch bends become note pitches (range in semitones).
void PitchBendToNotes(CMidiTrack& track, int range);
void AddPitchGlides(CMidiTrack& track, int length, int steps, int range);
void AddModulation(CMidiTrack& track, int length);
void AddExpressionSteps(CMidiTrack& track, int length, int steps);

// The format-1 Standard MIDI File of the tracks (each turned into raw form and written as
// a chunk). False when a track could not be written whole.
bool BuildFormat1Image(std::vector<std::unique_ptr<CMidiTrack>>& tracks, int division,
                       std::vector<uint8_t>& image);
// Each track ends with one End of Track and holds no negative delta.
bool ValidateTracks(const std::vector<std::unique_ptr<CMidiTrack>>& tracks);

}  // namespace vmp::detail
