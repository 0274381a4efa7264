// The bass generators of the fixed figures and the walks (types 1 to 18, 21 to 23).
// Every generator walks the chords in order and places each note at its tick in the song;
// notes never reach past the end of their chord, except where a figure pushes into the next.
#include <algorithm>
#include <array>

#include "engine/detail/bass_context.h"
#include "engine/engine.h"

namespace vmp::detail {
namespace {

constexpr int kVelocity = 64;

// Hits of `step` over a chord; the last may be shorter, and lasts at most up to the end.
template <typename Hit>
void EachStep(int length, int step, Hit hit) {
  if (step <= 0) return;
  int k = 0;
  for (int at = 0; at < length; at += step, ++k) hit(k, at, length - at);
}

int Shorter(int duration, int left, int gap = 1) { return std::min(duration, left - gap); }

// Scale tones of the song's first chord, and the "stepped" tones of the walks: x, or one
// more semitone in the same direction when x is not a scale tone.
struct WalkScale {
  explicit WalkScale(const BassContext& c) : weights(c.count > 0 ? c.Weights(0) : WeightString{}) {}
  bool Tone(int pitch) const { return weights.IsScaleTone(pitch); }
  int Stepped(int from, int move) const {
    int x = from + move;
    if (move != 0 && !Tone(x)) x += move > 0 ? 1 : -1;
    return x;
  }
  WeightString weights;
};

}  // namespace

// ---- Type 1: root pulse ----
void BassRootPulse(BassContext& c) {
  const bool eighthsOnly = c.patternTypeCh3 == 4 && !c.triplet;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int length = r.duration;
    int step = 48, duration = 47;
    if (!eighthsOnly && length % 96 == 0) {
      const int quarters = length / 96;
      if (quarters >= 2 && quarters % 2 == 0) {
        step = 192, duration = 188;
      } else {
        step = 96, duration = 94;
      }
    }
    const int hits = std::max(length / step, 1);
    for (int k = 0; k < hits; ++k) {
      const int64_t at = c.Start(i) + int64_t{k} * step;
      const int d = Shorter(duration, length - k * step);
      const bool even = k % 2 == 0;
      if (k + 1 == hits && c.activity >= 120 && c.Chance(3)) {
        const int q = step / 4, dq = d / 4;
        c.out.Note(at, r.bass, kVelocity, dq);
        if (even) c.out.Note(at, r.bass + 12, kVelocity, dq);
        c.out.Note(at + q, r.third - 12, kVelocity, dq);
        c.out.Note(at + 2 * q, r.fifth - 12, kVelocity, dq);
        c.out.Note(at + 3 * q, r.seventh - 12, kVelocity, dq);
        continue;
      }
      c.out.Note(at, r.bass, kVelocity, d);
      if (even) c.out.Note(at, r.bass + 12, kVelocity, d);
    }
  }
}

// ---- Type 2: pedal on the first chord's bass ----
void BassPedal(BassContext& c) {
  if (c.count == 0) return;
  const int pedal = c.Chord(0).bass;
  const int step = c.Waltz() ? 288 : 192;
  for (int i = 0; i < c.count; ++i) {
    EachStep(c.Chord(i).duration, step, [&](int, int at, int left) {
      c.out.Note(c.Start(i) + at, pedal, kVelocity, left <= step ? left - 3 : step - 4);
    });
  }
}

// ---- Type 3: root and fifth ----
void BassRootFifth(BassContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int length = r.duration;
    const int64_t t0 = c.Start(i);
    const int tones[2] = {r.bass, r.fifth - 24};
    if (c.activity > 100) {
      const int blocks = length / 192;
      for (int k = 0; k < blocks; ++k) {
        const int64_t at = t0 + 192 * k;
        const int tone = tones[k % 2];
        if (!c.SecondHalf(i)) {
          c.out.Note(at, tone, kVelocity, 136);
          c.out.Note(at + 144, tone, kVelocity, 40);
        } else {
          c.out.Note(at, tone, kVelocity, 40);
          c.out.Note(at + 48, tone, kVelocity, 88);
          c.out.Note(at + 96, tone, kVelocity, 40);
        }
      }
      const int rest = length - 192 * blocks;
      if (rest > 0) c.out.Note(t0 + 192 * blocks, tones[blocks % 2], kVelocity, rest - 2);
    } else if (c.Waltz()) {
      EachStep(length, 144, [&](int k, int at, int left) {
        const int tone = tones[k % 2];
        if (left < 144) {
          c.out.Note(t0 + at, tone, kVelocity, left - 2);
        } else if (c.Chance(2)) {
          c.out.Note(t0 + at, tone, kVelocity, 94);
          c.out.Note(t0 + at + 96, tone, kVelocity, 46);
        } else {
          c.out.Note(t0 + at, tone, kVelocity, 142);
        }
      });
    } else {
      int step = 48, duration = 47;
      if (length % 96 == 0) {
        const bool halves = (length / 96) % 2 == 0;
        step = halves ? 192 : 96;
        duration = c.activity <= 80 ? 48 : (halves ? 188 : 94);
      }
      EachStep(length, step, [&](int k, int at, int left) {
        c.out.Note(t0 + at, tones[k % 2], kVelocity, Shorter(duration, left));
      });
    }
  }
}

// ---- Types 4 and 7: walking approaches ----
namespace {

// The four-note run of a chord of four beats whose next bass lies a fifth away: b, then
// b -+ 1, 3 and 5 (stepped, except a plain 5 in type 4). `straightTiming` forces the eighths.
void FifthApproach(BassContext& c, const WalkScale& scale, int64_t t0, int b, int direction,
                   bool steppedFive, bool straightTiming, bool quarterForm) {
  const int one = scale.Stepped(b, direction);
  const int three = scale.Stepped(b, 3 * direction);
  const int five = steppedFive ? scale.Stepped(b, 5 * direction) : b + 5 * direction;
  if (quarterForm) {
    c.out.Note(t0, b, 74, 94);
    c.out.Note(t0 + 96, one, 69, 94);
    c.out.Note(t0 + 192, three, 69, 94);
    c.out.Note(t0 + 288, five, 69, 94);
    return;
  }
  c.out.Note(t0, b, 74, 188);
  const int pitches[4] = {b, one, three, five};
  const int velocities[4] = {79, 74, 69, 69};
  if (straightTiming || !c.triplet) {
    for (int k = 0; k < 4; ++k) c.out.Note(t0 + 192 + 48 * k, pitches[k], velocities[k], 47);
  } else {
    const int at[4] = {192, 256, 288, 352};
    const int len[4] = {60, 30, 60, 30};
    for (int k = 0; k < 4; ++k) c.out.Note(t0 + at[k], pitches[k], velocities[k], len[k]);
  }
}

}  // namespace

void BassWalkingApproach(BassContext& c) {
  const WalkScale scale(c);
  for (int i = 0; i + 1 < c.count; ++i) {  // the last chord gets no bass
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int b = r.bass;
    const int next = c.Chord(i + 1).bass;
    if (r.duration % 96 != 0) {
      c.out.Note(t0, b, kVelocity, r.duration - 6);
      continue;
    }
    const int k = r.duration / 96;
    const bool draw = k < 2 || k % 2 == 1 || c.Rand(1, 2) == 2;
    const int fifth = r.fifth - 24;
    if (!draw) {
      for (int h = 0; h < k / 2; ++h) c.out.Note(t0 + 192 * h, h % 2 ? fifth : b, kVelocity, 188);
    } else if (k == 4 && (b - next == 7 || next - b == 7)) {
      const int direction = b - next == 7 ? -1 : 1;
      FifthApproach(c, scale, t0, b, direction, direction > 0, false, c.Chance(3));
    } else {
      for (int q = 0; q < k; ++q) c.out.Note(t0 + 96 * q, q % 2 ? fifth : b, kVelocity, 94);
    }
  }
}

namespace {

// The chord tone nearest to `target` by pitch class (root, bass, third and fifth first; the
// top only when strictly nearer), placed in the octave nearest to the target.
int NearestChordTone(const CChordRecord& r, int target) {
  auto distance = [target](int tone) {
    int d = ((tone - target) % 12 + 12) % 12;
    return d > 6 ? d - 12 : d;
  };
  int best = 0;
  bool found = false;
  for (int tone : {int(r.root), int(r.bass), int(r.third), int(r.fifth)}) {
    if (tone == 0) continue;
    if (!found || std::abs(distance(tone)) < std::abs(best)) best = distance(tone), found = true;
  }
  if (r.seventh != 0 && (!found || std::abs(distance(r.seventh)) < std::abs(best))) {
    best = distance(r.seventh);
  }
  return target + best;
}

// One chord of the type-7 walk (steps 2 to 5), of k beats from t0; `beatCount` runs on.
void WalkChord(BassContext& c, const WalkScale& scale, int i, int64_t t0, int k, bool hasNext,
               int next, int& beatCount) {
  const CChordRecord& r = c.Chord(i);
  const int b = r.bass;
  if (k > 4) {
    int block;
    const bool bar4 = c.meter == static_cast<int32_t>(Meter::ThreeFour) ? beatCount % 3 == 0
                                                                         : beatCount % 4 == 0;
    if (c.meter == static_cast<int32_t>(Meter::SevenEight) || bar4) {
      block = 4;
    } else {
      block = c.meter == static_cast<int32_t>(Meter::ThreeFour) ? k - 3 : k - 4;
    }
    block = std::clamp(block, 1, k - 1);
    for (int q = 0; q < block; ++q) {
      const int64_t at = t0 + 96 * q;
      if (c.Chance(3)) {
        c.out.Note(at, b, kVelocity, 43);
        c.out.Note(at + 48, b, kVelocity, 43);
      } else {
        c.out.Note(at, b, kVelocity, 86);
      }
    }
    WalkChord(c, scale, i, t0 + 96 * block, k - block, hasNext, next, beatCount);
    return;
  }
  const bool draw = k < 2 || k % 2 == 1 || c.Rand(1, 2) == 2;
  const int third24 = r.third - 24, third36 = r.third - 36;
  if (draw) {
    if (k == 4 && hasNext && (b - next == 7 || next - b == 7)) {
      FifthApproach(c, scale, t0, b, b - next == 7 ? -1 : 1, true, true, c.Chance(3));
      return;
    }
    if (k == 4 && hasNext && (b - next == 5 || next - b == 5)) {
      const int direction = next - b == 5 ? 1 : -1;
      c.out.Note(t0, b, 74, 188);
      c.out.Note(t0 + 192, scale.Stepped(b, direction), 69, 94);
      c.out.Note(t0 + 288, scale.Stepped(b, 3 * direction), 69, 94);
      return;
    }
    for (int j = 0; j < k; ++j) {
      const int64_t at = t0 + 96 * j;
      if (j % 2 == 1) {
        if (j % 4 == 3 || c.Chance(3)) {
          c.out.Note(at, b, 64, 94);
        } else {
          c.out.Note(at, r.fifth - 24, 49, 94);
        }
      } else if (j % 4 == 0) {
        c.out.Note(at, b, 64, 94);
      } else if (c.Chance(3)) {
        c.out.Note(at, b, 64, 94);
      } else if (c.Rand(1, 3) <= 2) {
        c.out.Note(at, third24, 54, 94);
      } else {
        c.out.Null(at);
      }
    }
    return;
  }
  if (k == 4 && c.Rand(1, 3) <= 2) {
    const int target = hasNext ? next : b;
    c.out.Note(t0, b, kVelocity, 282);
    int tone = NearestChordTone(r, target);
    if (tone == target) {
      if (target < b) {
        tone = scale.Tone(target + 2) ? target + 2 : target + 1;
      } else {
        tone = scale.Tone(target - 2) ? target - 2 : target - 1;
      }
    }
    c.out.Note(t0 + 288, tone, kVelocity, 94);
    return;
  }
  if (k == 4 && c.Rand(1, 3) <= 2) {
    const int velocities[4] = {54, 59, 64, 69};
    for (int q = 0; q < 4; ++q) c.out.Note(t0 + 96 * q, b, velocities[q], 48);
    return;
  }
  if (k == 4 && !c.triplet && c.Chance(2)) {
    for (int e = 0; e < 8; ++e) c.out.Note(t0 + 48 * e, b, 44 + 5 * e, 24);
    return;
  }
  if (k == 4 && c.Chance(3)) {
    c.out.Note(t0, b, kVelocity, 94);
    return;
  }
  const bool upward = hasNext && b <= next;
  int velocity = kVelocity;
  for (int h = 0; h < k / 2; ++h) {
    const int64_t at = t0 + 192 * h;
    int pitch;
    if (h % 4 == 0) {
      pitch = b, velocity = kVelocity;
    } else if (h % 2 == 1) {
      velocity = c.Rand(10, 54);
      if (c.Chance(2)) {
        pitch = upward ? third24 : third36;
      } else {
        pitch = hasNext && next < b ? r.fifth - 36 : r.fifth - 24;
      }
    } else if (c.Chance(4)) {
      pitch = b, velocity = kVelocity;
    } else {
      pitch = upward ? third24 : third36;
    }
    c.out.Note(at, pitch, velocity, 188);
  }
}

}  // namespace

void BassWalkingFigures(BassContext& c) {
  const WalkScale scale(c);
  int beatCount = 0;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int b = r.bass;
    const int length = r.duration;
    if (c.IsLast(i) && c.count > 1) {
      const int s = length <= 384 ? 48 : 96;
      const int d = s == 48 ? 47 : 94;
      const bool minor = c.MinorKey();
      int fourth = b + 2, fourthVelocity = kVelocity;
      if (minor) {
        fourth = c.Chance(3) ? b : b - 1;
        fourthVelocity = 59;
      }
      const int run[4] = {b + 7, b + 5, minor ? b + 3 : b + 4, fourth};
      for (int k = 0; k < 4 && k * s < length; ++k) {
        c.out.Note(t0 + k * s, run[k], k == 3 ? fourthVelocity : kVelocity,
                   Shorter(d, length - k * s));
      }
      // The closing note keeps to the song's end when the chord is shorter than the run.
      if (4 * s < length) c.out.Note(t0 + 4 * s, b, kVelocity, std::min(2 * s, length - 4 * s) - 2);
      continue;
    }
    if (length % 96 != 0) {
      c.out.Note(t0, b, kVelocity, length - 6);
      continue;
    }
    const int k = length / 96;
    const bool hasNext = !c.IsLast(i);
    WalkChord(c, scale, i, t0, k, hasNext, hasNext ? c.Chord(i + 1).bass : b, beatCount);
    beatCount += k;
  }
}

// ---- Type 8: approach walk ----
void BassApproachWalk(BassContext& c) {
  const WalkScale scale(c);
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int b = r.bass;
    const int length = r.duration;
    if (c.IsLast(i)) {
      if (length == 384) {
        c.out.Note(t0, b - 12, kVelocity, 188);
        c.out.Note(t0 + 192, b, kVelocity, 188);
      } else {
        c.out.Note(t0, b - 12, kVelocity, length - 4);
      }
      continue;
    }
    if (length % 96 != 0) {
      c.out.Note(t0, b, kVelocity, length - 6);
      continue;
    }
    // Moves toward the next bass; downward they mirror the upward sizes.
    const int next = c.Chord(i + 1).bass;
    const int gap = std::abs(next - b);
    const int direction = next >= b ? 1 : -1;
    const int moves[3] = {direction * (gap >= 9 ? 2 : 1), direction * (gap >= 7 ? 2 : 1),
                          direction * (gap >= 5 ? 2 : 1)};
    int pitch = b;
    for (int j = 0; j < length / 96; ++j) {
      if (j == 0 || j == 4) {
        pitch = b;
      } else if (j < 8) {
        pitch = scale.Stepped(pitch, moves[(j % 4) - 1]);
      }
      const int64_t at = t0 + 96 * j;
      if (!c.triplet) {
        c.out.Note(at, pitch, kVelocity, 71);
        c.out.Note(at + 73, pitch, kVelocity, 23);
      } else if (c.Chance(4)) {
        if (c.Chance(3)) {
          WriteOrnament(c.out, 1, at, pitch, kVelocity, 62, 62 / c.Rand(6, 8));
        } else {
          c.out.Note(at, pitch, kVelocity, 62);
        }
        c.out.Note(at + 63, pitch, kVelocity, 32);
      } else if (c.Chance(3)) {
        WriteOrnament(c.out, 1, at, pitch, kVelocity, 94, 94 / c.Rand(6, 8));
      } else {
        c.out.Note(at, pitch, kVelocity, 94);
      }
    }
  }
}

// ---- Type 5: octave sixteenths ----
void BassOctaveSixteenths(BassContext& c) {
  const int step = c.triplet ? 32 : 24;
  const int duration = c.triplet ? 30 : 23;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    EachStep(r.duration, step, [&](int k, int at, int left) {
      const int d = Shorter(duration, left);
      c.out.Note(c.Start(i) + at, r.bass, kVelocity, d);
      if (k % 2 == 0) c.out.Note(c.Start(i) + at, r.bass + 12, kVelocity, d);
    });
  }
}

// ---- Type 6: shuffle walk (triplet) and its straight-eighth form ----
void BassShuffleWalk(BassContext& c) {
  const int velocity = c.triplet ? 104 : 96;
  const int longLength = c.triplet ? 62 : 46;
  const int shortAt = c.triplet ? 64 : 48;
  const int shortLength = c.triplet ? 31 : 40;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int b = r.bass;
    const int length = r.duration;
    const bool last = c.IsLast(i);
    const bool beforeLast = i + 2 == c.count;
    if (last || (beforeLast && c.triplet)) {
      if (length != 384 || (!c.triplet && last)) {
        c.out.Note(t0, b, velocity, length - 2);
      } else if (last) {
        c.out.Note(t0, b + 5, velocity, 62);
        c.out.Note(t0 + 64, b + 3, velocity, 31);
        c.out.Note(t0 + 96, b + 2, velocity, 62);
        c.out.Note(t0 + 160, b, velocity, 124);
      } else {
        const int pairs[4] = {b, b - 2, b - 3, b - 4};
        for (int j = 0; j < 4; ++j) {
          c.out.Note(t0 + 96 * j, pairs[j], velocity, 62);
          c.out.Note(t0 + 96 * j + 64, pairs[j], velocity, 31);
        }
      }
      continue;
    }
    const int beats = length / 96;
    for (int j = 0; j < beats; ++j) {
      const int64_t at = t0 + 96 * j;
      int first, second;
      if (c.Chance(4)) {
        const int descending[4] = {b, b - 2, b - 3, b - 5};
        first = second = descending[j % 4];
      } else {
        const int longs[4] = {b, r.third - 24, r.seventh - 24, r.fifth - 22};
        const int shorts[4] = {b, r.fifth - 24, r.seventh - 24, r.fifth - 24};
        first = longs[j % 4];
        second = shorts[j % 4];
      }
      if (j % 4 == 2) {
        c.out.Note(at, first - 1, velocity, 5);
        c.out.Note(at + 8, first, velocity, longLength - 8);
      } else {
        c.out.Note(at, first, velocity, longLength);
      }
      c.out.Note(at + shortAt, second, velocity, shortLength);
    }
    const int rest = length - 96 * beats;
    if (rest > 0) c.out.Note(t0 + 96 * beats, b, velocity, rest - 2);
  }
}

// ---- Type 9: eighths with two-note figures ----
void BassTwoNoteFigures(BassContext& c) {
  const int step = c.triplet ? 32 : 48;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int b = r.bass;
    EachStep(r.duration, step, [&](int k, int at, int left) {
      const int64_t tick = c.Start(i) + at;
      if (!c.triplet) {
        int first = b, second = -1;
        if (k % 2 == 1 && c.Chance(2)) {
          switch (c.Rand(1, 7)) {
            case 1: first = b + 7, second = b + 5; break;
            case 2: first = r.third - 12, second = r.seventh - 12; break;
            case 3: first = b - 10, second = b - 12; break;
            case 4: c.out.Null(tick); return;
            case 5: first = b + 5, second = r.third - 12; break;
            case 6: break;
            default: first = b, second = b + 12; break;
          }
        }
        if (second >= 0 && left >= 48 && c.Chance(4)) {
          c.out.Note(tick, first, kVelocity, 23);
          c.out.Note(tick + 24, second, kVelocity, 23);
        } else {
          c.out.Note(tick, first, kVelocity, Shorter(47, left));
        }
        return;
      }
      int main = b, lead = b;
      if (k % 4 != 0 && c.Chance(2)) {
        switch (c.Rand(1, 7)) {
          case 1: main = b + 7, lead = b + 5; break;
          case 2:
          case 5: main = b + 5, lead = r.third - 12; break;
          case 3: main = r.third - 12, lead = r.seventh - 12; break;
          case 4: main = b - 10, lead = b - 12; break;
          case 6: c.out.Null(tick); return;
          default: main = b + 12, lead = b; break;
        }
      }
      if (left >= 32 && c.Chance(6)) {
        c.out.Note(tick, lead, kVelocity, 15);
        c.out.Note(tick + 16, main, kVelocity, 15);
      } else {
        c.out.Note(tick, main, kVelocity, Shorter(30, left));
      }
    });
  }
}

// ---- Type 10: eighths of chord tones with a scoop on every beat ----
void BassScoopedEighths(BassContext& c) {
  const int step = c.triplet ? 32 : 48;
  const int perBeat = 96 / step;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int tones[4] = {r.bass, r.fifth - 24, r.bass + 12, r.third - 24};
    EachStep(r.duration, step, [&](int k, int at, int left) {
      const int64_t tick = c.Start(i) + at;
      const int pitch = k == 0 ? r.bass : tones[c.Rand(0, 3)];
      if (k % perBeat == 0 && left >= step) {
        WriteOrnament(c.out, 1, tick, pitch, 84, step - 4, 31);
      } else {
        c.out.Note(tick, pitch, kVelocity, Shorter(step - 8, left));
      }
    });
  }
}

// ---- Type 11: eighths of the bass ----
void BassEighths(BassContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int length = r.duration;
    const int b = r.bass;
    if (c.triplet) {
      // Shuffled pairs: the bass on the beat and again on the last third of it.
      EachStep(length, 96, [&](int, int at, int left) {
        c.out.Note(t0 + at, b, kVelocity, Shorter(62, left));
        if (left > 64) c.out.Note(t0 + at + 64, b, c.activity >= 100 ? 64 : 44, Shorter(30, left - 64));
      });
      continue;
    }
    if (c.activity >= 100) {
      EachStep(length, 48, [&](int, int at, int left) {
        c.out.Note(t0 + at, b, kVelocity, Shorter(47, left));
        if (c.activity >= 120) c.out.Note(t0 + at, b - 12, 42, Shorter(30, left));
      });
      continue;
    }
    if (length <= 144) {
      c.out.Note(t0, b, kVelocity, length - 2);
      continue;
    }
    // Silent steps 3, 5 and 6 of each eight fill in as the song goes on.
    const int64_t at = t0;
    const bool afterMiddle = 2 * at >= c.total;
    const bool afterTwoThirds = 3 * at >= 2 * c.total;
    const bool sixteen = length == 768;
    bool skipNext = false;
    EachStep(length, 48, [&](int k, int offset, int left) {
      if (skipNext) {
        skipNext = false;
        return;
      }
      const int inEight = k % 8;
      if (inEight == 3 || inEight == 5 || inEight == 6) {
        bool fill = false;
        if (afterTwoThirds) {
          fill = c.Rand(1, 3) <= 2;
        } else if (afterMiddle) {
          fill = c.Chance(2);
        }
        if (!fill) {
          c.out.Null(t0 + offset);
          return;
        }
      }
      if (sixteen && k == 7) {
        c.out.Note(t0 + offset, b, kVelocity, 94);
        skipNext = true;  // the quarter takes the next eighth
        return;
      }
      c.out.Note(t0 + offset, b, kVelocity, Shorter(47, left));
    });
  }
}

// ---- Types 12, 14, 15, 16: fixed figures on the bass, the root and the fifth ----
namespace {

enum class Tone { Bass, BassUp, Root, Third, Fifth };

struct FigureNote {
  int at;  // ticks into the cycle
  int length;
  Tone tone;
  int velocity;
};

struct FixedFigure {
  int type;
  int cycle;  // ticks; the figure restarts at every chord and every cycle
  std::array<FigureNote, 6> notes;
  int noteCount;
};

constexpr FixedFigure kFixedFigures[] = {
    // 12: root, third, fifth, third on the beats.
    {12, 384, {{{0, 94, Tone::Bass, 64}, {96, 94, Tone::Third, 59}, {192, 94, Tone::Fifth, 64},
                {288, 94, Tone::Third, 59}}}, 4},
    // 14: dotted quarter and eighth on the bass, then the octave and the fifth.
    {14, 384, {{{0, 142, Tone::Bass, 64}, {144, 46, Tone::Fifth, 54}, {192, 94, Tone::BassUp, 64},
                {288, 94, Tone::Fifth, 59}}}, 4},
    // 15: a short bass pair and the fifth on every half bar.
    {15, 192, {{{0, 70, Tone::Bass, 64}, {72, 22, Tone::Bass, 49}, {96, 94, Tone::Fifth, 59}}}, 3},
    // 16: the bass and the root an octave lower than the chord, in half notes.
    {16, 384, {{{0, 188, Tone::Bass, 64}, {192, 188, Tone::Root, 59}}}, 2},
};

int ToneOf(const CChordRecord& r, Tone tone) {
  switch (tone) {
    case Tone::Bass: return r.bass;
    case Tone::BassUp: return r.bass + 12;
    case Tone::Root: return r.root - 24;
    case Tone::Third: return r.third - 24;
    case Tone::Fifth: return r.fifth - 24;
  }
  return r.bass;
}

}  // namespace

void BassFixedFigure(BassContext& c, int type) {
  const FixedFigure* figure = &kFixedFigures[0];
  for (const FixedFigure& f : kFixedFigures) {
    if (f.type == type) figure = &f;
  }
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int length = r.duration;
    for (int base = 0; base < length; base += figure->cycle) {
      for (int n = 0; n < figure->noteCount; ++n) {
        const FigureNote& note = figure->notes[static_cast<size_t>(n)];
        const int at = base + note.at;
        if (at >= length) break;
        c.out.Note(c.Start(i) + at, ToneOf(r, note.tone), note.velocity,
                   Shorter(note.length, length - at, 2));
      }
    }
  }
}

// ---- Type 13: quick arpeggio (above 110) or pushed roots ----
void BassArpeggioOrPush(BassContext& c) {
  const int u = c.triplet ? 32 : 24;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int length = r.duration;
    const int b = r.bass;
    if (c.activity > 110) {
      if (length > (c.triplet ? 96 : 72)) {
        const int gap = c.triplet ? 32 : 24, len = c.triplet ? 29 : 21;
        // The held note returns to the arpeggio's own root, an octave below the chord's.
        const int root = r.root - 12;
        c.out.Note(t0, root, kVelocity, len);
        c.out.Note(t0 + gap, r.third - 12, kVelocity, len);
        c.out.Note(t0 + 2 * gap, r.fifth - 12, kVelocity, len);
        c.out.Note(t0 + 3 * gap, root, kVelocity, length - 3 * gap - 3);
      } else {
        c.out.Note(t0, b, kVelocity, length - 3);
      }
      continue;
    }
    auto pushed = [&](int64_t at, int span) {
      if (span <= 2 * u) {
        c.out.Note(at, b, kVelocity, span - 3);
        return;
      }
      c.out.Note(at, b, kVelocity, span - u - 3);
      c.out.Note(at + span - u, b, kVelocity, u - 3);
    };
    if (length == 288 && c.Chance(4)) {
      c.out.Note(t0, b, kVelocity, 93);
      c.out.Note(t0 + 96, b + 2, kVelocity, 93);
      c.out.Note(t0 + 192, r.third - 24, kVelocity, 93);
    } else if (length == 288 && c.Chance(4)) {
      const int hold = c.triplet ? 160 : 168;
      c.out.Note(t0, b, kVelocity, hold - 3);
      c.out.Note(t0 + hold, b, kVelocity, u - 3);
      c.out.Note(t0 + 192, b, kVelocity, 93);
    } else if (length == 576 && c.Chance(2)) {
      pushed(t0, 288);
      pushed(t0 + 288, 288);
    } else {
      pushed(t0, length);
    }
  }
}

// ---- Types 17 and 18: figures with the scoop ornaments ----
void BassOrnamentFigures(BassContext& c, int type) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int length = r.duration;
    if (type == 17 && c.triplet) {
      // Per beat: the bass scooped up, then the fifth on the last third.
      EachStep(length, 96, [&](int, int at, int left) {
        WriteOrnament(c.out, 1, t0 + at, r.bass, kVelocity, Shorter(62, left), 16);
        if (left > 64) c.out.Note(t0 + at + 64, r.fifth - 24, 54, Shorter(30, left - 64));
      });
    } else if (type == 17) {
      // Per half bar: the bass scooped up, the fifth plainly on the next beat.
      EachStep(length, 192, [&](int, int at, int left) {
        WriteOrnament(c.out, 1, t0 + at, r.bass, kVelocity, Shorter(94, left), 24);
        if (left > 96) c.out.Note(t0 + at + 96, r.fifth - 24, 59, Shorter(94, left - 96));
      });
    } else if (c.activity >= 100) {
      // The chord's first note rises in steps; the other beats are plain.
      EachStep(length, 96, [&](int k, int at, int left) {
        if (k == 0) {
          WriteOrnament(c.out, 2, t0, r.bass, kVelocity, Shorter(94, left), 6);
        } else {
          c.out.Note(t0 + at, k % 2 ? r.fifth - 24 : r.bass, kVelocity, Shorter(94, left));
        }
      });
    } else {
      // One long note per chord that falls into place.
      WriteOrnament(c.out, 3, t0, r.bass, kVelocity, length - 4, 12);
    }
  }
}

// ---- Type 21: drone ----
void BassDrone(BassContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const int step = c.Rand(1, 2) == 1 ? 192 : 96;
    const int drone = c.Rand(0, 1) == 0 ? 45 : 43;
    EachStep(c.Chord(i).duration, step, [&](int, int at, int left) {
      c.out.Note(c.Start(i) + at, drone, kVelocity, left <= step ? left - 3 : step - 4);
    });
  }
}

// ---- Type 22: sixteenths with descending chromatic runs ----
void BassChromaticRuns(BassContext& c) {
  const int step = c.triplet ? 32 : 24;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int length = r.duration;
    const int steps = length / step;
    const bool run = steps >= 8 && c.Chance(4);
    EachStep(length, step, [&](int k, int at, int left) {
      const int fromEnd = steps - k;
      if (run && fromEnd >= 1 && fromEnd <= 4) {
        c.out.Note(c.Start(i) + at, r.bass + fromEnd, 127, Shorter(step - 4, left));
      } else {
        c.out.Note(c.Start(i) + at, r.bass, k % 4 == 0 ? 72 : 56, Shorter(step - 4, left));
      }
    });
  }
}

// ---- Type 23: short hits ----
void BassShortHits(BassContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& r = c.Chord(i);
    const int64_t t0 = c.Start(i);
    const int length = r.duration;
    if (c.Waltz()) {
      if (length % 144 != 0) {
        c.out.Note(t0, r.bass, kVelocity, length - 2);
        continue;
      }
      EachStep(length, 144, [&](int, int at, int) {
        if (c.SecondHalf(i) && c.Chance(3)) {
          c.out.Note(t0 + at, r.bass, kVelocity, 94);
          c.out.Note(t0 + at + 96, r.bass, kVelocity, 46);
        } else {
          c.out.Note(t0 + at, r.bass, kVelocity, 142);
        }
      });
      continue;
    }
    if (i % 2 == 1 && !c.triplet && length >= 240 && c.Chance(4)) {
      for (int k : {0, 1, 2, 4}) c.out.Note(t0 + 48 * k, r.bass, 80, 47);
    } else {
      c.out.Note(t0, r.bass, kVelocity, Shorter(47, length));
    }
  }
}

}  // namespace vmp::detail
