// The genre and style catalogue: 9 genres x 24 slots of style records (common set-up, the
// slot's own set-up, finishing step), read-only once built. Slot 0 of each genre is its
// random entry; slots 1..23 hold the styles. The engine works on a copy, the current style,
// made by MakeStyleCurrent.
//
// Build draws every record's random riff at once, in catalogue order; a record itself is
// set up the first time it is asked for (any thread), so that a command that uses one style
// does not set up all 216 (4.9 MB).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/random.h"
#include "styles/knowledge_base.h"
#include "styles/style_params.h"

namespace vmp {

inline constexpr int kGenreCount = 9;
inline constexpr int kSlotCount = 24;
inline constexpr int kFirstStyleSlot = 1;

// Genre names as shown in the genre list (Shift-JIS), 0 .. 8; nullptr outside.
const char* GenreName(int genre);

// The description of a slot without a style of its own (Shift-JIS).
const std::string& UndefinedStyleDescription();

class StyleCatalogue {
 public:
  // The records read as zero until Build.
  StyleCatalogue();
  StyleCatalogue(const StyleCatalogue&) = delete;
  StyleCatalogue& operator=(const StyleCatalogue&) = delete;

  // Builds all 216 records, genre by genre and slot by slot. The random riffs draw from
  // `generator` in that order.
  void Build(RandomGenerator& generator);

  static bool Contains(int genre, int slot) {
    return genre >= 0 && genre < kGenreCount && slot >= 0 && slot < kSlotCount;
  }
  // Precondition: Contains(genre, slot).
  const CStyleParams& At(int genre, int slot) const { return Record(genre, slot); }
  // nullptr when outside the table.
  const CStyleParams* Find(int genre, int slot) const {
    return Contains(genre, slot) ? &Record(genre, slot) : nullptr;
  }
  // The record as At gives it, set up in `out` when it is not yet in use: a listing that
  // reads every record once touches one record's memory instead of all 216.
  void CopyRecord(int genre, int slot, CStyleParams& out) const;
  // The fields of the slot's record that the style list shows, from the style table alone:
  // they do not depend on the random riffs, so neither Build nor a record is needed.
  // Precondition: Contains(genre, slot).
  static StyleSummary Summary(int genre, int slot);
  // Slots 1..23 of the genre whose Japanese name is not empty, in order.
  std::vector<int> ListedSlots(int genre) const;
  // The listed slot whose Japanese name (Shift-JIS) equals `nameJa`; -1 when none.
  int FindSlotByName(int genre, std::string_view nameJa) const;

 private:
  // The record, set up on first use.
  const CStyleParams& Record(int genre, int slot) const;
  // Sets up the record in `style` (zero before Build). Under mutex_.
  void SetUp(int genre, int slot, CStyleParams& style) const;

  mutable std::mutex mutex_;
  bool built_ = false;
  // The common set-up up to the riff, the same for every record.
  CStyleParams common_;
  uint8_t riffs_[kGenreCount][kSlotCount][kRiffBytes];
  mutable std::atomic<bool> ready_[kGenreCount][kSlotCount];
  // Left uninitialised: only the records in use are ever written, so that the pages of the
  // others are never touched.
  mutable CStyleParams records_[kGenreCount][kSlotCount];
};

// The process-wide catalogue, built by BuildStyleCatalogue.
StyleCatalogue& Catalogue();
// Builds the process-wide catalogue. UI thread, once, before any list is filled.
void BuildStyleCatalogue(RandomGenerator& generator = ProcessRandom());

// The listed fields of a record.
StyleSummary SummaryOf(const CStyleParams& style);

// BPM as shown: 60000 / (tempoMicros / 1000), integer divisions.
int StyleBpm(const CStyleParams& style);
int StyleBpm(const StyleSummary& style);
// Japanese name as text (bounded by the field).
std::string_view StyleNameJa(const CStyleParams& style);
std::string_view StyleNameEn(const CStyleParams& style);
std::string_view StyleDescription(const CStyleParams& style);

// The engine's current style and knowledge base (process-wide, arrangement thread).
CStyleParams& CurrentStyle();
CKnowledgeBase& EngineKnowledgeBase();

// Copies the record into the engine's current style and runs the major knowledge-base
// set-up when its mode is 1, else the minor one.
void MakeStyleCurrent(const CStyleParams& style);

}  // namespace vmp
