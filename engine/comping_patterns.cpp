// Comping and pad patterns: type 12 (pads and voicings), type 10 (jazz comping), type 16
// (a low root followed by a chord) and type 4 (random-rhythm chord hits).
#include <algorithm>

#include "engine/detail/pattern_context.h"
#include "engine/engine.h"
#include "midi/midi_track.h"

namespace vmp::detail {

// ---------------------------------------------------------------------------------------
// Type 12: pads and voicings
// ---------------------------------------------------------------------------------------
namespace {

struct PadTiming {
  int t;  // where the broken chord begins in a 384-tick chord
  int u;  // its step
  int brokenDuration;
};

PadTiming PadTimes(const PatternContext& c) {
  return c.triplet ? PadTiming{192, 64, 60} : PadTiming{240, 48, 47};
}

// Fifth, third and root + 12 together.
void Triad(PatternContext& c, int64_t at, const CChordRecord& ch, int velocity, int duration) {
  c.Hit(at, {ch.fifth, ch.third, ch.root + 12}, velocity, duration);
}

void BrokenAfter(PatternContext& c, int64_t start, const CChordRecord& ch) {
  const PadTiming p = PadTimes(c);
  c.Note(start + p.t, ch.third, 64, p.brokenDuration);
  c.Note(start + p.t + p.u, ch.fifth, 64, p.brokenDuration);
  c.Note(start + p.t + 2 * p.u, ch.root + 12, 64, p.brokenDuration);
}

void SixStrum(PatternContext& c, int64_t at, const CChordRecord& ch, int velocity, int duration) {
  const int tones[6] = {ch.fifth,      ch.third,      ch.root + 12,
                        ch.fifth + 12, ch.third + 12, ch.root + 24};
  for (int k = 0; k < 6; ++k) c.Note(at + 3 * k, tones[k], velocity, duration);
}

void PadsPlain(PatternContext& c) {  // 100..119
  const PadTiming p = PadTimes(c);
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.Length(i) == 768) {
      Triad(c, start, ch, 48, 376);
      Triad(c, start + 384, ch, 64, 376);
    } else if (c.Length(i) == 384) {
      Triad(c, start, ch, 64, p.t - 8);
      BrokenAfter(c, start, ch);
    } else {
      Triad(c, start, ch, 64, c.Length(i) - 8);
    }
  }
}

void PadsQuiet(PatternContext& c) {  // below 80
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.Length(i) != 384) {
      if (c.Chance(2)) {
        c.Null(start);
      } else {
        c.Note(start, ch.fifth, 64, c.Length(i) - 8);
      }
    } else if (c.Chance(4)) {
      c.Null(start);
      c.Note(start + 96, ch.third, 64, 94);
      c.Note(start + 192, ch.fifth, 64, 94);
      c.Note(start + 288, ch.root + 12, 64, 94);
    } else {
      c.Note(start, ch.root, 64, c.triplet ? 280 : 328);
      c.Note(start + (c.triplet ? 288 : 336), ch.fifth, 64, c.triplet ? 94 : 47);
    }
  }
}

void PadsStrummed(PatternContext& c) {  // 80..99
  const PadTiming p = PadTimes(c);
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.Length(i) == 768) {
      SixStrum(c, start, ch, 48, 376);
      SixStrum(c, start + 384, ch, 64, 376);
    } else if (c.Length(i) == 384) {
      if (c.Chance(2)) {
        // Three quick hits that all end together, so no repeat cuts the one before it.
        for (int k = 0; k < 3; ++k) {
          const int duration = p.t - 8 - 24 * k;
          c.Note(start + 24 * k, ch.fifth, 48, duration);
          c.Note(start + 24 * k, ch.third, 64, duration);
          c.Note(start + 24 * k, ch.root + 12, 64, duration);
        }
      } else {
        SixStrum(c, start, ch, 64, p.t - 8);
      }
      BrokenAfter(c, start, ch);
    } else {
      SixStrum(c, start, ch, 64, c.Length(i) - 8);
    }
  }
}

// 120..159: the 384-tick chords change with their place in the song: held triads, then
// triads under a moving upper voice, then re-struck triads, and repeated quarter hits in
// the last quarter. Other lengths play as at 100..119.
void PadsByPlace(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    if (length != 384) {
      if (length == 768) {
        Triad(c, start, ch, 48, 376);
        Triad(c, start + 384, ch, 64, 376);
      } else {
        Triad(c, start, ch, 64, length - 8);
      }
      continue;
    }
    switch (c.Quarter(i)) {
      case 0:
        Triad(c, start, ch, 64, 376);
        break;
      case 1: {
        c.Hit(start, {ch.fifth, ch.third}, 64, 376);
        const int up = c.IsScaleTone(i, ch.root + 14) ? ch.root + 14 : ch.root + 12;
        const int line[3] = {ch.root + 12, up, ch.root + 12};
        for (int k = 0; k < 3; ++k) c.Note(start + 96 * k, line[k], 56, k == 2 ? 184 : 94);
        break;
      }
      case 2:
        Triad(c, start, ch, 64, 184);
        Triad(c, start + 192, ch, 56, 184);
        break;
      default:
        for (int k = 0; k < 4; ++k) Triad(c, start + 96 * k, ch, k == 3 ? 72 : 60, 88);
        break;
    }
  }
}

// 160 and above: one voice that goes to the nearest tone of each new chord and, on longer
// chords, walks a scale step toward the next chord in the last beat.
void PadsSingleLine(PatternContext& c) {
  int line = c.Chord(0).third ? c.Chord(0).third : 64;
  auto nearest = [](const CChordRecord& ch, int from) {
    int best = from;
    int bestDistance = 99;
    for (int tone : {ch.root, ch.third, ch.fifth, ch.seventh}) {
      if (tone == 0) continue;
      for (int octave = -2; octave <= 2; ++octave) {
        const int p = tone + 12 * octave;
        const int d = std::abs(p - from);
        if (p >= 55 && p <= 84 && d < bestDistance) {
          best = p;
          bestDistance = d;
        }
      }
    }
    return best;
  };
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    if (ch.root == 0) {
      c.Null(start);
      continue;
    }
    line = nearest(ch, line);
    if (length >= 384 && !c.IsLast(i)) {
      c.Note(start, line, 64, length - 96 - 8);
      const int target = nearest(c.Chord(i + 1), line);
      int passing = line;
      if (target != line) {
        const int dir = target > line ? 1 : -1;
        passing = line + dir;
        for (int k = 0; k < 3 && !c.IsScaleTone(i, passing); ++k) passing += dir;
      }
      c.Note(start + length - 96, passing, 56, 88);
    } else {
      c.Note(start, line, 64, length - 8);
    }
  }
}

}  // namespace

void PatternPadsAndVoicings(PatternContext& c) {
  if (c.activity >= 160) {
    PadsSingleLine(c);
  } else if (c.activity >= 120) {
    PadsByPlace(c);
  } else if (c.activity >= 100) {
    PadsPlain(c);
  } else if (c.activity < 80) {
    PadsQuiet(c);
  } else {
    PadsStrummed(c);
  }
}

// ---------------------------------------------------------------------------------------
// Type 16: low root and chord
// ---------------------------------------------------------------------------------------
void PatternLowRootChord(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    const int g = 69 - c.Rand(1, 15);
    const int top = ch.seventh ? ch.seventh - 12 : 0;
    auto v = [&](int64_t at, int velocity, int duration) {
      c.Hit(at, {ch.third - 12, ch.fifth - 12}, velocity, duration);
      if (top) c.Note(at, top, velocity, duration);
    };
    auto w = [&](int64_t at, int velocity, int duration) {
      c.Note(at, ch.third - 12, velocity, duration);
      if (top) c.Note(at, top, velocity, duration);
      c.Note(at, ch.fifth - 12, velocity, duration);
    };
    const int low = ch.root - 24;
    if (c.feel == 2) {
      // The waltz form: a low root on the beat, the chord on the other beats.
      for (int b = 0; b < length / 96; ++b) {
        if (b % 3 == 0) {
          c.Note(start + 96 * b, low, 64, 88);
        } else {
          w(start + 96 * b, g, 88);
        }
      }
      continue;
    }
    switch (length) {
      case 768:
        v(start, 64, 376);
        v(start + 384, 64, 376);
        break;
      case 384:
        c.Note(start, low, 64, 88);
        v(start + 96, 64, 280);
        break;
      case 576:
        c.Note(start, low, 64, 88);
        w(start + 96, 64, 184);
        c.Note(start + 288, low, 64, 88);
        w(start + 384, g, 184);
        break;
      case 288: {
        int figure = 0;
        if (i >= 8 && c.activity >= 120) {
          if (c.Chance(3)) {
            figure = 1;
          } else if (c.Chance(3)) {
            figure = 2;
          } else if (c.Chance(2)) {
            figure = 3;
          }
        }
        if (figure == 1) {
          // The root, then two voicings a beat apart.
          c.Note(start, low, 64, 88);
          v(start + 96, g, 88);
          w(start + 192, g, 88);
        } else if (figure == 2) {
          // A held chord, then its tones one by one.
          w(start, 64, 140);
          c.Note(start + 144, ch.third - 12, g, 47);
          c.Note(start + 192, top ? top : ch.root - 12, g, 47);
          c.Note(start + 240, ch.fifth - 12, g, 47);
        } else if (figure == 3) {
          // Three triads, each tone stepping up to the next strong tone.
          int tones[3] = {ch.third - 12, ch.fifth - 12, top ? top : ch.root};
          for (int k = 0; k < 3; ++k) {
            for (int& t : tones) c.Note(start + 96 * k, t, k == 0 ? 64 : g, 88);
            for (int& t : tones) {
              int next = t + 1;
              for (int s = 0; s < 12 && !c.Weights(i).IsStrongTone(next); ++s) ++next;
              t = next;
            }
          }
        } else {
          c.Note(start, low, 64, 88);
          w(start + 96, g, 184);
        }
        break;
      }
      default:
        v(start, 64, length - 8);
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Type 4: random-rhythm chord hits
// ---------------------------------------------------------------------------------------
namespace {

struct HitTones {
  int third;
  int fifth;
  int top;
};

HitTones ChordHitTones(const PatternContext& c, int i) {
  const CChordRecord& ch = c.Chord(i);
  const int top = (c.bassOff || ch.seventh == 0) ? ch.root : ch.seventh;
  return {ch.third, ch.fifth, top};
}

// Plays the chord's hits at the given offsets and lengths, voice-led on the first.
template <typename Plan>
void LedHits(PatternContext& c, VoiceLeader& leader, Plan plan) {
  for (int i = 0; i < c.count; ++i) {
    HitTones h = ChordHitTones(c, i);
    bool first = true;
    HitTones last = h;
    plan(i, [&](int offset, int velocity, int duration) {
      HitTones t = h;
      if (first) leader.Lead(t.third, t.top);
      first = false;
      c.Hit(c.Start(i) + offset, {t.third, t.fifth, t.top}, velocity, duration);
      last = t;
    });
    if (!first) leader.Remember(last.third, last.top);
  }
}

}  // namespace

void PatternRandomHits(PatternContext& c) {
  VoiceLeader leader(75, 80);
  if (c.triplet) {
    // Swung hits: every beat, and the beat's last triplet with chance 1/2.
    LedHits(c, leader, [&](int i, auto hit) {
      for (int b = 0; b < c.Length(i) / 96; ++b) {
        hit(96 * b, 64, 60);
        if (c.Chance(2)) hit(96 * b + 64, 52, 28);
      }
    });
    return;
  }
  if (c.activity <= 40) {
    // One hit per chord, and on long chords a soft one at the middle.
    LedHits(c, leader, [&](int i, auto hit) {
      const int length = c.Length(i);
      if (length >= 384) {
        hit(0, 64, length / 2 - 8);
        hit(length / 2, 48, length / 2 - 8);
      } else {
        hit(0, 64, length - 8);
      }
    });
    return;
  }
  if (c.activity <= 60) {
    // Half-note hits; a half note becomes two quarters with chance 1/2.
    LedHits(c, leader, [&](int i, auto hit) {
      const int length = c.Length(i);
      int at = 0;
      for (; at + 192 <= length; at += 192) {
        if (c.Chance(2)) {
          hit(at, 64, 94);
          hit(at + 96, 56, 94);
        } else {
          hit(at, 64, 188);
        }
      }
      if (at < length) hit(at, 64, length - at - 2);
    });
    return;
  }
  if (c.activity <= 80) {
    // Quarter hits, one in three pushed to the beat's second eighth.
    LedHits(c, leader, [&](int i, auto hit) {
      const int length = c.Length(i);
      for (int b = 0; b < length / 96; ++b) {
        if (b > 0 && c.Chance(3)) {
          hit(96 * b + 48, 60, 47);
        } else {
          hit(96 * b, 64, 94);
        }
      }
      const int rest = length % 96;
      if (rest >= 24) hit(length - rest, 64, rest - 2);
    });
    return;
  }
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int length = c.Length(i);
    HitTones tones = ChordHitTones(c, i);
    bool first = true;
    HitTones last = tones;
    auto hit = [&](int at, int duration) {
      HitTones t = tones;
      if (first) leader.Lead(t.third, t.top);
      first = false;
      c.Hit(c.Start(i) + at, {t.third, t.fifth, t.top}, 64, duration);
      last = t;
    };
    int at = 0;
    while (at < length) {
      const int remain = length - at;
      if (remain == 48) {
        hit(at, 47);
        at += 48;
        continue;
      }
      const int pick = c.Rand(1, 3);
      if (pick == 1 || remain < 96) {
        hit(at, 47);
        at += 48;
      } else if (pick == 2 && (remain == 192 || remain == 384)) {
        int previous = 0;
        for (int k = 0; k < 4; ++k) {
          int draw = c.Rand(1, 4);
          while (draw == previous) draw = c.Rand(1, 4);
          previous = draw;
          const int tone = draw == 1   ? ch.third
                           : draw == 2 ? ch.fifth
                           : draw == 3 ? ch.seventh
                                       : ch.root;
          const int velocity = draw == 3 && ch.seventh == 0 ? 0 : 64;
          c.Note(c.Start(i) + at + 48 * k, tone, velocity, 47);
        }
        at += 192;
      } else {
        hit(at, 94);
        at += 96;
      }
    }
    if (!first) leader.Remember(last.third, last.top);
  }
}

// ---------------------------------------------------------------------------------------
// Type 10: jazz comping
// ---------------------------------------------------------------------------------------
namespace {

// The chord's tones moved by octaves into 36..80; a missing tone stays 0.
struct JazzChord {
  int root = 0;
  int third = 0;
  int fifth = 0;
  int top = 0;
  int bass = 0;
};

int IntoJazzRange(int pitch) {
  if (pitch <= 0) return 0;
  while (pitch < 36) pitch += 12;
  while (pitch > 80) pitch -= 12;
  return pitch;
}

JazzChord JazzTones(const CChordRecord& ch) {
  return {IntoJazzRange(ch.root), IntoJazzRange(ch.third), IntoJazzRange(ch.fifth),
          IntoJazzRange(ch.seventh), IntoJazzRange(ch.bass)};
}

// The lead of the scoops some comping hits start with.
constexpr int kScoopLead = 8;

class JazzComper {
 public:
  explicit JazzComper(PatternContext& c) : c_(c) {}

  void Run() {
    const int v = c_.activity < 80 ? 3 : 5;
    // The melody's leading silence, counted up to one bar as the pickup rule counts it.
    const int silence = c_.melody.LeadingSilence(c_.engine.BarTicks());
    for (int i = 0; i < c_.count; ++i) {
      i_ = i;
      j_ = JazzTones(c_.Chord(i));
      start_ = c_.Start(i);
      length_ = c_.Length(i);
      const bool lastOfMany = c_.IsLast(i) && c_.count > 1;
      if (c_.triplet) {
        if (lastOfMany) {
          TripletEnding();
        } else if (i > 0 && c_.Chance(v)) {
          QuarterFigure(true);
        } else if (c_.activity >= 80) {
          TripletFigure(false);
        } else {
          TripletFigure(true);
        }
        continue;
      }
      if (lastOfMany) {
        Ending();
      } else if (length_ % 96 != 0) {
        Sixteenths();
      } else if (i == 0 && silence >= 192) {
        if (c_.Chance(3)) {
          HeldIntro(silence);
        } else {
          RisingIntro(silence);
        }
      } else if ((length_ == 384 || length_ == 768) && c_.Chance(v)) {
        QuarterFigure(false);
      } else if (c_.activity >= 80) {
        Sixteenths();
      } else {
        SparseSixteenths();
      }
    }
  }

  // The busier form above activity 139: sixteenth figures on every chord (the endings
  // stay), with soft ghost hits on the steps the figure leaves silent.
  void RunBusy() {
    for (int i = 0; i < c_.count; ++i) {
      i_ = i;
      j_ = JazzTones(c_.Chord(i));
      start_ = c_.Start(i);
      length_ = c_.Length(i);
      const bool lastOfMany = c_.IsLast(i) && c_.count > 1;
      if (c_.triplet) {
        lastOfMany ? TripletEnding() : TripletFigure(false, true);
      } else {
        lastOfMany ? Ending() : Sixteenths(true);
      }
    }
  }

  // The middle form: a two-hit figure per bar-long chord (the downbeat and the pushed
  // second eighth of beat two), a held hit on shorter chords.
  void RunTwoHit() {
    for (int i = 0; i < c_.count; ++i) {
      i_ = i;
      j_ = JazzTones(c_.Chord(i));
      start_ = c_.Start(i);
      length_ = c_.Length(i);
      if (c_.IsLast(i) && c_.count > 1) {
        c_.triplet ? TripletEnding() : Ending();
        continue;
      }
      const int push = c_.triplet ? 160 : 144;
      for (int bar = 0; bar + 384 <= length_; bar += 384) {
        const int o = c_.Chance(2) ? 4 : 0;
        const int e = c_.Chance(2) || j_.top == 0 ? j_.root + 12 : j_.top;
        Hit(start_ + bar, 56 + c_.Rand(1, 20), o, {e, j_.third, j_.fifth}, 92);
        Hit(start_ + bar + push, 50 + c_.Rand(1, 20), 0, {e, j_.third, j_.fifth}, 40);
      }
      const int rest = length_ % 384;
      if (rest >= 96) {
        Hit(start_ + length_ - rest, 60, 0, {j_.root + 12, j_.third, j_.fifth}, rest - 4);
      } else if (length_ < 384) {
        c_.Null(start_);
      }
    }
  }

 private:
  bool Scale(int pitch) { return c_.IsScaleTone(i_, pitch); }
  int ScaleOr(int pitch, int fallback) { return Scale(pitch) ? pitch : fallback; }

  // Voices strummed o ticks apart, each o shorter; a zero voice stays silent. With
  // `ornament` the first voice scoops in (ornament function 1): a bend on a non-piano
  // program, else a grace note a semitone below. The events are put in time order first,
  // since the scoop's events and the strummed voices interleave.
  void Hit(int64_t at, int velocity, int o, std::initializer_list<int> voices, int duration,
           bool ornament = false) {
    struct Event {
      int64_t tick;
      int note;  // -1: a bend of MSB `duration`, LSB `velocity`
      int velocity;
      int duration;
    };
    std::vector<Event> events;
    const bool bend = ornament && c_.out.Track().IsNonPianoProgram(c_.channel);
    int k = 0;
    for (int n : voices) {
      const int d = duration - k * o;
      if (n > 0) {
        if (k == 0 && ornament && bend) {
          events.push_back({at, n, velocity, d});
          events.push_back({at, -1, 68, 58});
          events.push_back({at + kScoopLead, -1, 0, 64});
        } else if (k == 0 && ornament && kScoopLead > 7) {
          events.push_back({at, n - 1, velocity, 4});
          events.push_back({at + 4, n, velocity, d - 4});
        } else {
          events.push_back({at + k * o, n, velocity, d});
        }
      }
      ++k;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    for (const Event& e : events) {
      if (e.note < 0) {
        c_.out.Bend(e.tick, e.duration, e.velocity);
      } else {
        c_.Note(e.tick, e.note, e.velocity, e.duration);
      }
    }
  }

  void Sixteenths(bool ghosts = false) {
    bool mark = false;
    for (int s = 0; s < length_ / 24; ++s) {
      const int64_t at = start_ + 24 * s;
      int e = -1;
      int o = 0;
      switch (s % 16) {
        case 0:
          if (c_.Chance(5)) {
            e = j_.root - 12;
            o = c_.Chance(2) ? 4 : 0;
            mark = true;
          }
          break;
        case 1:
          if (mark || c_.Chance(5)) {
            e = j_.root - 12;
            o = c_.Chance(2) ? 4 : 0;
            mark = false;
          }
          break;
        case 2:
          if (c_.Chance(3)) e = ScaleOr(j_.root + 14, j_.root + 12);
          break;
        case 3:
          if (c_.Chance(2)) {
            e = j_.root;
            o = c_.Chance(2) ? 4 : 0;
          }
          break;
        case 5:
          if (c_.Chance(5)) e = j_.top;
          break;
        case 6:
          if (c_.Chance(3)) e = ScaleOr(j_.root + 17, j_.root + 12);
          break;
        case 8:
          if (c_.Chance(2)) e = j_.top;
          break;
        case 11:
          if (c_.Chance(2)) {
            e = ScaleOr(j_.root + 14, j_.root + 12);
            mark = true;
          }
          break;
        case 12:
          if (mark || c_.Chance(2)) {
            e = j_.root + 12;
            mark = false;
          }
          break;
        case 14:
          if (c_.Chance(5)) e = j_.root + 12;
          break;
        default:
          break;
      }
      if (e == 0) continue;  // the missing top: silent
      if (e < 0) {
        if (ghosts && c_.Chance(6)) Hit(at, 44, 0, {j_.root + 12, j_.third, j_.fifth}, 12);
        continue;
      }
      const int velocity = 64 + c_.Rand(1, 20);
      const bool ornament = (s % 16 == 0 || s % 16 == 8) && c_.Chance(6);
      Hit(at, velocity, o, {e, j_.third, j_.fifth}, 16, ornament);
    }
  }

  void SparseSixteenths() {
    bool mark = false;
    const int steps = std::min(16, length_ / 24);
    for (int s = 0; s < steps; ++s) {
      int e = -1;
      switch (s) {
        case 0:
          e = j_.root - 12;
          mark = true;
          break;
        case 2:
          if (c_.Chance(3)) e = j_.root + 14;
          break;
        case 6:
          if (c_.Chance(3)) e = j_.root + 17;
          break;
        case 8:
          if (c_.Chance(2)) e = j_.top;
          break;
        case 12:
          if (c_.Chance(2) && mark) e = j_.root + 12;
          break;
        case 14:
          if (c_.Chance(5)) e = j_.root + 12;
          break;
        default:
          break;
      }
      if (e <= 0) continue;
      Hit(start_ + 24 * s, 64, 0, {e, j_.third, j_.fifth}, 16);
    }
  }

  void QuarterFigure(bool triplet) {
    const int o = c_.Chance(2) ? 4 : 0;
    const bool majorThird = (j_.third - j_.root + 12) % 12 == 4;
    for (int q = 0; q < std::min(4, length_ / 96); ++q) {
      int e = 0;
      switch (q) {
        case 0:
          e = j_.bass ? j_.bass + 24 : 0;
          break;
        case 2:
          if (triplet) {
            e = Scale(j_.fifth + 2) && majorThird ? j_.fifth + 2 : j_.fifth;
          } else {
            e = Scale(61) ? j_.fifth + 2 : j_.fifth;
          }
          break;
        default:
          e = j_.top;
          break;
      }
      if (e == 0) continue;
      const int velocity = (triplet ? 64 : 56) + c_.Rand(1, 20);
      const bool ornament = !triplet && (q == 0 || q == 2) && c_.Chance(7);
      const int64_t at = start_ + 96 * q;
      // Third, fifth and e strummed upward.
      Hit(at, velocity, o, {j_.third, j_.fifth}, 92);
      if (ornament) {
        WriteOrnament(c_.out, 1, at + 2 * o, e, velocity, 92 - 2 * o, kScoopLead);
      } else {
        c_.Note(at + 2 * o, e, velocity, 92 - 2 * o);
      }
    }
  }

  // Triplet figures; the sparse one plays fewer steps, quieter, and resolves its upper
  // extensions to the third instead of the fifth.
  void TripletFigure(bool sparse, bool ghosts = false) {
    int extensions = 0;
    const int steps = length_ / 32;
    for (int s = 0; s < steps; ++s) {
      const int col = s % 12;
      int e = -1;
      int o = 0;
      bool extension = false;
      if (sparse) {
        switch (col) {
          case 0:
            e = j_.root - 12;
            break;
          case 2:
            if (c_.Chance(3)) {
              e = j_.root + 14;
              extension = true;
            }
            break;
          case 3:
            if (c_.Chance(2)) {
              e = j_.root;
              o = c_.Chance(2) ? 4 : 0;
            }
            break;
          case 6:
          case 9:
            if (j_.top != 0 && ((j_.top - j_.root) % 12 != 0 || c_.Chance(2))) {
              e = j_.top - 12;
            } else {
              e = j_.root + 17;
              extension = true;
            }
            break;
          default:
            break;
        }
      } else {
        switch (col) {
          case 0:
            if (c_.Chance(5)) {
              e = j_.root - 12;
              o = c_.Chance(2) ? 4 : 0;
            }
            break;
          case 2:
            if (c_.Chance(3)) {
              e = j_.root + 14;
              extension = true;
            }
            break;
          case 3:
            if (c_.Chance(2)) {
              e = j_.root;
              o = c_.Chance(2) ? 4 : 0;
            }
            break;
          case 5:
            if (c_.Chance(5)) e = j_.fifth;
            break;
          case 6:
            if (c_.Chance(3)) {
              if (c_.Chance(2)) {
                e = j_.fifth;
              } else {
                e = j_.root + 17;
                extension = true;
              }
            }
            break;
          case 8:
            if (c_.Chance(2)) e = j_.third;
            break;
          case 11:
            if (c_.Chance(2)) {
              e = j_.root + 14;
              extension = true;
            }
            break;
          default:
            break;
        }
      }
      const int64_t at = start_ + 32 * s;
      if (e < 0) {
        if (ghosts && c_.Chance(6)) Hit(at, 44, 0, {j_.root + 12, j_.third}, 20);
        continue;
      }
      int velocity = sparse ? 58 + c_.Rand(0, 22) : 64 + c_.Rand(1, 20);
      if (extension) {
        ++extensions;
        if (extensions > 4 || s == steps - 1) {
          e = sparse ? j_.third - 12 : j_.fifth - 12;
          velocity = 48;
          extensions = 0;
          extension = false;
        }
      }
      if (extension && !Scale(e)) e = j_.fifth;
      while (e > 80) e -= 12;
      const bool ornament = !sparse && col == 0 && c_.Chance(6);
      const int third = (e == j_.third && o == 0) ? 0 : j_.third;
      Hit(at, velocity, o, {e, third, j_.top}, 28, ornament);
    }
  }

  void Ending() {
    const int steps = length_ / 24;
    const int rise = 64 + c_.Rand(5, 20);
    for (int s = 0; s < steps; ++s) {
      const int fromEnd = steps - s;
      int velocity = 0;
      if (fromEnd >= 4 && fromEnd <= 7) {
        velocity = rise + 3 * (7 - fromEnd);
      } else if (fromEnd > 16 && c_.Chance(3)) {
        velocity = 64;
      }
      if (velocity == 0) continue;
      const int64_t at = start_ + 24 * s;
      c_.Note(at, j_.root + 12, velocity, 16);
      c_.Note(at + 4, j_.third, velocity, 12);
      c_.Note(at + 8, j_.fifth, velocity, 8);
    }
  }

  void TripletEnding() {
    const int velocity = 54 + c_.Rand(1, 20);
    if (length_ < 384) {
      c_.Note(start_, j_.bass, velocity, length_ - 4);
      return;
    }
    c_.Null(start_);
    const int64_t at = start_ + 256;
    c_.Note(at, j_.bass + 2, velocity, 188);
    c_.Note(at + 4, j_.third, velocity, 184);
    if (j_.top) c_.Note(at + 8, j_.top, velocity, 180);
    c_.Note(at + 12, j_.third + 15, velocity - 5, 176);
  }

  // Root + 12, third and fifth, 4 ticks apart.
  void IntroHit(int64_t at, int velocity, int duration) {
    c_.Note(at, j_.root + 12, velocity, duration);
    c_.Note(at + 4, j_.third, velocity, duration - 4);
    c_.Note(at + 8, j_.fifth, velocity, duration - 8);
  }

  void RisingIntro(int silence) {
    const int steps = length_ / 24;
    const int quiet = std::min(silence / 24, steps);
    int velocity = 55;
    for (int s = 0; s < quiet; ++s) {
      if (s % 4 == 3) continue;
      IntroHit(start_ + 24 * s, std::min(velocity, 127), 16);
      velocity += 4;
    }
    for (int s = std::max(quiet + 3, 17); s < steps; ++s) {
      if (c_.Chance(3)) IntroHit(start_ + 24 * s, 51, 16);
    }
  }

  void HeldIntro(int silence) {
    const int steps = length_ / 24;
    const int quiet = std::min(silence / 24, steps);
    IntroHit(start_, 51, 24 * quiet - 8);
    for (int s = quiet; s < steps; ++s) {
      if (c_.Chance(3)) IntroHit(start_ + 24 * s, 64, 16);
    }
  }

  PatternContext& c_;
  JazzChord j_;
  int i_ = 0;
  int64_t start_ = 0;
  int length_ = 0;
};

}  // namespace

void PatternJazzComping(PatternContext& c) {
  JazzComper comper(c);
  if (c.activity > 139) {
    comper.RunBusy();
  } else if (c.activity < 81 || c.activity == 100) {
    comper.Run();
  } else {
    comper.RunTwoHit();
  }
}

}  // namespace vmp::detail
