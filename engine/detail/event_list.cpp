#include "engine/detail/event_list.h"

#include <algorithm>

namespace vmp::detail {

EventList EventList::From(CMidiTrack& track) {
  EventList list;
  int64_t tick = 0;
  const int count = track.EventCount();
  list.events_.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CMidiEvent& e = *track.EventAt(i);
    tick += e.delta;
    if (e.IsEndOfTrack()) {
      list.endTick_ = std::max(list.endTick_, tick);
      list.hasEnd_ = true;
      continue;
    }
    list.events_.push_back({tick, static_cast<double>(i), std::move(e)});
  }
  list.taken_ = list.events_.size();
  return list;
}

void EventList::Add(int64_t tick, double order, CMidiEvent event) {
  events_.push_back({tick, order, std::move(event)});
}

void EventList::Sort() {
  const auto before = [](const TimedEvent& a, const TimedEvent& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
  };
  // Effects append their events after the track's own, which are in order already: sort
  // the appended ones and merge them in.
  const auto middle = events_.begin() + static_cast<std::ptrdiff_t>(std::min(taken_, events_.size()));
  if (std::is_sorted(events_.begin(), middle, before)) {
    std::stable_sort(middle, events_.end(), before);
    std::inplace_merge(events_.begin(), middle, events_.end(), before);
  } else {
    std::stable_sort(events_.begin(), events_.end(), before);
  }
  taken_ = events_.size();
}

int EventList::NextNote(int i) const {
  for (size_t j = static_cast<size_t>(i) + 1; j < events_.size(); ++j) {
    if (events_[j].event.kind == EventKind::NoteWithDuration) return static_cast<int>(j);
  }
  return -1;
}

void EventList::WriteTo(CMidiTrack& track) {
  Sort();
  const TrackForm form = track.Form();
  track.ClearEvents();
  int64_t previous = 0;
  for (TimedEvent& t : events_) {
    const int64_t tick = std::max<int64_t>(t.tick, 0);
    t.event.delta = static_cast<int32_t>(tick - previous);
    previous = tick;
    track.Append(std::move(t.event));
  }
  if (hasEnd_) {
    CMidiEvent end(static_cast<int32_t>(std::max<int64_t>(endTick_ - previous, 0)));
    end.kind = EventKind::Meta;
    end.subtype = meta::kEndOfTrack;
    track.Append(std::move(end));
  }
  track.SetForm(form);
}

CMidiEvent MakeNote(int channel, int note, int velocity, int duration) {
  CMidiEvent e(0);
  e.SetNote(channel, note, velocity, duration);
  return e;
}

CMidiEvent MakeControl(int channel, int controller, int value) {
  CMidiEvent e(0);
  e.SetControlChange(channel, controller, value);
  return e;
}

CMidiEvent MakeBend(int channel, int msb, int lsb) {
  CMidiEvent e(0);
  e.kind = EventKind::PitchBend;
  e.channel = static_cast<uint8_t>(channel);
  e.value = msb;
  e.data1 = lsb;
  return e;
}

}  // namespace vmp::detail
