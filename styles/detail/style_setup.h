// The set-up routines behind the catalogue: common defaults, one routine per style (the
// style table and its grids), the random entries and the finishing step.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/random.h"
#include "styles/style_params.h"

namespace vmp::detail {

// Every field to its common default, then the random riff drawn from `generator`.
void ApplyCommonSetup(CStyleParams& style, RandomGenerator& generator);
// ApplyCommonSetup in its two halves, around the riff: what the riff is drawn from (the same
// for every record), and what follows it.
void ApplyCommonSetupBeforeRiff(CStyleParams& style);
void ApplyCommonSetupAfterRiff(CStyleParams& style);
// Chord list of targetBars entries; copies channel 1's generation values to channel 4
// when melodyPartMode is 6.
void ApplyFinishingStep(CStyleParams& style);
// Names, description and randomKind of slot 0.
void ApplyRandomEntry(CStyleParams& style, int genre);
// The names of slot 0 in its listed fields.
void ApplyRandomEntrySummary(StyleSummary& summary, int genre);
// Writes the slot's own values; false when the slot has no style.
bool ApplyStyleRoutine(CStyleParams& style, int genre, int slot);
// The listed fields of the slot's record, from its row over the common defaults in
// `summary`; false when the slot has no style (the fields are left as they are).
bool ApplyStyleSummary(StyleSummary& summary, int genre, int slot);
// The grids and flags of styles that use pattern type 47, bass type 20 or drum type 28.
void ApplyStyleGrids(CStyleParams& style, int genre, int slot);

// Copies a UTF-8 text into a Shift-JIS field, cut at a character boundary to leave room for
// the terminating zero. Returns false when the text had to be cut.
bool StoreSjis(char* field, size_t size, std::string_view utf8);
template <size_t N>
bool StoreSjis(char (&field)[N], std::string_view utf8) {
  return StoreSjis(field, N, utf8);
}
// Copies an ASCII text into a field, zero-terminated and bounded.
void StoreText(char* field, size_t size, std::string_view text);
template <size_t N>
void StoreText(char (&field)[N], std::string_view text) {
  StoreText(field, N, text);
}

// ---- Grid writing ----------------------------------------------------------------------

// One grid row as written in the style data: a voice code (or, for the drum grid, a
// percussion note) and 16 characters, 'x' = hit, '-' = rest.
struct GridLine {
  int voice;
  const char* steps;
};

void SetVoiceCodes(CStyleParams& style, GridBlock block, std::initializer_list<int> codes);
// Drum grid voice codes from percussion notes (code = note - 35).
void SetDrumNotes(CStyleParams& style, std::initializer_list<int> notes);
// Fills the rows of `block` whose voice codes (read from `voiceBlock`) are named, and the
// tie row when given. A voice that the voice row lacks is not written.
void WriteGrid(CStyleParams& style, GridBlock block, GridBlock voiceBlock,
               std::initializer_list<GridLine> lines, const char* tie = nullptr);
void WriteDrumGrid(CStyleParams& style, std::initializer_list<GridLine> lines);

}  // namespace vmp::detail
