// The part track writer: turns the note lists of the melody (1), counter-melody (4),
// channel 5 and interlude (15) into tracks, decorated with the style's ornaments, then
// applies the part's expression effects.
//
// Ornaments are written while walking the list (each returns the delta for the next
// item); expression effects run over the finished track in absolute time, so inserting a
// bend or a grace note never moves the other events.
#include <algorithm>
#include <cstring>

#include "engine/detail/event_list.h"
#include "engine/engine.h"
#include "midi/midi_track.h"
#include "midi/track_transforms.h"
#include "platform/message_sink.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

using detail::EventList;
using detail::MakeBend;
using detail::MakeControl;
using detail::MakeNote;
using detail::TimedEvent;

int ScaleBelow(int pitch, const WeightString& weights) {
  for (int p = pitch - 1; p >= pitch - 12; --p) {
    if (weights.IsScaleTone(p)) return p;
  }
  return pitch - 1;
}

int ScaleAbove(int pitch, const WeightString& weights) {
  for (int p = pitch + 1; p <= pitch + 12; ++p) {
    if (weights.IsScaleTone(p)) return p;
  }
  return pitch + 1;
}

bool NonPiano(int program) { return program > 15 && program != 99; }

}  // namespace

struct CArrangementEngine::Ornament {
  CMidiTrack* track = nullptr;
  int channel = 0;
  int part = 0;
  int delta = 0;
  int note = 0;
  int velocity = 0;
  int length = 0;
  int position = 0;  // ticks since the current chord item, this note included
  int chordLength = 0;
  WeightString weights;
};

namespace {

// Writes the notes of one ornament at offsets from the item's start.
class Figure {
 public:
  Figure(CArrangementEngine& engine, CMidiTrack& track, int channel, int delta, int length)
      : engine_(engine), track_(track), channel_(channel), delta_(delta), length_(length) {}
  void Note(int offset, int note, int velocity, int duration) {
    const int delta = first_ ? delta_ + offset : offset - last_;
    engine_.AddPartNote(track_, channel_, delta, note, std::clamp(velocity, 0, 127), duration);
    first_ = false;
    last_ = offset;
  }
  // The delta of the next item.
  int Done() const { return length_ - last_; }

 private:
  CArrangementEngine& engine_;
  CMidiTrack& track_;
  int channel_;
  int delta_;
  int length_;
  int last_ = 0;
  bool first_ = true;
};

}  // namespace

int CArrangementEngine::WriteOrnamentedNote(Ornament& o) {
  const CStyleParams& style = Style();
  const int selector = ornamentOverride_ >= 0 ? ornamentOverride_ : style.partGeneration[1][4];
  Figure f(*this, *o.track, o.channel, o.delta, o.length);
  const int n = o.note;
  const int v = o.velocity;
  const int len = o.length;
  auto plain = [&](int shorten = 3) {
    f.Note(0, n, v, len - shorten);
    return f.Done();
  };
  auto chance = [this](int outOf) { return RandomBetween(1, outOf) == 1; };

  switch (selector) {
    case 1: {
      if (o.part != 1 && o.part != 4) return plain();
      const bool gate = style.partActivity[1] < 80 || chance(2);
      const int pc = n % 12;
      if (!gate || len != 96 || o.chordLength <= 192 || !o.weights.IsScaleTone(n)) return plain();
      int lower = 0;
      int duration = 9;
      if (pc == 0 || pc == 5) {
        lower = n - 1;
      } else if ((pc == 2 || pc == 7) && chance(2)) {
        lower = n - 2;
        duration = 10;
      } else {
        return plain();
      }
      const int velocity = o.part == 4 ? v * 2 / 3 : v;
      for (int k = 0; k < 3; ++k) {
        f.Note(24 * k, lower, velocity, duration);
        f.Note(24 * k + 12, n, velocity, duration);
      }
      f.Note(72, n - 3, velocity, duration);
      f.Note(84, n - 1, velocity, duration);
      return f.Done();
    }
    case 2:
      if (len != 48) return plain();
      f.Note(0, n - 1, v, 9);
      f.Note(12, n, v, 9);
      f.Note(24, n - 1, v, 9);
      f.Note(36, n, v, 9);
      return f.Done();
    case 3:
      if (!TripletFeel() || len < 192 || !chance(6)) return plain();
      f.Note(0, n, v - 16, 30);
      f.Note(32, n - 1, v - 16, 14);
      f.Note(48, n, v - 16, 14);
      f.Note(64, n - 1, v - 16, 14);
      f.Note(80, n, v, len - 80 - 3);
      return f.Done();
    case 4: {
      if (len <= 47 || !chance(2)) return plain();
      if (n - 1 < 12) {
        ReportEngineError(zoac::kOrnament);
        return plain();
      }
      if (chance(2)) {
        int t = 0;
        for (; t + 32 <= len; t += 32) {
          f.Note(t, n, v, 13);
          f.Note(t + 16, n - 1, v, 13);
        }
        if (t < len) f.Note(t, n, v, std::max(len - t - 3, 1));
      } else if (chance(2)) {
        const int third = len / 3;
        f.Note(0, n, v, third - 1);
        f.Note(third, n - 1, v, third - 1);
        f.Note(2 * third, n, v, len - 2 * third - 3);
      } else {
        f.Note(0, n + 1, v, 7);
        f.Note(8, n - 1, v, 7);
        f.Note(16, n, v, len - 16 - 3);
      }
      return f.Done();
    }
    case 6: {
      if (o.position % 80 > 40 && chance(2) && (len == 48 || len == 64 || len == 96)) {
        const int count = 2 * RandomBetween(2, 4);
        const int step = len / count;
        for (int k = 0; k < count; ++k) {
          const bool lower = k % 2 == 0;
          const int velocity = lower ? v - 25 : ((k / 2) % 2 == 0 ? v - 15 : v - 5);
          f.Note(k * step, lower ? n - 5 : n, std::max(velocity, 1), std::max(step - 2, 1));
        }
        return f.Done();
      }
      if (len >= 48 && o.position % 40 > 20 && chance(2)) {
        f.Note(0, n - 1, std::max(v - 25, 1), 20);
        f.Note(23, n, v, len - 23 - 3);
        return f.Done();
      }
      return plain();
    }
    case 7: {
      int note = n;
      if (chance(40)) note += chance(2) ? 1 : -1;
      if (chance(45)) note += 5;
      if (chance(30)) {
        f.Note(0, 0, 0, len - 3);
        return f.Done();
      }
      f.Note(0, note, v, len - 3);
      return f.Done();
    }
    case 11: {
      if (len != 192 && len != 96) return plain();
      const int choice = RandomBetween(1, 5);
      if (choice == 1 || choice == 2) {
        f.Note(0, choice == 1 ? n - 1 : ScaleBelow(n, o.weights), v, 5);
        f.Note(7, n, v, len - 7 - 3);
      } else if (choice == 3) {
        const int upper = ScaleAbove(n, o.weights);
        f.Note(0, ScaleAbove(upper, o.weights), v, 8);
        f.Note(10, upper, v, 8);
        f.Note(20, n, v, len - 20 - 3);
      } else if (choice == 4 && len == 96) {
        const int b1 = ScaleBelow(n, o.weights);
        const int b2 = ScaleBelow(b1, o.weights);
        const int b3 = ScaleBelow(b2, o.weights);
        const int q = len / 4;
        f.Note(0, b3, v, q - 2);
        f.Note(q, b2, v, q - 2);
        f.Note(2 * q, b1, v, q - 2);
        f.Note(3 * q, n, v, q - 3);
      } else {
        return plain();
      }
      return f.Done();
    }
    case 14:
      if (len != 96 || !chance(2)) return plain();
      if (chance(2)) {
        f.Note(0, 0, 0, 21);
      } else {
        f.Note(0, n, v, 21);
      }
      f.Note(24, n, v, 21);
      f.Note(48, n + 5, v, 21);
      f.Note(72, n, v, 21);
      return f.Done();
    case 15:
      if (chance(2)) {
        f.Note(0, n - 1, v, 3);
        f.Note(3, n, v, len / 2);
        return f.Done();
      }
      if (chance(3)) {
        f.Note(0, n - 3, v, 2);
        f.Note(3, n - 2, v, 2);
        f.Note(6, n - 1, v, 2);
        f.Note(9, n, v, len - 9 - 2);
        return f.Done();
      }
      return plain(2);
    case 16: {
      const int choice = RandomBetween(1, 3);
      if (choice == 1) {
        const int lead = (len - 3) / RandomBetween(6, 8);
        // The bend rides on the note itself: down at its start, back after the lead.
        const int index = o.track->EventCount();
        f.Note(0, n, v, len - 3);
        if (n >= 13 && NonPiano(Style().partProgram[o.channel & 15])) {
          CMidiEvent down = MakeBend(o.channel, 58, 68);
          down.delta = o.track->Event(index).delta;
          o.track->Event(index).delta = 0;
          o.track->Insert(index, kInsertBefore, std::move(down));
          CMidiEvent back = MakeBend(o.channel, 64, 0);
          back.delta = lead;
          o.track->Append(std::move(back));
          return len - lead;
        }
        return f.Done();
      }
      if (len <= 6) return plain();
      f.Note(0, choice == 2 ? n + 1 : n, v, 3);
      f.Note(3, n, v, len - 3 - 3);
      return f.Done();
    }
    case 17: {
      // Arpeggiated grace notes from the chord, rising into the note.
      if (len < 96 || o.weights.Label() == std::string_view("\0\0\0\0", 4)) return plain();
      int tones[3] = {};
      int count = 0;
      for (int p = n - 1; p >= n - 12 && count < 3; --p) {
        if (o.weights.IsChordScaleTone(p)) tones[count++] = p;
      }
      if (count == 0 || !chance(2)) return plain();
      int t = 0;
      for (int k = count - 1; k >= 0; --k, t += 6) f.Note(t, tones[k], std::max(v - 12, 1), 5);
      f.Note(t, n, v, len - t - 3);
      return f.Done();
    }
    case 19:
      if (len < 144 || (o.part == 1 && songBasedMelody_)) return plain();
      f.Note(0, ScaleBelow(n - 5 + 1, o.weights), v, 45);
      f.Note(48, n, v, len - 48 - 3);
      return f.Done();
    default:
      return plain();
  }
}

void CArrangementEngine::WritePartTrack(CPartList& list, CMidiTrack& track, int part,
                                        int longestNote) {
  CStyleParams& style = Style();
  const bool knownPart = part == 1 || part == 4 || part == 5 || part == 6 || part == 15;
  const int channel = part & 15;
  if (!knownPart) {
    ReportEngineError(zoac::kTrackInformation);
  } else {
    WritePartSetup(track, channel, style.partProgram[channel]);
    if (part == 1) track.AddControlChange(channel, 10, style.partMix[1][kMixPan]);
  }

  Ornament o;
  o.track = &track;
  o.channel = channel;
  o.part = part;
  o.weights = ChordScale("NoCd");
  int delta = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const PartItem& item = list[i];
    switch (item.kind) {
      case ItemKind::Chord:
        o.chordLength = item.length;
        o.position = 0;
        o.weights = ChordScale(std::string_view(item.chordCode, 4));
        continue;
      case ItemKind::Pedal: {
        track.AddControlChange(channel, 64, item.value);
        track.LastEvent()->delta = delta;
        delta = item.length;
        continue;
      }
      case ItemKind::Note: break;
      default: continue;
    }
    if (item.length > longestNote) {
      ReportEngineError(zoac::kMelodyNoteLength);
      break;
    }
    o.position += item.length;
    if (item.value <= 11) {
      AddPartNote(track, channel, delta, 0, 0, item.length - 3);
      delta = item.length;
      continue;
    }
    o.delta = delta;
    o.note = item.value;
    o.length = item.length;
    o.velocity = i + 1 == list.Count() ? 48 : 64;
    delta = WriteOrnamentedNote(o);
  }
  FinishPartTrack(track);

  const int ornament = ornamentOverride_ >= 0 ? ornamentOverride_ : style.partGeneration[1][4];
  if (ornament == 18) MakeMonophonic(track, 255);
  if (ornament == 20) AddPassingTones(track, channel);

  const int first = style.partGeneration[channel][4];
  const int second = style.partGeneration[channel][5];
  if (first == 5 || first == 10 || first == 13 || first == 19) ApplyExpression(track, channel, first);
  ApplyExpression(track, channel, second);
  if (part == 1) ApplyMelodyEffects(track);
  list.Clear();

  if (part == 1) {
    if (style.partOctave[1] == 1) {
      const int velocity = style.unisonVelocity == 0 ? 38 : style.unisonVelocity;
      EventList events = EventList::From(track);
      const size_t count = events.Events().size();
      for (size_t k = 0; k < count; ++k) {
        const TimedEvent t = events.Events()[k];
        if (t.event.kind != EventKind::NoteWithDuration || t.event.data1 > 115) continue;
        events.Add(t.tick, t.order + 0.5,
                   MakeNote(t.event.channel, t.event.data1 + 12, velocity, t.event.duration));
      }
      events.WriteTo(track);
    }
    if (style.partMix[1][kMixDoublingDelay] != 0) {
      const int pan = (style.partMix[1][kMixPan] + 40) & 0x7F;
      for (int k = 0; k < track.EventCount(); ++k) {
        CMidiEvent& e = track.Event(k);
        if (e.kind == EventKind::ControlChange && e.subtype == 10) e.value = pan;
      }
    }
  }
}

void CArrangementEngine::AddPassingTones(CMidiTrack& track, int channel) {
  EventList events = EventList::From(track);
  auto& ev = events.Events();
  const size_t count = ev.size();
  for (size_t i = 0; i < count; ++i) {
    TimedEvent& a = ev[i];
    if (a.event.kind != EventKind::NoteWithDuration || a.event.channel != channel) continue;
    const int next = events.NextNote(static_cast<int>(i));
    if (next < 0 || static_cast<size_t>(next) >= count) continue;
    const TimedEvent& b = ev[static_cast<size_t>(next)];
    const int64_t span = b.tick - a.tick;
    if (span <= 66 || RandomBetween(1, 4) != 1) continue;
    if (std::abs(b.event.data1 - a.event.data1) != 2) continue;
    int length = TripletFeel() ? 32 : 48;
    if (span < 134 && RandomBetween(1, 4) != 1) length = 24;
    if (span - length < 12) continue;
    a.event.duration = static_cast<int32_t>(std::min<int64_t>(a.event.duration, span - length));
    events.Add(b.tick - length, b.order - 0.5,
               MakeNote(channel, (a.event.data1 + b.event.data1) / 2, a.event.velocity, length - 3));
  }
  events.WriteTo(track);
}

void CArrangementEngine::ApplyExpression(CMidiTrack& track, int part, int selector) {
  if (selector == 0) return;
  const int channel = part & 15;
  const bool nonPiano = NonPiano(track.ProgramOf(channel));
  if (selector == 21) {
    for (int cc : {1, 64, 11}) {
      while (track.RemoveController(cc)) {
      }
    }
    LimitDurations(track, 384);
    PitchBendToNotes(track, PitchBendSensitivity(track));
    track.RemovePitchBends();
    RemoveRpnZeroDataEntry(track);
    SetPitchBendSensitivity(track, 12);
    AddPitchGlides(track, 24, 8, 12);
    AddModulation(track, 96);
    AddExpressionSteps(track, 48, 4);
    return;
  }

  static constexpr int kTrackEffects[] = {5, 10, 13, 17, 18, 19, 20, 22};
  if (std::find(std::begin(kTrackEffects), std::end(kTrackEffects), selector) ==
      std::end(kTrackEffects)) {
    return;
  }
  EventList events = EventList::From(track);
  auto& ev = events.Events();
  const size_t count = ev.size();
  auto humanise = [&]() {
    for (size_t i = 0; i < count; ++i) {
      CMidiEvent& e = ev[i].event;
      if (e.kind != EventKind::NoteWithDuration) continue;
      e.velocity = std::clamp(e.velocity + RandomBetween(1, 20) - 10, 0, 127);
    }
  };
  // Takes the note by value: adding events may move the list.
  auto scoop = [&](const TimedEvent note, int lead) {
    if (nonPiano) {
      events.Add(note.tick, note.order - 0.25, MakeBend(channel, 58, 68));
      events.Add(note.tick + lead, note.order + 0.25, MakeBend(channel, 64, 0));
    } else if (lead > 7 && note.tick >= 4 && note.event.data1 - 1 >= 13) {
      events.Add(note.tick - 4, note.order - 0.25,
                 MakeNote(channel, note.event.data1 - 1, note.event.velocity, 3));
    }
  };
  auto isNote = [&](size_t i) { return ev[i].event.kind == EventKind::NoteWithDuration; };

  switch (selector) {
    case 5:
      humanise();
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i)) continue;
        const int len = ev[i].event.duration;
        if ((len > 83 && RandomBetween(1, 7) == 1) || RandomBetween(1, 8) == 1) {
          scoop(ev[i], len / RandomBetween(7, 10));
        }
      }
      break;
    case 10:
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i) || ev[i].event.duration <= 83 || RandomBetween(1, 3) != 1) continue;
        const TimedEvent note = ev[i];
        const int len = note.event.duration;
        if (len >= 180 && RandomBetween(1, 2) == 1) {
          // Swell: expression rises through the note and is back at full at its end.
          for (int k = 0; k < 4; ++k) {
            events.Add(note.tick + len * k / 4, note.order + 0.1 * (k + 1),
                       MakeControl(channel, 11, 80 + 47 * k / 3));
          }
        } else {
          scoop(note, len / RandomBetween(7, 10));
        }
      }
      break;
    case 13:
      humanise();
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i) || ev[i].event.duration <= 23 || !nonPiano) continue;
        TimedEvent& note = ev[i];
        const int len = note.event.duration;
        note.event.velocity = std::min(note.event.velocity + 10, 127);
        int c = 8;
        int b = 8;
        if (len >= 97) {
          c = RandomBetween(8, 16);
          b = RandomBetween(8, 16);
        }
        int msb;
        if (len > 96) {
          msb = RandomBetween(1, 3) == 1 ? 64 - RandomBetween(0, 8) : (RandomBetween(1, 2) == 1 ? 48 : 80);
        } else if (RandomBetween(1, 3) == 1) {
          msb = 64 - RandomBetween(0, 8);
        } else if (RandomBetween(1, 3) == 1) {
          msb = 48;
        } else if (RandomBetween(1, 2) == 1) {
          msb = 80;
        } else {
          msb = -1;
        }
        const TimedEvent copy = note;
        events.Add(copy.tick + c, copy.order + 0.25, msb < 0 ? MakeBend(channel, 64, 0) : MakeBend(channel, msb, 68));
        events.Add(copy.tick + c + b, copy.order + 0.5, MakeBend(channel, 64, 0));
      }
      break;
    case 17:
      for (size_t i = 0; i < count; ++i) {
        if (isNote(i) && RandomBetween(1, 2) == 1) scoop(ev[i], ev[i].event.duration / 10);
      }
      break;
    case 18:
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i)) continue;
        ev[i].event.duration /= 2;
        scoop(ev[i], ev[i].event.duration / 2);
      }
      break;
    case 19: {
      humanise();
      // Bend figure: a dip into the note and a small fall before its end.
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i) || ev[i].event.duration < 96 || !nonPiano) continue;
        const TimedEvent note = ev[i];
        const int len = note.event.duration;
        const int next = events.NextNote(static_cast<int>(i));
        const int64_t limit = next >= 0 && static_cast<size_t>(next) < count
                                  ? ev[static_cast<size_t>(next)].tick
                                  : note.tick + len;
        if (note.tick + len > limit) {
          ReportEngineError(zoac::kNoteTiming);
          continue;
        }
        events.Add(note.tick, note.order - 0.25, MakeBend(channel, 56, 0));
        events.Add(note.tick + len / 8, note.order + 0.25, MakeBend(channel, 64, 0));
        events.Add(note.tick + len * 3 / 4, note.order + 0.3, MakeBend(channel, 60, 0));
        events.Add(note.tick + len, note.order + 0.35, MakeBend(channel, 64, 0));
      }
      break;
    }
    case 20: {
      // The custom scale's inflection: a note of a beat or more inside the part's range
      // (parameters 7 and 8) slides up into its pitch from the custom-scale degree below it,
      // by pitch bends at the 12-semitone bend range the set-up writes. The notes themselves
      // stay as they are.
      if (!nonPiano) break;
      const CStyleParams& style = Style();
      const WeightString custom = WeightString::From(std::string_view(style.customScale, 16));
      const int highest = style.partGeneration[channel][7];
      const int lowest = style.partGeneration[channel][8];
      auto bendDown = [&](int halfSemitones) {
        const int value = 8192 - halfSemitones * 8192 / 24;
        return MakeBend(channel, value >> 7, value & 127);
      };
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i)) continue;
        const TimedEvent note = ev[i];
        const int p = note.event.data1;
        const int len = note.event.duration;
        if (len < 93 || p < lowest || p > highest) continue;
        int below = p - 1;
        while (below >= std::max(p - 11, 0) && custom.Weight(below) == 0) --below;
        if (below < std::max(p - 11, 0)) continue;
        const int halves = 2 * (p - below);
        events.Add(note.tick, note.order - 0.25, bendDown(halves));
        events.Add(note.tick + len / 8, note.order + 0.25, bendDown(halves / 2));
        events.Add(note.tick + len / 4, note.order + 0.3, MakeBend(channel, 64, 0));
      }
      break;
    }
    case 22: {
      const int tempo = Style().tempoMicros;
      int step = tempo >= 750000 ? 12 : 24;
      if (TripletFeel()) step = tempo >= 750000 ? 16 : 32;
      for (size_t i = 0; i < count; ++i) {
        if (!isNote(i)) continue;
        const int next = events.NextNote(static_cast<int>(i));
        const int64_t room = next >= 0 && static_cast<size_t>(next) < count
                                 ? ev[static_cast<size_t>(next)].tick - ev[i].tick
                                 : events.EndTick() - ev[i].tick;
        if (ev[i].event.velocity <= 16 || ev[i].event.duration <= step || room < 48) continue;
        const int len = ev[i].event.duration;
        ev[i].event.duration = step / 2;
        const TimedEvent note = ev[i];
        for (int t = step; t + step / 2 <= len; t += step) {
          events.Add(note.tick + t, note.order + t * 1e-4,
                     MakeNote(channel, note.event.data1, note.event.velocity, step / 2));
        }
      }
      break;
    }
    default:
      return;
  }
  events.WriteTo(track);
}

void CArrangementEngine::ApplyMelodyEffects(CMidiTrack& track) {
  CStyleParams& style = Style();
  int& first = style.partGeneration[1][4];
  int& second = style.partGeneration[1][5];
  auto uses = [&](int value) { return first == value || second == value; };
  if (!uses(8) && !uses(9) && !uses(12)) return;
  if (!melodyEffectsAsked_ && (uses(9) || uses(12))) {
    melodyEffectsAsked_ = true;
    if (ShowMessage(kMelodyEffectQuestion, MessageButtons::OkCancel) == MessageAnswer::Cancel) {
      first = 0;
      second = 0;
      return;
    }
  }
  melodyEffectsAsked_ = true;
  const int effect = uses(8) ? 8 : uses(12) ? 12 : 9;
  const int channel = 1;
  EventList events = EventList::From(track);
  auto& ev = events.Events();
  const size_t count = ev.size();
  for (size_t i = 0; i < count; ++i) {
    if (ev[i].event.kind != EventKind::NoteWithDuration) continue;
    const TimedEvent note = ev[i];
    const int len = note.event.duration;
    double order = note.order + 0.01;
    auto bend = [&](int64_t at, int value) {
      CMidiEvent e = MakeBend(channel, 64, 0);
      e.SetPitchBend(value);
      events.Add(at, order, std::move(e));
      order += 0.01;
    };
    if (effect == 8 && len >= 144) {
      // Fall: the end of a long note drops a whole tone.
      for (int k = 1; k <= 4; ++k) bend(note.tick + len * 3 / 4 + len * (k - 1) / 16, 8192 - 341 * k);
      bend(note.tick + len, 8192);
    } else if (effect == 12 && len >= 96) {
      // Long tube: every note speaks a semitone flat and rises to pitch.
      for (int k = 0; k < 4; ++k) bend(note.tick + 6 * k, 8192 - 683 + 171 * k);
      bend(note.tick + 24, 8192);
    } else if (effect == 9 && len >= 96) {
      // Siren: the pitch sweeps up a whole tone and back across the note.
      for (int k = 0; k < 8; ++k) {
        const int rise = k < 4 ? k : 8 - k;
        bend(note.tick + len * k / 8, 8192 + 341 * rise);
      }
      bend(note.tick + len, 8192);
    }
  }
  events.WriteTo(track);
}

}  // namespace vmp
