#include "song/melody_roles.h"

#include <algorithm>
#include <vector>

namespace vmp {

bool HasSyllable(const char* field) {
  return field[0] != 0 && !(uint8_t(field[0]) == 0xCD && uint8_t(field[1]) == 0xCD);
}

CMelodyRoles::CMelodyRoles(const CSongData& song) {
  const int cells = std::min(song.BeatCount() * 2, kCells);
  // Ticks at 96 per quarter note, a cell (an eighth note) being 48.
  const int longestMelismaTicks = 2 * std::clamp<int>(song.beatsPerBar, 1, 8) * 96;
  std::vector<int> run;  // the notes after the last syllable, in order
  int runTicks = 0;
  bool sungLine = false;  // the previous note was sung or in the run, with no rest since
  bool holdingRun = false;  // a continuation now lengthens the run's last note
  auto closeRun = [&] {
    const NoteRole role = runTicks > longestMelismaTicks ? NoteRole::Instrumental : NoteRole::Melisma;
    for (const int index : run) roles_[size_t(index)] = role;
    counts_[size_t(role)] += static_cast<int>(run.size());
    run.clear();
    runTicks = 0;
  };
  auto set = [&](int index, NoteRole role) {
    roles_[size_t(index)] = role;
    ++counts_[size_t(role)];
  };
  for (int c = 0; c < cells; ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    // The sub-slots as the arrangement reads them: three triplet notes, one note held over
    // the cell, or two sixteenths.
    const int count = cell.notes[2] != note_code::kAbsent ? 3 : cell.notes[1] == note_code::kContinue ? 1 : 2;
    const int ticks = 48 / count;
    for (int s = 0; s < count; ++s) {
      const int32_t value = cell.notes[s];
      if (value == note_code::kContinue) {
        if (holdingRun) runTicks += ticks;
        continue;
      }
      holdingRun = false;
      if (value < 0) {  // a rest: a breath ends the sung line
        closeRun();
        sungLine = false;
        continue;
      }
      const int index = 3 * c + s;
      if (HasSyllable(cell.syllables[s])) {
        closeRun();
        set(index, NoteRole::Sung);
        sungLine = true;
      } else if (sungLine) {
        run.push_back(index);
        runTicks += ticks;
        holdingRun = true;
      } else {
        set(index, NoteRole::Instrumental);
      }
    }
  }
  closeRun();
}

NoteRole CMelodyRoles::At(int cell, int slot) const {
  if (cell < 0 || cell >= kCells || slot < 0 || slot > 2) return NoteRole::None;
  return roles_[size_t(3 * cell + slot)];
}

}  // namespace vmp
