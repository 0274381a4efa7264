// Note placement and the scoop ornaments shared by the part generators.
//
// Generators think in absolute ticks inside the song; a part track in note form stores each
// event's delta from the event before it. CPartCursor turns one into the other, so that a
// generator can place every note at its own tick and the track still carries the time from
// chord to chord. Events must come in time order; an earlier tick is written at the cursor.
#pragma once

#include <cstdint>

namespace vmp {
class CArrangementEngine;
class CMidiTrack;
}  // namespace vmp

namespace vmp::detail {

class CPartCursor {
 public:
  CPartCursor(CArrangementEngine& engine, CMidiTrack& track, int channel)
      : engine_(engine), track_(track), channel_(channel) {}

  // A note through AddPartNote at an absolute tick (the track's first event is at 0).
  void Note(int64_t tick, int note, int velocity, int duration);
  // A null note (time placeholder) at the tick.
  void Null(int64_t tick) { Note(tick, 0, 0, 0); }
  // A pitch bend at the tick.
  void Bend(int64_t tick, int msb, int lsb);
  int64_t LastTick() const { return last_; }
  int Channel() const { return channel_; }
  CArrangementEngine& Engine() { return engine_; }
  CMidiTrack& Track() { return track_; }

 private:
  int Delta(int64_t tick);

  CArrangementEngine& engine_;
  CMidiTrack& track_;
  int channel_;
  int64_t last_ = 0;
};

// The three scoop ornaments of the pattern parts: function 1 bends up from MSB 58, 2 steps
// up from 60 in four moves, 3 falls from 68. On a non-piano program with a lead e the note
// sounds plainly and the bends carry the scoop; otherwise a lead above 7 becomes a grace
// note a semitone below. Returns the ticks the ornament takes (e, 5e, e, or 4 for the grace
// note, 0 for a plain note).
int WriteOrnament(CPartCursor& cursor, int function, int64_t tick, int note, int velocity,
                  int duration, int lead);

}  // namespace vmp::detail
