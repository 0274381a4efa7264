// The designed figures of the pattern parts: block chords, arpeggios, strums, tremolos,
// random figures, picking, bass-register arpeggios, pads, octave shots and riffs.
#include <algorithm>

#include "engine/detail/pattern_context.h"
#include "engine/engine.h"
#include "styles/riff.h"
#include "styles/zoac.h"

namespace vmp::detail {

// ---- Type 1: block chords per beat ----
void PatternBlockChords(PatternContext& c) {
  VoiceLeader leader(70, 75);
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const BeatUnits u = c.Units(i);
    const int hits = u.Hits();
    int third = ch.third;
    int top = c.TopOrRoot(i);
    for (int h = 0; h < hits; ++h) {
      int t = ch.third;
      int p = c.TopOrRoot(i);
      if (h == 0) leader.Lead(t, p);
      const int64_t at = c.Start(i) + u.Offset(h);
      const int duration = u.HitDuration(h);
      bool split = false;
      if (c.activity >= 120) split = c.Rand(1, 2) == 1 || h == hits - 1;
      if (split) {
        c.Hit(at, {t, ch.fifth, p}, 64, duration / 2);
        c.Note(at + u.HitLength(h) / 2, ch.root, 64, duration / 2);
      } else {
        c.Hit(at, {t, ch.fifth, p}, 64, duration);
      }
      third = t;
      top = p;
    }
    if (hits > 0) leader.Remember(third, top);
  }
}

// ---- Type 3: arpeggio ----
void PatternArpeggio(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    if (c.triplet) {
      const int cycle[6] = {ch.root, ch.third, ch.fifth, ch.seventh, ch.fifth, ch.third};
      for (int s = 0; s < c.Length(i) / 32; ++s) c.Note(c.Start(i) + 32 * s, cycle[s % 6], 64, 30);
    } else {
      const int first = c.bassOff ? ch.root : ch.seventh;
      const int cycle[8] = {first,      ch.fifth, ch.third, ch.fifth,
                            ch.seventh, ch.third, ch.fifth, ch.seventh};
      for (int s = 0; s < c.Length(i) / 48; ++s) c.Note(c.Start(i) + 48 * s, cycle[s % 8], 64, 47);
    }
  }
}

// ---- Type 5: strums ----
void PatternStrum(PatternContext& c) {
  auto fold = [](int n) { return n > 80 ? n - 12 : n; };
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.triplet) {
      for (int b = 0; b < c.Length(i) / 96; ++b) {
        c.Hit(start + 96 * b, {ch.fifth, ch.root}, 84, 60);
        c.Hit(start + 96 * b + 64, {ch.third, ch.root}, 84, 28);
      }
      continue;
    }
    for (int s = 0; s < c.Length(i) / 24; ++s) {
      const int64_t at = start + 24 * s;
      const bool even = s % 2 == 0;
      const int tones[3] = {even ? ch.fifth : ch.fifth - 12, even ? ch.third : ch.root,
                            even ? ch.root : ch.third};
      for (int k = 0; k < 3; ++k) c.Note(at + 3 * k, fold(tones[k]), 84, 8);
    }
  }
}

// ---- Type 6: root tremolos and octave figures ----
void PatternTremolo(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    if (c.triplet) {
      for (int b = 0; b < length / 96; ++b) {
        for (int k = 0; k < 3; ++k) c.Note(start + 96 * b + 32 * k, ch.root + 12 * k, 34 + b, 28);
      }
      continue;
    }
    int figure = 4;
    if (c.Chance(5)) {
      figure = 1;
    } else if (c.Chance(4)) {
      figure = 2;
    } else if (c.Chance(2)) {
      figure = 3;
    }
    switch (figure) {
      case 1:
        for (int s = 0; s < length / 12; ++s) c.Note(start + 12 * s, ch.root, 34 + s, 8);
        break;
      case 2:
        for (int s = 0; s < length / 12; ++s) {
          c.Note(start + 12 * s, s % 2 == 0 ? ch.root : ch.fifth, 44 + 2 * s, 8);
        }
        break;
      case 3:
        // The root an octave below, then in its own octave.
        for (int s = 0; s < length / 24; ++s) {
          const bool low = s % 2 == 0;
          c.Note(start + 24 * s, low ? ch.root - 12 : ch.root, low ? 69 : 49, 15);
        }
        break;
      default:
        for (int s = 0; s < length / 48; ++s) c.Note(start + 48 * s, ch.root - 12, 32, 15);
        break;
    }
  }
}

// ---- Type 7: random figure ----
void PatternRandomFigure(PatternContext& c) {
  const int step = c.triplet ? 32 : 24;
  int previous = -1;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int steps = c.Length(i) / step;
    bool resolve = false;
    for (int s = 0; s < steps; ++s) {
      int pitch = ch.root;
      if (s == 0 || s == steps - 1) {
        const int pick = c.Rand(1, 3);
        pitch = pick == 1 ? ch.root : pick == 2 ? ch.third : ch.fifth;
      } else if (resolve) {
        const int pick = c.Rand(1, 3);
        pitch = pick == 1 ? ch.root + 12 : pick == 2 ? ch.third : ch.fifth;
      } else {
        // A bounded search: a chord of unusual weights still gets a pitch.
        for (int tries = 0; tries < 64; ++tries) {
          pitch = c.Rand(ch.root, ch.root + 12);
          if (ch.IsChordToneClass(pitch) || c.IsScaleTone(i, pitch)) break;
        }
      }
      resolve = false;
      bool silent = c.activity < 100 && c.Chance(3);
      if (pitch == previous) silent = true;
      previous = pitch;
      if (silent) continue;
      c.Note(c.Start(i) + step * s, pitch, 64, 15);
      resolve = !ch.IsChordToneClass(pitch);
    }
  }
}

// ---- Type 8: picking patterns by activity ----
namespace {

void PickingArpeggio(PatternContext& c) {
  int counter = 0;  // the cycle runs on into the next chord
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    if (c.triplet) {
      const int cycle[6] = {ch.root, ch.third, ch.fifth, ch.seventh, ch.third, ch.fifth};
      for (int s = 0; s < c.Length(i) / 32; ++s) {
        c.Note(c.Start(i) + 32 * s, cycle[counter++ % 6], 64, 30);
      }
      continue;
    }
    int step = 24;
    if (i >= 8 && c.Chance(3)) step = 12;
    int cycle[8] = {ch.root,  ch.third, ch.fifth,   ch.seventh,
                    ch.third, ch.fifth, ch.seventh, ch.root + 12};
    if (step == 12) {
      cycle[4] = ch.root + 12;
      cycle[5] = ch.third + 12;
      cycle[6] = ch.fifth + 12;
      cycle[7] = ch.seventh ? ch.seventh + 12 : 0;
    }
    for (int s = 0; s < c.Length(i) / step; ++s) {
      c.Note(c.Start(i) + step * s, cycle[counter++ % 8], 64, step - 1);
    }
  }
}

void PickingRemainder(PatternContext& c, int i) {
  const int rest = c.Length(i) % 96;
  if (rest > 0) c.Note(c.Start(i) + c.Length(i) - rest, c.Chord(i).third, 64, rest - 1);
}

void PickingMiddle(PatternContext& c) {  // activity 61..80
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    for (int b = 0; b < c.Length(i) / 96; ++b) {
      const int64_t at = c.Start(i) + 96 * b;
      switch (b % 4) {
        case 0:
          c.Note(at, ch.root, 44, 70);
          c.Note(at + 72, ch.seventh, 34, 22);
          break;
        case 1:
          c.Note(at, ch.fifth, 44, 70);
          c.Note(at + 72, ch.third, 34, 22);
          break;
        case 2:
          c.Note(at, ch.root, 44, 46);
          c.Note(at + 48, ch.third, 34, 22);
          c.Note(at + 72, ch.third, 34, 22);
          break;
        default:
          c.Note(at, ch.fifth, 44, 70);
          c.Note(at + 72, ch.fifth, 34, 22);
          break;
      }
    }
    PickingRemainder(c, i);
  }
}

void PickingLow(PatternContext& c) {  // activity 60 and below
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    for (int b = 0; b < c.Length(i) / 96; ++b) {
      const int64_t at = c.Start(i) + 96 * b;
      if (b >= 2 && c.Chance(4)) {
        c.Note(at, ch.root, 44, 10);
        c.Note(at + 12, ch.root, 34, 10);
        c.Note(at + 24, ch.root, 34, 47);
        c.Note(at + 72, ch.fifth, 64, 22);
      } else {
        const bool even = b % 2 == 0;
        c.Note(at, even ? ch.root : ch.fifth, 64, 71);
        c.Note(at + 72, even ? ch.root : ch.seventh, 64, 23);
      }
    }
    PickingRemainder(c, i);
  }
}

// Activity 81..100: eighth picking whose figure follows the chord's place in the song:
// broken chords in the first quarter, sixteenth pairs in the second, random chord tones in
// the second half (with a sixteenth pair closing each beat in the last quarter); the song's
// last chord holds the root.
void PickingByPlace(PatternContext& c) {
  const int step = c.triplet ? 32 : 48;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.IsLast(i) && c.count > 1) {
      c.Note(start, ch.root, 64, c.Length(i) - 8);
      continue;
    }
    const int broken[8] = {ch.root,      ch.fifth, ch.third, ch.fifth,
                           ch.root + 12, ch.fifth, ch.third, ch.fifth};
    const int quarter = c.Quarter(i);
    const int perBeat = 96 / step;
    for (int s = 0; s < c.Length(i) / step; ++s) {
      const int64_t at = start + step * s;
      const int velocity = s % perBeat == 0 ? 64 : 52;
      if (quarter == 0) {
        c.Note(at, broken[s % 8], velocity, step - 1);
      } else if (quarter == 1) {
        const int half = step / 2;
        const int upper = s % 2 == 0 ? ch.root + 12 : ch.third;
        c.Note(at, upper, velocity, half - 1);
        c.Note(at + half, ch.fifth, 48, half - 1);
      } else {
        const int pick = c.Rand(1, 4);
        const int tone = pick == 1   ? ch.root
                         : pick == 2 ? ch.third
                         : pick == 3 ? ch.fifth
                                     : ch.root + 12;
        if (quarter == 3 && s % perBeat == perBeat - 1) {
          const int half = step / 2;
          c.Note(at, tone, velocity, half - 1);
          c.Note(at + half, ch.fifth, 48, half - 1);
        } else {
          c.Note(at, tone, velocity, step - 1);
        }
      }
    }
  }
}

}  // namespace

void PatternPicking(PatternContext& c) {
  if (c.activity <= 60) {
    PickingLow(c);
  } else if (c.activity <= 80) {
    PickingMiddle(c);
  } else if (c.activity > 100) {
    PickingArpeggio(c);
  } else {
    PickingByPlace(c);
  }
}

// ---- Type 13: bass-register arpeggio ----
void PatternBassArpeggio(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int r = ch.root - 12;  // everything one octave further down
    const int third = ch.third - 12;
    const int fifth = ch.fifth - 12;
    int top = ch.seventh;
    if (top != 0 && top - ch.root >= 0 && top - ch.root <= 2) top += 12;
    top = top ? top - 12 : 0;
    if (c.triplet || (c.ThreeFour() && c.feel != 1)) {
      const int step = c.triplet ? 32 : 48;
      const int steps = c.Length(i) / step;
      // Chords of exactly 6 or 12 steps mostly climb through the chord instead.
      const bool second = (steps == 6 || steps == 12) && !c.Chance(4);
      const int first[6] = {r - 12, r, third, r, fifth, r};
      const int climb[6] = {r - 12, fifth - 12, r, third, fifth, third};
      // Pick the array through a pointer: GCC's bounds check misreads a conditional of arrays.
      const int* figure = second ? climb : first;
      for (int s = 0; s < steps; ++s) {
        c.Note(start + step * s, figure[s % 6], 64, c.triplet ? 30 : 47);
      }
    } else if (!c.ThreeFour()) {
      for (int s = 0; s < c.Length(i) / 48; ++s) {
        const int cycle[8] = {r - 12, r, third, r, top, r, third, r};
        int pitch = cycle[s % 8];
        if (s % 8 == 7 && c.Rand(1, 2) == 2) pitch = r + 12;
        c.Note(start + 48 * s, pitch, 64, 47);
      }
    } else {
      const int cycle[6] = {r - 12, r, third, fifth, top, fifth};
      for (int s = 0; s < c.Length(i) / 48; ++s) c.Note(start + 48 * s, cycle[s % 6], 64, 47);
    }
  }
}

// ---- Type 14: sustained pads ----
void PatternSustainedPads(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.Length(i) == 768) {
      c.Hit(start, {ch.fifth, ch.seventh, ch.third}, 64, 376);
      c.Note(start + 384, ch.fifth + 2, 64, 184);
      c.Hit(start + 576, {ch.third, ch.fifth, ch.root + 14}, 64, 192 - 8);
    } else {
      c.Hit(start, {ch.fifth, ch.third, ch.root + 12}, 64, c.Length(i) - 8);
    }
  }
}

// ---- Type 18: sparse pads ----
void PatternSparsePads(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    if (i < 13 || c.Chance(2)) {
      c.Null(start);
      continue;
    }
    if (length == 384) {
      const int stab = c.triplet ? 24 : 40;
      const int hold = c.triplet ? 32 : 48;
      c.Hit(start, {ch.fifth, ch.third, ch.root + 12}, 64, stab);
      c.Hit(start + hold, {ch.fifth, ch.third, ch.root + 12}, 64, length - hold - 8);
    } else {
      c.Hit(start, {ch.fifth, ch.third, ch.root + 12}, 64, length - 8);
    }
  }
}

// ---- Type 39: random octave shots ----
void PatternOctaveShots(PatternContext& c) {
  const int step = c.triplet ? 16 : 24;
  const int duration = c.triplet ? 6 : 14;
  for (int i = 0; i < c.count; ++i) {
    for (int s = 0; s < c.Length(i) / step; ++s) {
      const int pitch = c.Chord(i).root + 12 * c.Rand(0, 2);
      c.Note(c.Start(i) + step * s, pitch, 34 + c.Rand(0, 20), duration);
    }
  }
}

// ---- Types 40, 41, 46: the riff on a pattern part ----
namespace {

int RiffFirstTone(const CChordRecord& ch, int code) {
  switch (code) {
    case 0:
    case 1:
      return ch.fifth - 12;
    case 2:
    case 3:
      return ch.fifth - 10;
    case 4:
      return ch.root;
    case 5:
    case 6:
      return ch.third;
    case 7:
    case 8:
      return ch.fifth;
    case 9:
      return ch.fifth + 2;
    case 10:
    case 11:
      return ch.root + 12;
    default:
      return 0;
  }
}

int RiffSecondTone(const CChordRecord& ch, int code) {
  switch (code) {
    case 0:
    case 1:
    case 2:
      return ch.fifth - 12;
    case 3:
    case 4:
      return ch.root;
    case 5:
    case 6:
      return ch.third;
    case 7:
    case 8:
    case 9:
      return ch.fifth;
    case 10:
    case 11:
      return ch.root + 12;
    default:
      return 0;
  }
}

int RaiseToScale(PatternContext& c, int i, int pitch) {
  if (pitch <= 0) return 0;
  for (int k = 0; k < 12 && !c.IsScaleTone(i, pitch); ++k) ++pitch;
  return pitch;
}

int RaiseToChordTone(const CChordRecord& ch, int pitch) {
  if (pitch <= 0) return 0;
  for (int k = 0; k < 12 && !ch.IsChordToneClass(pitch); ++k) ++pitch;
  return pitch;
}

}  // namespace

void PatternRiff(PatternContext& c, int type) {
  CStyleParams& style = c.engine.Style();
  CRiff riff;
  if (type == 41) {
    riff = CRiff::LoadFrom(style.riff);
  } else {
    riff = GenerateRiff(style, c.engine.Random());
    riff.StoreInto(style.riff);
  }
  const int step = c.triplet ? 32 : 24;
  if (riff.count == 0) {  // an empty stored riff plays rests
    c.Null(c.Start(0));
    return;
  }
  auto entryTime = [&](int k) {
    return std::max(riff.entries[static_cast<size_t>(k)].lengthSteps, 1) * step;
  };
  int position = 0;
  int carry = 0;  // time an entry ran into the next chord
  int lastFirst = 0;
  int lastSecond = 0;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int length = c.Length(i);
    if (length < 5 * step || length == 32 * step) position = 0;
    if (c.IsLast(i) && c.count > 1) {
      const int velocity = 54 + c.Rand(20, 30);
      const int hold = length - carry - 2;
      const int64_t at = c.Start(i) + std::min(carry, length);
      c.Note(at, RaiseToChordTone(ch, lastFirst), lastFirst ? velocity : 0, hold);
      c.Note(at, RaiseToChordTone(ch, lastSecond), lastSecond ? velocity : 0, hold);
      break;
    }
    int t0 = carry;
    while (t0 < length) {
      const CRiffEntry& e = riff.entries[static_cast<size_t>(position)];
      const int t = entryTime(position);
      const int first = RaiseToScale(c, i, RiffFirstTone(ch, e.firstTone));
      const int second = RaiseToScale(c, i, RiffSecondTone(ch, e.secondTone));
      int held = t;
      if (type == 41) {
        // Hold until an entry repeats one of the pitches, or the chord ends.
        held = t;
        int k = (position + 1) % riff.count;
        for (int guard = 0; guard < riff.count && t0 + held < length; ++guard) {
          const CRiffEntry& n = riff.entries[static_cast<size_t>(k)];
          const int nf = RaiseToScale(c, i, RiffFirstTone(ch, n.firstTone));
          const int ns = RaiseToScale(c, i, RiffSecondTone(ch, n.secondTone));
          if ((nf && (nf == first || nf == second)) || (ns && (ns == first || ns == second))) break;
          held += entryTime(k);
          k = (k + 1) % riff.count;
        }
        held = std::min(held, length - t0);
      }
      int v1 = 0;
      int v2 = 0;
      int d1 = held - 2;
      int d2 = held - 20;
      if (t == 2 * step && c.Chance(2)) {
        v1 = 44 + c.Rand(15, 25);
        v2 = 44 + c.Rand(10, 20);
        d1 = held - 20;
      } else {
        v1 = 49 + c.Rand(15, 25);
        v2 = 49 + c.Rand(10, 20);
      }
      if (d1 <= 0) d1 = step;
      if (d2 <= 0) d2 = 2 * step;
      const int64_t at = c.Start(i) + t0;
      c.Note(at, first, first ? v1 : 0, d1);
      c.Note(at, second, second ? v2 : 0, d2);
      lastFirst = first;
      lastSecond = second;
      t0 += t;
      position = (position + 1) % riff.count;
    }
    carry = t0 - length;
  }
}

}  // namespace vmp::detail
