#include "engine/detail/ornaments.h"

#include <algorithm>

#include "engine/detail/event_list.h"
#include "engine/engine.h"
#include "midi/midi_track.h"

namespace vmp::detail {

int CPartCursor::Delta(int64_t tick) {
  const int64_t at = std::max(tick, last_);
  const int delta = static_cast<int>(at - last_);
  last_ = at;
  return delta;
}

void CPartCursor::Note(int64_t tick, int note, int velocity, int duration) {
  // Tones computed below a chord's octave can fall under 0; they are silent placeholders.
  if (note < 0) {
    note = 0;
    velocity = 0;
  }
  engine_.AddPartNote(track_, channel_, Delta(tick), note, std::clamp(velocity, 0, 127),
                      duration);
}

void CPartCursor::Bend(int64_t tick, int msb, int lsb) {
  CMidiEvent e = MakeBend(channel_, msb, lsb);
  e.delta = Delta(tick);
  track_.Append(std::move(e));
}

int WriteOrnament(CPartCursor& cursor, int function, int64_t tick, int note, int velocity,
                  int duration, int lead) {
  if (cursor.Track().IsNonPianoProgram(cursor.Channel()) && lead != 0) {
    cursor.Note(tick, note, velocity, duration);
    switch (function) {
      case 2: {
        cursor.Bend(tick, 60, 68);
        int at = 1;
        for (int msb : {62, 63, 64, 65}) cursor.Bend(tick + lead * at++, msb, 0);
        cursor.Bend(tick + lead * 5, 64, 0);
        return 5 * lead;
      }
      case 3:
        cursor.Bend(tick, 68, 0);
        cursor.Bend(tick + lead, 64, 0);
        return lead;
      default:
        cursor.Bend(tick, 58, 68);
        cursor.Bend(tick + lead, 64, 0);
        return lead;
    }
  }
  if (lead > 7) {
    cursor.Note(tick, note - 1, velocity, 4);
    cursor.Note(tick + 4, note, velocity, duration - 4);
    return 4;
  }
  cursor.Note(tick, note, velocity, duration);
  return 0;
}

}  // namespace vmp::detail
