// Who performs each note of a song's melody: the singer (a note with its syllable, or a
// melisma carrying the syllable before it on to new pitches) or the instruments (notes
// without syllables that are not part of the sung line: intros, interludes, codas, whole
// instrumental tunes).
//
// The rule, decided on the song's own note order:
// - A note with a syllable is sung.
// - A note without a syllable that follows a sung note with no rest between, directly or
//   through other such notes, belongs to that syllable's melisma. A tie into a new pitch is
//   such a note (the voice glides on), and a melisma runs over bar lines as the phrase does;
//   only a rest (a breath) or the next syllable ends it.
// - A run of such notes longer than two bars after its syllable is not a melisma but an
//   instrumental fill that begins where the phrase ends (no singer holds one vowel over
//   three bars of moving notes): the whole run is instrumental.
// - Every other note without a syllable (after a rest, before the first syllable) is
//   instrumental.
// Rests, continuations and unused positions have no role. Both the arrangement (which part
// plays a note) and the removal of the sung line for a user who sings (which notes go)
// follow this rule, so a melisma always goes with its syllable.
#pragma once

#include <array>
#include <cstdint>

#include "song/song_data.h"

namespace vmp {

enum class NoteRole : uint8_t { None, Sung, Melisma, Instrumental };

class CMelodyRoles {
 public:
  // The roles of the song's notes, over its BeatCount() beats.
  explicit CMelodyRoles(const CSongData& song);
  // The role of sub-slot `slot` (0..2) of cell `cell`; None outside the song.
  NoteRole At(int cell, int slot) const;
  // How many notes have the role.
  int Count(NoteRole role) const { return counts_[static_cast<size_t>(role)]; }

 private:
  static constexpr int kCells = CSongData::kMaxCells;
  std::array<NoteRole, 3 * kCells> roles_{};
  std::array<int, 4> counts_{};
};

// True when a syllable field holds a syllable (not empty, not the 0xCD fill of unwritten
// memory).
bool HasSyllable(const char* field);

}  // namespace vmp
