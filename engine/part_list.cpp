#include "engine/part_list.h"

#include <algorithm>

#include "styles/zoac.h"

namespace vmp {

PartItem NoteItem(int lengthTicks, int value) {
  PartItem item;
  item.length = lengthTicks;
  item.value = value;
  item.kind = ItemKind::Note;
  return item;
}

bool CPartList::Room() const {
  if (Count() >= kCapacity) return false;
  if (Count() == kCapacity - 1) {
    ReportEngineError(zoac::kNoteMemory);
    return false;
  }
  return true;
}

bool CPartList::AppendAtLimit(const PartItem& item) {
  if (!Room()) return false;
  items_.push_back(item);
  return true;
}

bool CPartList::Insert(int index, const PartItem& item) {
  if (index < 0 || index > Count() || !Room()) return false;
  items_.insert(items_.begin() + index, item);
  return true;
}

int64_t CPartList::TotalTicks() const {
  int64_t total = 0;
  for (const PartItem& item : items_) total += item.length;
  return total;
}

int CPartList::LeadingSilence(int limitTicks) const {
  int silence = 0;
  for (const PartItem& item : items_) {
    if (item.kind != ItemKind::Note) continue;
    if (item.value > 0) break;
    silence += item.length;
    if (silence >= limitTicks) return limitTicks;
  }
  return std::min(silence, limitTicks);
}

}  // namespace vmp
