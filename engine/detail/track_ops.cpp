#include "engine/detail/track_ops.h"

#include <algorithm>
#include <cstring>
#include <map>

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
  e.kind = EventKind::NoteWithDuration;
  e.channel = static_cast<uint8_t>(channel);
  e.data1 = note;
  e.velocity = velocity;
  e.duration = duration;
  const uint8_t kind = 0x10;
  e.SetData(&kind, 1);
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

void MoveChannel(CMidiTrack& track, int from, int to) {
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = track.Event(i);
    if (e.channel == from && e.kind != EventKind::Meta && !e.IsSysEx()) {
      e.channel = static_cast<uint8_t>(to);
    }
  }
}

void TransposeNotes(CMidiTrack& track, int channel, int semitones) {
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = track.Event(i);
    if (!e.IsNote() || e.kind == EventKind::NoteOff || e.velocity <= 0) continue;
    if (channel != -1 && e.channel != channel) continue;
    int note = e.data1 + semitones;
    while (note < 0) note += 12;
    while (note > 127) note -= 12;
    e.data1 = note;
  }
}

void MakeMonophonic(CMidiTrack& track, int channel) {
  EventList list = EventList::From(track);
  auto& ev = list.Events();
  auto onChannel = [channel](const CMidiEvent& e) {
    return e.kind == EventKind::NoteWithDuration && (channel == 255 || e.channel == channel);
  };
  // Keep the highest note of each tick.
  std::map<int64_t, int> highest;
  for (const TimedEvent& t : ev) {
    if (!onChannel(t.event)) continue;
    auto [it, added] = highest.emplace(t.tick, t.event.data1);
    if (!added) it->second = std::max(it->second, t.event.data1);
  }
  std::vector<TimedEvent> kept;
  kept.reserve(ev.size());
  std::map<int64_t, bool> taken;
  for (TimedEvent& t : ev) {
    if (onChannel(t.event)) {
      if (t.event.data1 < highest[t.tick] || taken[t.tick]) continue;
      taken[t.tick] = true;
    }
    kept.push_back(std::move(t));
  }
  ev = std::move(kept);
  list.Sort();
  // Cut each note at the next note start of the channel.
  int64_t nextStart = -1;
  for (int i = static_cast<int>(ev.size()) - 1; i >= 0; --i) {
    TimedEvent& t = ev[static_cast<size_t>(i)];
    if (!onChannel(t.event)) continue;
    if (nextStart >= 0 && t.tick + t.event.duration > nextStart) {
      t.event.duration = static_cast<int32_t>(nextStart - t.tick);
    }
    nextStart = t.tick;
  }
  std::erase_if(ev, [&](const TimedEvent& t) { return onChannel(t.event) && t.event.duration <= 0; });
  list.WriteTo(track);
}

void LimitDurations(CMidiTrack& track, int limit) {
  EventList list = EventList::From(track);
  auto& ev = list.Events();
  for (size_t i = 0; i < ev.size(); ++i) {
    CMidiEvent& e = ev[i].event;
    if (e.kind != EventKind::NoteWithDuration) continue;
    const int next = list.NextNote(static_cast<int>(i));
    const int64_t room = next >= 0 ? ev[static_cast<size_t>(next)].tick - ev[i].tick
                                   : list.EndTick() - ev[i].tick;
    e.duration = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(e.duration, limit), 0, room));
  }
  list.WriteTo(track);
}

void RemoveRpnZeroDataEntry(CMidiTrack& track) {
  int msb = -1;
  int lsb = -1;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = track.Event(i);
    if (e.kind != EventKind::ControlChange) continue;
    if (e.subtype == 101) msb = e.value;
    if (e.subtype == 100) lsb = e.value;
    if (e.subtype == 98 || e.subtype == 99) msb = lsb = -1;
    if (e.subtype == 6 && msb == 0 && lsb == 0) e.kind = EventKind::Dropped;
  }
  track.Compact();
}

void SetPitchBendSensitivity(CMidiTrack& track, int semitones) {
  const int channel = std::max(track.FirstChannel(), 0);
  int at = 0;
  int64_t tick = 0;
  while (at < track.EventCount()) {
    tick += track.Event(at).delta;
    if (tick != 0 || track.Event(at).IsEndOfTrack()) break;
    ++at;
  }
  for (auto [cc, value] : {std::pair{101, 0}, {100, 0}, {6, semitones}}) {
    track.Insert(at++, kInsertBefore, MakeControl(channel, cc, value));
  }
}

namespace {
int BendOffset(const CMidiEvent& bend, int range) {
  const int unit = 8191 / std::max(range, 1);
  return (bend.PitchBend() - 8192) / std::max(unit, 1);
}
}  // namespace

void PitchBendToNotes(CMidiTrack& track, int range) {
  if (range == 0) return;
  EventList list = EventList::From(track);
  auto& ev = list.Events();
  std::erase_if(ev, [](const TimedEvent& t) {
    return t.event.kind == EventKind::ControlChange && t.event.subtype == 1;
  });
  // Each note takes the offset of the bend in force at its start; a bend inside a note
  // ends it there and continues it at the bent pitch.
  std::vector<TimedEvent> out;
  std::map<int, int> offset;  // per channel
  for (size_t i = 0; i < ev.size(); ++i) {
    TimedEvent& t = ev[i];
    if (t.event.kind == EventKind::PitchBend) {
      offset[t.event.channel] = BendOffset(t.event, range);
      continue;
    }
    if (t.event.kind != EventKind::NoteWithDuration || t.event.duration <= 0) {
      if (t.event.kind != EventKind::NoteWithDuration) out.push_back(t);
      continue;
    }
    const int base = t.event.data1;
    int64_t start = t.tick;
    int current = offset[t.event.channel];
    const int64_t end = t.tick + t.event.duration;
    for (size_t j = i + 1; j < ev.size() && ev[j].tick < end; ++j) {
      if (ev[j].event.kind != EventKind::PitchBend || ev[j].event.channel != t.event.channel) continue;
      const int next = BendOffset(ev[j].event, range);
      if (next == current) continue;
      if (ev[j].tick > start) {
        TimedEvent piece = t;
        piece.tick = start;
        piece.event.data1 = std::min(base + current, 127);
        piece.event.duration = static_cast<int32_t>(ev[j].tick - start);
        out.push_back(piece);
      }
      start = ev[j].tick;
      current = next;
    }
    TimedEvent last = t;
    last.tick = start;
    last.order = t.order + 0.25;
    last.event.data1 = std::clamp(base + current, 0, 127);
    last.event.duration = static_cast<int32_t>(end - start);
    if (last.event.duration > 0) out.push_back(last);
  }
  ev = std::move(out);
  list.WriteTo(track);
}

void AddPitchGlides(CMidiTrack& track, int length, int steps, int range) {
  if (steps <= 0 || length % steps != 0 || range <= 0) return;
  const int s = length / steps;
  const int unit = 8191 / range;
  EventList list = EventList::From(track);
  auto& ev = list.Events();
  const size_t count = ev.size();
  for (size_t i = 0; i < count; ++i) {
    const TimedEvent t = ev[i];
    if (t.event.kind != EventKind::NoteWithDuration) continue;
    CMidiEvent centre = MakeBend(t.event.channel, 64, 0);
    list.Add(t.tick, t.order - 0.5, centre);
    if (t.event.duration <= length) continue;
    const int next = list.NextNote(static_cast<int>(i));
    const int64_t nextTick = next >= 0 ? ev[static_cast<size_t>(next)].tick : list.EndTick();
    const int64_t e = nextTick - t.tick;
    if (e <= length) continue;
    const int target = next >= 0 ? ev[static_cast<size_t>(next)].event.data1 : t.event.data1 - range;
    const int h = std::clamp(target - t.event.data1, -range, range);
    if (h == 0) continue;
    for (int k = 0; k < steps; ++k) {
      CMidiEvent bend(0);
      bend.kind = EventKind::PitchBend;
      bend.channel = t.event.channel;
      bend.SetPitchBend(8192 + k * (unit * h / steps));
      list.Add(t.tick + (e - length) + int64_t{k} * s, t.order + 0.5, bend);
    }
  }
  list.WriteTo(track);
}

void AddModulation(CMidiTrack& track, int length) {
  EventList list = EventList::From(track);
  auto& ev = list.Events();
  const size_t count = ev.size();
  for (size_t i = 0; i < count; ++i) {
    const TimedEvent t = ev[i];
    if (t.event.kind != EventKind::NoteWithDuration) continue;
    list.Add(t.tick, t.order - 0.5, MakeControl(t.event.channel, 1, 0));
    if (t.event.duration > length) {
      const int64_t following = i + 1 < count ? ev[i + 1].tick : list.EndTick();
      if (following - t.tick > length) list.Add(t.tick + length, t.order + 0.5, MakeControl(t.event.channel, 1, 127));
    }
  }
  list.WriteTo(track);
}

void AddExpressionSteps(CMidiTrack& track, int length, int steps) {
  if (steps <= 0) return;
  const int s = length / steps;
  EventList list = EventList::From(track);
  auto& ev = list.Events();
  const size_t count = ev.size();
  for (size_t i = 0; i < count; ++i) {
    const TimedEvent t = ev[i];
    if (t.event.kind != EventKind::NoteWithDuration || t.event.duration <= length) continue;
    const int64_t following = i + 1 < count ? ev[i + 1].tick : list.EndTick();
    if (following - t.tick <= length) continue;
    for (int j = 0; j < steps; ++j) {
      list.Add(t.tick + int64_t{j} * s, t.order + 0.5 + j * 0.01,
               MakeControl(t.event.channel, 11, 127 - 8 * (steps - 1 - j)));
    }
  }
  list.WriteTo(track);
}

bool ValidateTracks(const std::vector<std::unique_ptr<CMidiTrack>>& tracks) {
  for (const auto& track : tracks) {
    const int count = track->EventCount();
    if (count == 0 || !track->Event(count - 1).IsEndOfTrack()) return false;
    for (int i = 0; i < count; ++i) {
      if (track->Event(i).delta < 0) return false;
      if (i + 1 < count && track->Event(i).IsEndOfTrack()) return false;
    }
  }
  return true;
}

bool BuildFormat1Image(std::vector<std::unique_ptr<CMidiTrack>>& tracks, int division,
                       std::vector<uint8_t>& image) {
  image.clear();
  const uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                              static_cast<uint8_t>(tracks.size() >> 8),
                              static_cast<uint8_t>(tracks.size() & 0xFF),
                              static_cast<uint8_t>(division >> 8),
                              static_cast<uint8_t>(division & 0xFF)};
  image.resize(sizeof header);
  std::memcpy(image.data(), header, sizeof header);
  bool complete = true;
  for (auto& track : tracks) {
    if (track->Form() == TrackForm::Note) track->ToRawForm();
    if (!track->BuildChunk("MTrk")) complete = false;
    const auto bytes = track->UsedBytes();
    image.insert(image.end(), bytes.begin(), bytes.end());
  }
  return complete;
}

}  // namespace vmp::detail
