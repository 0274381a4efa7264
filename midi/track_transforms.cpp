// Whole-track transformations. Operations that add events build the new event list in one
// pass and store it back, so that long tracks stay linear; they check first that the
// result fits the event table.
#include "midi/track_transforms.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace vmp {
namespace {

// Transforms whole MIDI tracks in place: it rescales resolution, remaps channels, transposes,
// reduces chords to one voice, converts and thins pitch bends, adds controller ramps,
// swing-quantizes and repairs notes. Most operations walk events by index and mark unwanted ones
// with the Dropped kind, then call Compact once to remove them all. Operations that add events
// first count the additions and check them with Fits, then build a new vector and hand it to
// Store. Several operations need the track in note form (NoteWithDuration events carrying a
// duration) and report an internal error otherwise. ReportM1tk suppresses repeats of the codes in
// kM1tkOnce until ClearM1tkOnceFlags runs.
constexpr ModuleMessage kM1tkMessages[] = {
    {0x2E00000C, "０ボイスには間引けません。"},
    {0x03000017, "複数のピッチベンドセンシティビティが設定されていました。"},
    {0x2E00001A, "拍子記号の位置が異常です。"},
    {0x2E00001B, "ピッチベンドの変換可能範囲を超えて変換しようとしました。"},
};
// Pairs the module tag with kM1tkMessages and a module-wide message; ReportM1tk passes this table
// to Report.
constexpr ModuleTable kM1tkTable{"M1TK", kM1tkMessages,
                                 "Midiのフォーマット1のトラックデータでエラーが発生しました。"};
// Codes that ReportM1tk shows at most once between calls to ClearM1tkOnceFlags; entry k here is
// guarded by gM1tkShown[k].
constexpr uint32_t kM1tkOnce[] = {m1tk::kSeveralSensitivities, m1tk::kTimeSignaturePosition,
                                  m1tk::kBeyondBendRange};
// There is one flag per once-only code. It is atomic so that exchange lets exactly one caller see
// false and report.
std::atomic<bool> gM1tkShown[std::size(kM1tkOnce)];

constexpr int kModulation = 1;
constexpr int kDataEntry = 6;
constexpr int kExpression = 11;
constexpr int kNrpnLsb = 98;
constexpr int kNrpnMsb = 99;
constexpr int kRpnLsb = 100;
constexpr int kRpnMsb = 101;

// Saturates 64-bit tick arithmetic into the 32-bit delta and duration fields, so 3000000000
// becomes INT32_MAX instead of wrapping.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool IsNoteStart(const CMidiEvent& e) {
  // Velocity is not checked here, so a raw note on with velocity 0 also counts as a start.
  return e.kind == EventKind::NoteWithDuration || e.kind == EventKind::NoteOn;
}

// Absolute time of every event.
std::vector<int64_t> Times(const CMidiTrack& track) {
  std::vector<int64_t> times(static_cast<size_t>(track.EventCount()));
  // Running sum of deltas: deltas 0, 96, 48 give times 0, 96, 144.
  int64_t t = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    t += track.EventAt(i)->delta;
    times[static_cast<size_t>(i)] = t;
  }
  return times;
}

// True when `extra` more events fit the table; otherwise reports and the caller stops.
bool Fits(const CMidiTrack& track, int64_t extra) {
  // The count is widened to 64 bits so that adding a large extra cannot overflow int.
  if (int64_t{track.EventCount()} + extra <= track.EventCapacity()) return true;
  ReportMdtk(mdtk::kTooMuchData);
  return false;
}

// Stores the rebuilt event list back into the track (which keeps its form).
void Store(CMidiTrack& track, std::vector<CMidiEvent>& events) {
  // The form is saved before clearing and set again after re-appending, so the track ends in the
  // form it started in.
  const TrackForm form = track.Form();
  track.ClearEvents();
  for (CMidiEvent& e : events) {
    // A negative Append result stops the copy, and the rest of the vector is not stored; callers
    // check Fits first so this should not be reached.
    if (track.Append(std::move(e)) < 0) break;
  }
  track.SetForm(form);
}

CMidiEvent Control(int channel, int controller, int value, int32_t delta) {
  CMidiEvent e(delta);
  // The value is clamped, so a computed expression step below 0 is sent as 0.
  e.SetControlChange(channel, controller, std::clamp(value, 0, 127));
  return e;
}

CMidiEvent Bend(int channel, int value, int32_t delta) {
  CMidiEvent e(delta);
  e.kind = EventKind::PitchBend;
  e.channel = static_cast<uint8_t>(channel);
  e.SetPitchBend(value);
  return e;
}

bool RequireNoteForm(const CMidiTrack& track, bool throughM1tk) {
  // Returns true only for note form; otherwise it reports kInternal through the chosen module and
  // returns false.
  if (track.Form() == TrackForm::Note) return true;
  if (throughM1tk) ReportM1tk(mdtk::kInternal);
  else ReportMdtk(mdtk::kInternal);
  return false;
}

// Octave folding into 0..127.
int FoldPitch(int pitch) {
  while (pitch < 0) pitch += 12;
  while (pitch > 127) pitch -= 12;
  // Moving by whole octaves keeps the pitch class: 130 becomes 118 and -5 becomes 7.
  return pitch;
}

// A channel of -1 selects every channel.
bool OnChannel(const CMidiEvent& e, int channel) { return channel == -1 || e.channel == channel; }

// Semitone offset of a bend value for `unit` bend units per semitone.
int BendOffset(int bend, int unit) { return (bend - kBendCentre) / unit; }

// Nine tenths, n times; v itself when that falls below half of v.
int ReducedVelocity(int v, int n) {
  // Each step truncates. With v=100 and n=2 the steps give 90 and then 81, which is kept. With n=7
  // the sequence ends at 45, which is below 50, so 100 is returned unchanged.
  int r = v;
  for (int k = 0; k < n; ++k) r = r * 9 / 10;
  return r < v / 2 ? v : r;
}

// Channel exchange core: channel a goes to b and, when swapping, b to a. Channels are
// compared with the second-port rule (+16 after an instrument name naming port B).
void RemapChannels(CMidiTrack& track, int a, int b, bool swap) {
  // Once an instrument-name meta naming port B is seen, portB stays set for the rest of the track;
  // earlier events compare with their own channel.
  bool portB = false;
  // Returns the channel an effective channel maps to, or -1 when it is left alone.
  auto target = [&](int effective) -> int {
    if (effective == a) return b;
    if (swap && effective == b) return a;
    return -1;
  };
  auto stored = [&](int channel) -> uint8_t {
    // Under the second-port rule a target above 15 is stored as its channel on that port.
    return static_cast<uint8_t>(portB && channel >= 16 ? channel - 16 : channel);
  };
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.IsMeta(meta::kInstrumentName) && e.IsSc88PortB()) portB = true;
    // Events without a channel are skipped, except SysEx, whose channel field holds the GS part.
    if (e.channel == kNoChannel && e.kind != EventKind::SysEx) continue;
    if (e.kind == EventKind::SysEx &&
        (e.subtype == sysex::kGsRhythmPart || e.subtype == sysex::kGsPartParameter)) {
      // Parts above 15 in GS part messages are not remapped.
      if (e.channel > 15) continue;
      const int effective = e.channel + (portB ? 16 : 0);
      const int to = target(effective);
      if (to < 0) continue;
      const uint8_t channel = stored(to);
      // F0 0A 41 10 42 12 40 <block> <param> <data> <checksum> F7
      if (e.length >= 12 && channel <= 15) {
        // Rhythm-part messages use address base 0x10 and part-parameter messages use 0x40.
        const int base = e.subtype == sysex::kGsRhythmPart ? 0x10 : 0x40;
        GsPartAddress(channel, base, e.Data() + 7);
        GsChecksum(e.Data());
      }
      // The channel field is updated even when the bytes were too short to rewrite.
      e.channel = channel;
      continue;
    }
    if (e.channel == kNoChannel || e.IsSysEx() || e.kind == EventKind::Meta) continue;
    // With port B active, a channel 3 event compares as 19. Mapping 19 to 20 then stores it as 4
    // through stored.
    const int effective = e.channel + (portB && e.channel < 16 ? 16 : 0);
    const int to = target(effective);
    if (to >= 0) e.channel = stored(to);
  }
}

}  // namespace

const ModuleTable& M1tkTable() { return kM1tkTable; }

void ReportM1tk(uint32_t code) {
  for (size_t i = 0; i < std::size(kM1tkOnce); ++i) {
    // exchange returns the previous flag, so the first call for a once-only code sets it and falls
    // through to report, while later calls return. Codes not listed always report.
    if (kM1tkOnce[i] == code && gM1tkShown[i].exchange(true)) return;
  }
  Report(kM1tkTable, code);
}

void ClearM1tkOnceFlags() {
  // Plain assignment to an atomic is a sequentially consistent store.
  for (auto& f : gM1tkShown) f = false;
}

// Returns true when at least one note's duration scaled to zero. It returns false when nothing
// changes or the track is rejected.
bool ChangeResolution(CMidiTrack& track, int oldDivision, int newDivision, int mode) {
  if (oldDivision == newDivision) return false;
  if (!RequireNoteForm(track, false)) return false;
  if (oldDivision <= 0 || newDivision <= 0) {
    ReportMdtk(mdtk::kInternal);
    return false;
  }
  const int64_t from = oldDivision;
  const int64_t to = newDivision;
  // A whole multiple scales every time exactly, leaving no carry: the same results
  // without a division per event.
  const int64_t factor = to % from == 0 ? to / from : 0;
  int64_t carry = 0;
  bool vanished = false;
  bool dropped = false;  // events for the compaction to remove
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    const int64_t d = e.delta;
    int64_t scaled;
    if (factor != 0) {
      scaled = factor * d;
    } else {
      // The carry keeps the unconverted remainder. For 480 to 96 with deltas 3 and 3, the first
      // gives 0 with carry 3, and the second gives 96*6/480 = 1 with carry 6-5 = 1.
      scaled = to * (carry + d) / from;
      carry = carry + d - from * scaled / to;
    }
    e.delta = Clamp32(scaled);
    // Events already Dropped before the call also trigger compaction.
    if (e.kind == EventKind::Dropped) dropped = true;
    if (e.kind != EventKind::NoteWithDuration) continue;
    // Durations are scaled on their own without a carry and truncate, so a 4-tick note going from
    // 480 to 96 becomes 0.
    const int64_t duration = factor != 0 ? factor * e.duration : to * e.duration / from;
    if (duration == 0) {
      vanished = true;
      // Mode 1 removes vanishing notes; any other mode keeps them at one tick.
      if (mode == 1) {
        e.kind = EventKind::Dropped;
        dropped = true;
      } else {
        e.duration = 1;
      }
    } else {
      e.duration = Clamp32(duration);
    }
  }
  if (dropped) track.Compact();
  return vanished;
}

void SwapChannels(CMidiTrack& track, int a, int b) { RemapChannels(track, a, b, true); }

void MoveChannel(CMidiTrack& track, int from, int to) { RemapChannels(track, from, to, false); }

void AddVelocity(CMidiTrack& track, int delta) {
  if (!RequireNoteForm(track, false)) return;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind == EventKind::NoteWithDuration) {
      // The sum is widened before adding so that a large delta cannot overflow, then clamped to
      // 0..127.
      e.velocity = static_cast<int32_t>(std::clamp<int64_t>(int64_t{e.velocity} + delta, 0, 127));
    }
  }
}

void TransposeNotes(CMidiTrack& track, int channel, int semitones) {
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    // No form check is made, so both note-form notes and raw note ons and offs are transposed;
    // silent note starts are left alone.
    const bool sounding = IsNoteStart(e) && e.velocity > 0;
    // A note off follows its note on, whatever velocity it was read with.
    if ((sounding || e.kind == EventKind::NoteOff) && OnChannel(e, channel)) {
      e.data1 = FoldPitch(e.data1 + semitones);
    }
  }
}

void AddTransposedNotes(CMidiTrack& track, int channel, int semitones) {
  // Selects sounding note-form notes on the channel; each one gains a transposed twin.
  auto selected = [&](const CMidiEvent& e) {
    return e.kind == EventKind::NoteWithDuration && e.velocity > 0 && OnChannel(e, channel);
  };
  int64_t extra = 0;
  // The bool adds as 0 or 1, counting the twins in advance so Fits can reject the whole change.
  for (int i = 0; i < track.EventCount(); ++i) extra += selected(*track.EventAt(i));
  if (extra == 0 || !Fits(track, extra)) return;
  std::vector<CMidiEvent> out;
  out.reserve(static_cast<size_t>(track.EventCount() + extra));
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    const bool copy = selected(e);
    out.push_back(std::move(e));
    if (copy) {
      // The copy is taken from the moved original in out. It keeps duration, velocity and channel,
      // and delta 0 puts it on the same tick.
      CMidiEvent added(out.back());
      added.delta = 0;
      added.data1 = FoldPitch(added.data1 + semitones);
      out.push_back(std::move(added));
    }
  }
  Store(track, out);
}

// A channel of 255 selects every channel. Pass 1 keeps the highest note of each tick; pass 2 cuts
// notes that overlap the next note.
void MakeMonophonic(CMidiTrack& track, int channel) {
  if (!RequireNoteForm(track, false)) return;
  auto ofChannel = [&](const CMidiEvent& e) {
    return e.kind == EventKind::NoteWithDuration && (channel == 255 || e.channel == channel);
  };
  // 1. Chords: notes of one tick, up to 64 collected; a note past the table is compared
  // with the highest collected so far, so that the result stays one voice.
  int chord[kMonophonicNotesPerTick];
  int collected = 0;
  // Resolves one tick by dropping collected notes below the highest pitch. Notes equal to the
  // highest all stay.
  auto closeTick = [&]() {
    if (collected > 1) {
      int highest = 0;
      for (int k = 0; k < collected; ++k) highest = std::max(highest, track.EventAt(chord[k])->data1);
      for (int k = 0; k < collected; ++k) {
        CMidiEvent& n = *track.EventAt(chord[k]);
        if (n.data1 < highest) n.kind = EventKind::Dropped;
      }
    }
    collected = 0;
  };
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    // A nonzero delta means a new tick, so the previous tick is resolved before this event is
    // looked at.
    if (e.delta != 0) closeTick();
    if (!ofChannel(e)) continue;
    if (collected < kMonophonicNotesPerTick) {
      chord[collected++] = i;
      continue;
    }
    // The table is full. A higher new note drops every collected note and starts over alone, a
    // lower one is dropped, and an equal one is neither dropped nor collected.
    int highestIndex = chord[0];
    for (int k = 1; k < collected; ++k) {
      if (track.EventAt(chord[k])->data1 > track.EventAt(highestIndex)->data1) highestIndex = chord[k];
    }
    if (e.data1 > track.EventAt(highestIndex)->data1) {
      for (int k = 0; k < collected; ++k) track.EventAt(chord[k])->kind = EventKind::Dropped;
      chord[0] = i;
      collected = 1;
    } else if (e.data1 < track.EventAt(highestIndex)->data1) {
      e.kind = EventKind::Dropped;
    }
  }
  // The last tick of the track is not examined.
  track.Compact();
  // 2. Cut every event at the next note of the channel.
  const std::vector<int64_t> times = Times(track);
  // Filled backwards: next[i] is the time of the first selected note after index i, which may be
  // on the same tick, or -1.
  int64_t nextNote = -1;  // time of the next note of the channel after the current event
  std::vector<int64_t> next(times.size(), -1);
  for (int i = track.EventCount() - 1; i >= 0; --i) {
    next[static_cast<size_t>(i)] = nextNote;
    if (ofChannel(*track.EventAt(i))) nextNote = times[static_cast<size_t>(i)];
  }
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (next[static_cast<size_t>(i)] < 0) continue;
    const int64_t gap = next[static_cast<size_t>(i)] - times[static_cast<size_t>(i)];
    // When the next note starts at or after this event's end, the event is left as it is. For a
    // note at 0 with duration 96 and the next note at 48, the duration becomes 48.
    if (gap >= e.duration) continue;
    // A gap of 0 means another selected note shares the tick, so this event is removed.
    if (gap == 0) e.kind = EventKind::Dropped;
    else e.duration = Clamp32(gap);
  }
  track.Compact();
}

// Each note gets the smaller of limit and the distance to the next note or End of Track. With
// limit 120 and the next note 96 ticks later, it gets 96; a note with nothing after it gets 0.
void LimitDurations(CMidiTrack& track, int limit) {
  if (!RequireNoteForm(track, true)) return;
  const std::vector<int64_t> times = Times(track);
  int64_t following = -1;  // time of the next note or End of Track
  for (int i = track.EventCount() - 1; i >= 0; --i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind == EventKind::NoteWithDuration) {
      // Notes on the same tick as the following note get gap 0.
      const int64_t gap = following < 0 ? 0 : following - times[static_cast<size_t>(i)];
      e.duration = Clamp32(std::min<int64_t>(limit, gap));
    }
    if (e.kind == EventKind::NoteWithDuration || e.IsEndOfTrack()) {
      following = times[static_cast<size_t>(i)];
    }
  }
}

void RemoveRpnZeroDataEntry(CMidiTrack& track) {
  // The RPN selection is tracked for the whole track, not per channel.
  int msb = -1;
  int lsb = -1;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind != EventKind::ControlChange) continue;
    switch (e.subtype) {
      case kRpnMsb: msb = e.value; break;
      case kRpnLsb: lsb = e.value; break;
      case kNrpnMsb:
      // Selecting an NRPN clears the RPN, so its data entry is kept.
      case kNrpnLsb: msb = lsb = -1; break;
      case kDataEntry:
        // Only data entry for RPN 0/0, pitch bend sensitivity in the MIDI standard, is dropped.
        if (msb == 0 && lsb == 0) e.kind = EventKind::Dropped;
        break;
      default: break;
    }
  }
  track.Compact();
}

void SetPitchBendSensitivity(CMidiTrack& track, int semitones) {
  // The sensitivity is written on the track's first channel; a missing channel or one beyond 15 is
  // refused.
  const int channel = track.FirstChannel();
  if (channel == kNoChannel || channel > 15) {
    ReportMdtk(mdtk::kChannelError);
    return;
  }
  if (!Fits(track, 3)) return;
  // The three events are inserted in this order so they read MSB, LSB, data entry, the sequence
  // PitchBendSensitivity looks for. Control clamps semitones to 0..127.
  track.InsertAtTick(0, Control(channel, kRpnMsb, 0, 0), kInsertAfter);
  track.InsertAtTick(0, Control(channel, kRpnLsb, 0, 0), kInsertAfter);
  track.InsertAtTick(0, Control(channel, kDataEntry, semitones, 0), kInsertAfter);
}

int PitchBendSensitivity(const CMidiTrack& track) {
  // True when index i exists and is a control change of that controller; the null check covers the
  // end of the track.
  auto is = [&](int i, int controller) {
    const CMidiEvent* e = track.EventAt(i);
    return e && e->kind == EventKind::ControlChange && e->subtype == controller;
  };
  int found = 0;
  int value = 12;
  // The three events must be adjacent. The last match wins, 12 is returned when none is found, and
  // more than one match is reported once.
  for (int i = 0; i + 2 < track.EventCount(); ++i) {
    if (is(i, kRpnMsb) && track.EventAt(i)->value == 0 && is(i + 1, kRpnLsb) &&
        track.EventAt(i + 1)->value == 0 && is(i + 2, kDataEntry)) {
      value = track.EventAt(i + 2)->value;
      ++found;
    }
  }
  if (found > 1) ReportM1tk(m1tk::kSeveralSensitivities);
  return value;
}

void AddExpressionSteps(CMidiTrack& track, int length, int steps) {
  if (steps <= 0 || length <= 0) {
    ReportM1tk(mdtk::kAddError);
    return;
  }
  // The error is reported but the work goes on with a truncated step: length 100 with 3 steps
  // gives s = 33.
  if (length % steps != 0) ReportM1tk(mdtk::kAddError);
  const int s = length / steps;
  // A note swells when it outlasts length and the next event starts more than length ticks later.
  auto swells = [&](int i) {
    const CMidiEvent& e = *track.EventAt(i);
    const CMidiEvent* next = track.EventAt(i + 1);
    return e.kind == EventKind::NoteWithDuration && e.duration > length && next &&
           next->delta > length;
  };
  int64_t extra = 0;
  for (int i = 0; i < track.EventCount(); ++i) extra += swells(i) ? steps : 0;
  if (extra == 0 || !Fits(track, extra)) return;
  std::vector<CMidiEvent> out;
  out.reserve(static_cast<size_t>(track.EventCount() + extra));
  int32_t taken = 0;  // ticks the swell took from the next event
  for (int i = 0; i < track.EventCount(); ++i) {
    // Evaluated before e is moved into out, because swells reads this event and its successor from
    // the track.
    const bool swell = swells(i);
    CMidiEvent& e = *track.EventAt(i);
    // Removes the ticks the previous swell used, so this event keeps its absolute time.
    e.delta -= taken;
    taken = 0;
    const int channel = e.channel;
    out.push_back(std::move(e));
    if (!swell) continue;
    for (int j = 0; j < steps; ++j) {
      // Steps rise by 8 to end at 127: 4 steps give 103, 111, 119 and 127. The first step is on
      // the note's tick and the rest are s apart.
      out.push_back(Control(channel, kExpression, 127 - 8 * (steps - 1 - j), j == 0 ? 0 : s));
    }
    // The steps span s*(steps-1) ticks, which is less than the next delta because that exceeds
    // length, so the next delta stays positive.
    taken = s * (steps - 1);
  }
  Store(track, out);
}

void AddModulation(CMidiTrack& track, int length) {
  // Each note adds a modulation reset, and a swelling note adds a second event raising modulation
  // to 127.
  int64_t extra = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = *track.EventAt(i);
    if (e.kind != EventKind::NoteWithDuration) continue;
    const CMidiEvent* next = track.EventAt(i + 1);
    extra += 1 + (e.duration > length && next && next->delta > length);
  }
  if (extra == 0 || !Fits(track, extra)) return;
  std::vector<CMidiEvent> out;
  out.reserve(static_cast<size_t>(track.EventCount() + extra));
  int32_t taken = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    e.delta -= taken;
    taken = 0;
    if (e.kind != EventKind::NoteWithDuration) {
      out.push_back(std::move(e));
      continue;
    }
    const CMidiEvent* next = track.EventAt(i + 1);
    const bool swell = e.duration > length && next && next->delta > length;
    const int channel = e.channel;
    // The reset takes over the note's delta and the note moves to delta 0, so the note's time is
    // unchanged.
    out.push_back(Control(channel, kModulation, 0, e.delta));
    e.delta = 0;
    out.push_back(std::move(e));
    if (swell) {
      out.push_back(Control(channel, kModulation, 127, length));
      // The next delta exceeds length, so subtracting it leaves that event at its old time with a
      // positive delta.
      taken = length;
    }
  }
  Store(track, out);
}

void AddPitchGlides(CMidiTrack& track, int length, int steps, int range) {
  if (!RequireNoteForm(track, true)) return;
  if (steps <= 0 || length <= 0 || length % steps != 0 || range <= 0) {
    ReportM1tk(mdtk::kProcessError);
    return;
  }
  const int s = length / steps;
  // Bend units per semitone: range 2 gives 4095.
  const int unit = 8191 / range;
  const int count = track.EventCount();
  // Target of each note's glide: the next note's pitch, f - range before an End of Track,
  // f when nothing follows.
  std::vector<int> target(static_cast<size_t>(count), -1);
  // Scanned backwards. For notes 60 then 64 before End of Track with range 2, note 60 targets 64
  // and note 64 targets 62.
  int upcoming = -1;  // pitch of the next note, or -2 for an End of Track, -1 nothing
  for (int i = count - 1; i >= 0; --i) {
    const CMidiEvent& e = *track.EventAt(i);
    if (e.kind == EventKind::NoteWithDuration) {
      const int f = e.data1;
      target[static_cast<size_t>(i)] = upcoming == -1 ? f : (upcoming == -2 ? f - range : upcoming);
      upcoming = f;
    } else if (e.IsEndOfTrack()) {
      upcoming = -2;
    }
  }
  // A note glides only when it outlasts length, has room before the next event, and its target
  // differs from its pitch.
  auto glides = [&](int i) {
    const CMidiEvent& e = *track.EventAt(i);
    const CMidiEvent* next = track.EventAt(i + 1);
    return e.kind == EventKind::NoteWithDuration && e.duration > length && next &&
           next->delta > length && target[static_cast<size_t>(i)] != e.data1;
  };
  // The initial 1 counts the centring bend placed before the final event.
  int64_t extra = 1;
  for (int i = 0; i < count; ++i) {
    if (track.EventAt(i)->kind == EventKind::NoteWithDuration) extra += 1 + (glides(i) ? steps : 0);
  }
  const int firstChannel = track.FirstChannel();
  if (!Fits(track, extra)) return;
  std::vector<CMidiEvent> out;
  out.reserve(static_cast<size_t>(count + extra));
  int32_t following = -1;  // delta the next event takes after a glide
  for (int i = 0; i < count; ++i) {
    const bool glide = glides(i);
    CMidiEvent& e = *track.EventAt(i);
    if (following >= 0) {
      e.delta = following;
      following = -1;
    }
    // Before the last event, a centring bend on the first channel takes that event's delta so the
    // bend comes first.
    if (i == count - 1 && firstChannel != kNoChannel && firstChannel <= 15) {
      out.push_back(Bend(firstChannel, kBendCentre, e.delta));
      e.delta = 0;
    }
    if (e.kind != EventKind::NoteWithDuration) {
      out.push_back(std::move(e));
      continue;
    }
    const int channel = e.channel;
    const int f = e.data1;
    // Each note is preceded by a centring bend that takes its delta, so the note keeps its time
    // and starts unbent.
    out.push_back(Bend(channel, kBendCentre, e.delta));
    e.delta = 0;
    out.push_back(std::move(e));
    if (!glide) continue;
    const int gap = track.EventAt(i + 1)->delta;
    // The shift is clamped to the bend range, so one glide never exceeds range semitones.
    const int h = std::clamp(target[static_cast<size_t>(i)] - f, -range, range);
    for (int k = 0; k < steps; ++k) {
      // Step k bends by k*(unit*h/steps): with range 2, h 2 and 4 steps, that is centre plus 0,
      // 2047, 4094 and 6141. The first step comes gap - length after the note.
      out.push_back(Bend(channel, kBendCentre + k * (unit * h / steps), k == 0 ? gap - length : s));
    }
    // The next event gets delta s, so the glide spans (gap - length) + s*(steps-1) + s = gap ticks
    // and that event keeps its time.
    following = s;
  }
  Store(track, out);
}

void PitchBendToNotes(CMidiTrack& track, int range) {
  if (range == 0) return;
  if (range < 0) {
    ReportM1tk(mdtk::kInternal);
    return;
  }
  // Bend units per semitone, used by BendOffset to turn a bend into whole semitones.
  const int unit = 8191 / range;
  // 1. Bends that repeat the current offset, and modulation, go.
  int offset = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind == EventKind::PitchBend) {
      // A bend that keeps the same semitone offset is dropped; only changes of offset matter
      // below.
      const int o = BendOffset(e.PitchBend(), unit);
      if (o == offset) e.kind = EventKind::Dropped;
      else offset = o;
    } else if (e.kind == EventKind::ControlChange && e.subtype == kModulation) {
      e.kind = EventKind::Dropped;
    }
  }
  track.Compact();
  // 2. Each note takes the current bend; bends inside it become notes of their own.
  auto limited = [](int pitch) {
    if (pitch > 127 || pitch < 0) {
      ReportM1tk(mdtk::kInternal);
      return std::clamp(pitch, 0, 127);
    }
    return pitch;
  };
  const std::vector<int64_t> times = Times(track);
  int bend = kBendCentre;
  int i = 0;
  while (i < track.EventCount()) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind == EventKind::PitchBend) {
      bend = e.PitchBend();
      ++i;
      continue;
    }
    if (e.kind != EventKind::NoteWithDuration) {
      ++i;
      continue;
    }
    if (e.duration == 0) {
      e.kind = EventKind::Dropped;  // removed with the others in step 3
      ++i;
      continue;
    }
    const int f = e.data1;
    const int velocity = e.velocity;
    // The note takes the offset of the latest bend before it, and its velocity is reduced once per
    // semitone moved.
    const int shift = BendOffset(bend, unit);
    e.data1 = limited(f + shift);
    if (e.data1 != f) e.velocity = ReducedVelocity(velocity, std::abs(e.data1 - f));
    const int64_t start = times[static_cast<size_t>(i)];
    const int64_t end = start + e.duration;
    int sounding = i;
    int j = i + 1;
    // Bends inside the note split it. For a note at 0 lasting 96 and a +2 bend at 48, the note
    // shrinks to 48 and the bend becomes a 48-tick note two semitones higher.
    for (; j < track.EventCount() && times[static_cast<size_t>(j)] < end; ++j) {
      CMidiEvent& b = *track.EventAt(j);
      if (b.kind != EventKind::PitchBend) continue;
      bend = b.PitchBend();
      const int o = BendOffset(bend, unit);
      const int64_t remaining = end - times[static_cast<size_t>(j)];
      CMidiEvent& before = *track.EventAt(sounding);
      before.duration = Clamp32(before.duration - remaining);
      if (before.duration < 1) ReportM1tk(mdtk::kBadPerformanceData2);
      const int channel = b.channel;
      b.kind = EventKind::NoteWithDuration;
      b.channel = static_cast<uint8_t>(channel);
      b.data1 = limited(f + o);
      b.duration = Clamp32(remaining);
      b.velocity = o != 0 ? ReducedVelocity(velocity, std::abs(b.data1 - f)) : velocity;
      b.value = 0;
      sounding = j;
    }
    // The outer loop resumes after every event starting inside the note, with bend holding the
    // last bend seen there.
    i = j;
  }
  // 3. Notes left without a length, then the remaining bends.
  for (int k = 0; k < track.EventCount(); ++k) {
    CMidiEvent& e = *track.EventAt(k);
    // Notes cut to nothing by a bend on their own tick are removed.
    if (e.kind == EventKind::NoteWithDuration && e.duration <= 0) e.kind = EventKind::Dropped;
  }
  track.Compact();
  for (int k = 0; k < track.EventCount(); ++k) {
    CMidiEvent& e = *track.EventAt(k);
    // Bends inside notes have become notes already; every bend still left is removed.
    if (e.kind == EventKind::PitchBend) e.kind = EventKind::Dropped;
  }
  track.Compact();
}

void ThinPitchBends(CMidiTrack& track) {
  if (track.Form() != TrackForm::Note) {
    ReportM1tk(mdtk::kInternal);
    return;
  }
  // Raw form gives explicit note ons and offs, so notes held across a bend can be tracked.
  track.ToRawForm();
  if (track.Form() != TrackForm::Raw) return;  // no room for the note offs (reported)
  bool held[128] = {};
  int heldCount = 0;
  bool noteSinceBend = false;
  // newer and older are the two most recent bends kept as candidates for judging the next bend.
  int newer = -1;  // P
  int older = -1;  // Q
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    const int pitch = std::clamp(e.data1, 0, 127);
    if (e.kind == EventKind::NoteOn) {
      if (!held[pitch]) ++heldCount;
      held[pitch] = true;
      noteSinceBend = true;
    } else if (e.kind == EventKind::NoteOff) {
      if (held[pitch]) --heldCount;
      held[pitch] = false;
    } else if (e.kind == EventKind::PitchBend) {
      // A bend can only remove its predecessor when no note is held, no note started since the
      // previous bend, and two earlier bends are known.
      if (noteSinceBend || heldCount > 0 || older < 0) {
        older = newer;
        newer = i;
        noteSinceBend = false;
        continue;
      }
      const int q = track.EventAt(older)->PitchBend();
      const int p = track.EventAt(newer)->PitchBend();
      const int c = e.PitchBend();
      // The middle bend is dropped when the three values run one way: 1000, 2000, 3000 drops 2000.
      // Both candidates then reset.
      if ((q <= p && p <= c) || (q >= p && p >= c)) {
        track.EventAt(newer)->kind = EventKind::Dropped;
        newer = older = -1;
      } else {
        older = newer;
        newer = i;
      }
    }
  }
  // Bends that repeat the value of the bend before them.
  const CMidiEvent* previous = nullptr;
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind != EventKind::PitchBend) continue;
    // Pointers into the track stay valid because nothing is compacted inside this loop; the bend
    // value is compared over both data fields.
    if (previous && previous->data1 == e.data1 && previous->value == e.value) {
      e.kind = EventKind::Dropped;
    } else {
      previous = &e;
    }
  }
  track.Compact();
  track.ToNoteForm();
}

// Moves event index by toOffset - fromOffset ticks, taking the shift from neighbouring deltas, and
// returns time adjusted by the last amount taken.
int64_t MoveNote(CMidiTrack& track, int index, int64_t time, int fromOffset, int toOffset) {
  CMidiEvent* moved = track.EventAt(index);
  if (!moved) {
    ReportMdtk(mdtk::kInternal);
    return time;
  }
  const int64_t shift = int64_t{toOffset} - fromOffset;
  if (shift == 0) return time;
  int64_t lastTaken = 0;
  if (shift > 0) {
    // Moving later: shift 10 with following deltas 4 and 20 takes 4, then 6, leaving 0 and 14, and
    // returns time + 6. Zero deltas are skipped.
    moved->delta = Clamp32(moved->delta + shift);
    int64_t left = shift;
    for (int k = index + 1; k < track.EventCount() && left > 0; ++k) {
      CMidiEvent& e = *track.EventAt(k);
      const int64_t take = std::min<int64_t>(left, std::max(e.delta, 0));
      if (take == 0) continue;
      e.delta = Clamp32(e.delta - take);
      left -= take;
      lastTaken = take;
    }
    return time + lastTaken;
  }
  int64_t left = -shift;
  // Moving earlier takes from this event's delta and then from earlier ones, and the last amount
  // taken is added to the following event.
  for (int k = index; k >= 0 && left > 0; --k) {
    CMidiEvent& e = *track.EventAt(k);
    const int64_t take = std::min<int64_t>(left, std::max(e.delta, 0));
    if (take == 0) continue;
    e.delta = Clamp32(e.delta - take);
    left -= take;
    lastTaken = take;
  }
  if (CMidiEvent* after = track.EventAt(index + 1)) after->delta = Clamp32(after->delta + lastTaken);
  return time - lastTaken;
}

void SwingQuantize(CMidiTrack& track, int grid) {
  if (grid <= 0) {
    ReportMdtk(mdtk::kInternal);
    return;
  }
  // With grid 96, third is 32 and half is 48. A lone note at offset 60 moves to 64, and one at 20
  // moves to 0.
  const int third = grid / 3;
  const int half = grid / 2;
  std::vector<int64_t> times = Times(track);
  // Each event at or past the current cell's end advances the cell by one grid.
  int64_t cell = -grid;  // start of the current cell; the first event opens cell 0
  for (int i = 0; i < track.EventCount(); ++i) {
    if (times[static_cast<size_t>(i)] < cell + grid) continue;
    cell += grid;
    // Notes that start inside the new cell, in order.
    std::vector<int> notes;
    // Each cell rescans from the start of the track, because moves shift the times of later
    // events.
    for (int k = 0; k < track.EventCount(); ++k) {
      const int64_t t = times[static_cast<size_t>(k)];
      if (t >= cell + grid) break;
      if (t >= cell && IsNoteStart(*track.EventAt(k))) notes.push_back(k);
    }
    if (notes.empty()) continue;
    auto offsetOf = [&](int k) { return static_cast<int>(times[static_cast<size_t>(k)] - cell); };
    auto move = [&](int k, int to) {
      MoveNote(track, k, times[static_cast<size_t>(k)], offsetOf(k), to);
      // Times are recomputed after every move, since MoveNote changes deltas around the note.
      times = Times(track);
    };
    const int first = offsetOf(notes.front());
    if (notes.size() == 1) {
      move(notes[0], first < half ? 0 : 2 * third);
      continue;
    }
    const int last = offsetOf(notes.back());
    // Only the first two notes move. An early first note goes to 0, and the second goes to a third
    // or two thirds depending on where the last note is; otherwise they go to a third and two
    // thirds.
    if (first < half) {
      move(notes[0], 0);
      move(notes[1], last < half ? third : 2 * third);
    } else {
      move(notes[0], third);
      move(notes[1], 2 * third);
    }
  }
}

// Returns the first note start in [from, to). Without one, it returns the first event time at or
// after to, and failing that the track's end time.
int64_t FirstNoteTimeIn(const CMidiTrack& track, int64_t from, int64_t to) {
  int64_t time = 0;
  int64_t firstAfter = -1;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = *track.EventAt(i);
    time += e.delta;
    if (IsNoteStart(e) && time >= from && time < to) return time;
    if (time >= to && firstAfter < 0) firstAfter = time;
  }
  return firstAfter >= 0 ? firstAfter : time;
}

// Returns the last note start in [from, to), or 0 when there is none.
int64_t LastNoteTimeIn(const CMidiTrack& track, int64_t from, int64_t to) {
  int64_t time = 0;
  int64_t last = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = *track.EventAt(i);
    time += e.delta;
    if (IsNoteStart(e) && time >= from && time < to) last = time;
  }
  return last;
}

// Repairs at most one fault of the first faulty note and returns true; it returns false once every
// note passes. A note with pitch 130 and velocity 200 needs two calls.
bool Validate(CMidiTrack& track) {
  if (track.Form() != TrackForm::Note) {
    ReportMdtk(mdtk::kInternal);
    // A track that is not in note form is reported and counts as faulty.
    return true;
  }
  for (int i = 0; i < track.EventCount(); ++i) {
    CMidiEvent& e = *track.EventAt(i);
    if (e.kind != EventKind::NoteWithDuration) continue;
    if (e.data1 < 0) {
      e.data1 = 0;
    } else if (e.data1 > 127) {
      e.data1 = 127;
    } else if ((e.duration < 0 || e.delta < 0) && e.velocity != 0) {
      // Silenced; once silent the note counts as repaired, so that a caller repeating
      // Validate until it returns false comes to an end.
      e.velocity = 0;
    } else if (e.velocity < 0) {
      e.velocity = 0;
    } else if (e.velocity > 127) {
      e.velocity = 127;
    } else {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace vmp
