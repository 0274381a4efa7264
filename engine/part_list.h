// Part lists: the engine's fixed-capacity lists of chord items, section labels, pedal items
// and notes, in time order. Every generator hands its part to the track writers in one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vmp {

// Field `kind` of a part item.
enum class ItemKind : int32_t {
  Chord = 0,         // chord code and bass digits; no sound
  SectionLabel = 1,  // a 4-character drum-section label
  Pedal = 2,         // sustain pedal: `value` is the CC64 value
  Note = 144,        // `value` is the note number; 0 or less is a rest
};

struct PartItem {
  int32_t length = 0;  // ticks, 96 per quarter note
  int32_t value = 0;
  ItemKind kind = ItemKind::Note;
  char chordCode[4] = {};
  char bassDigits[2] = {};
  char label[4] = {};
};

PartItem NoteItem(int lengthTicks, int value);

// At most 16383 items: appending to a list that holds 16383 reports ZOAC 0xff010134 and
// appends nothing. Items are stored by value; the storage is kept between passes.
class CPartList {
 public:
  static constexpr int kCapacity = 16384;

  bool Append(const PartItem& item) {
    if (Count() >= kCapacity - 1) return AppendAtLimit(item);
    items_.push_back(item);
    return true;
  }
  // Inserts at position index (0..Count()) under the same limit.
  bool Insert(int index, const PartItem& item);
  void Clear() { items_.clear(); }
  // Makes room for `count` items (no more than the list may hold), so that appending
  // that many allocates once. Changes no item.
  void Reserve(int count) {
    items_.reserve(static_cast<size_t>(std::clamp(count, 0, kCapacity - 1)));
  }
  int Count() const { return static_cast<int>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  PartItem& operator[](int index) { return items_[static_cast<size_t>(index)]; }
  const PartItem& operator[](int index) const { return items_[static_cast<size_t>(index)]; }
  const PartItem* begin() const { return items_.data(); }
  const PartItem* end() const { return items_.data() + items_.size(); }
  // Sum of the items' lengths.
  int64_t TotalTicks() const;
  // Leading silence: lengths of the note items of value <= 0 before the first sounding
  // note, counted up to `limitTicks`.
  int LeadingSilence(int limitTicks) const;

 private:
  bool Room() const;
  // Append when the list holds 16383 items or more (reported, nothing appended).
  bool AppendAtLimit(const PartItem& item);
  std::vector<PartItem> items_;
};

}  // namespace vmp
