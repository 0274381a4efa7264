// Pattern types whose figures this system designs from the character each type is given:
// eighth comping with fills (2), off-beat figures (9), scale-checked figures (11, 54), low
// two-note hits (15), chord repeats (17), double stops (19), low riffs (20), row figures
// (21), passing tones (22), melody-following figures (23), and the table of bar figures
// for the remaining types.
#include <algorithm>
#include <array>
#include <string_view>

#include "engine/detail/pattern_context.h"
#include "engine/engine.h"
#include "engine/part_list.h"

namespace vmp::detail {
namespace {

// Fifth, third and root + 12 together (the close triad most types comp with).
void CloseTriad(PatternContext& c, int64_t at, const CChordRecord& ch, int velocity, int duration) {
  c.Hit(at, {ch.third, ch.fifth, ch.root + 12}, velocity, duration);
}

int TopOrOctave(const CChordRecord& ch) { return ch.seventh ? ch.seventh : ch.root + 12; }

}  // namespace

// ---- Type 2: eighth-note comping; the busier variants end chords with sixteenth fills ----
void PatternEighthComping(PatternContext& c) {
  if (c.activity < 120) {
    PatternFigureTable(c, 28);
    return;
  }
  const int step = c.triplet ? 32 : 48;
  const int fillStep = c.triplet ? 32 : 24;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    const bool fill = length >= 192 && !c.IsLast(i) && (c.activity >= 140 || c.Chance(2));
    const int comped = fill ? length - 96 : length;
    for (int s = 0; s < comped / step; ++s) {
      const bool onBeat = (s * step) % 96 == 0;
      CloseTriad(c, start + step * s, ch, onBeat ? 68 : 54, step - 4);
    }
    if (fill) {
      const int line[4] = {ch.third, ch.fifth, ch.root + 12, ch.third + 12};
      for (int k = 0; k < 96 / fillStep; ++k) {
        c.Note(start + comped + fillStep * k, line[k], 60 + 4 * k, fillStep - 3);
      }
    }
  }
}

// ---- Type 9: off-beat figure that leaves many chords silent ----
void PatternOffBeats(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    if (c.Chance(2)) {
      c.Null(start);
      continue;
    }
    if (c.triplet) {
      // A cycle of 6 triplet steps: the last triplet of each beat.
      const int tones[2] = {ch.root + 12, ch.third};
      for (int s = 0; s < c.Length(i) / 32; ++s) {
        if (s % 3 == 2) c.Hit(start + 32 * s, {tones[(s / 3) % 2], ch.fifth}, 56, 28);
      }
    } else {
      // A cycle of 8 eighths: the off-beats, root + 12, third, fifth, third.
      const int tones[4] = {ch.root + 12, ch.third, ch.fifth, ch.third};
      for (int s = 0; s < c.Length(i) / 48; ++s) {
        if (s % 2 == 1) c.Note(start + 48 * s, tones[(s / 2) % 4], 60, 40);
      }
    }
  }
}

// ---- Types 11 and 54: figures on the third and fifth, checked against the scale ----
void PatternScaleChecked(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    // The upper neighbour of the fifth, when the key allows it, else the fifth itself.
    int upper = ch.fifth + 2;
    if (!c.IsScaleTone(i, upper)) upper = ch.fifth + 1;
    if (!c.IsScaleTone(i, upper)) upper = ch.fifth;
    if (c.triplet) {
      const bool busy = c.activity >= 100;
      for (int b = 0; b < c.Length(i) / 96; ++b) {
        const int64_t at = start + 96 * b;
        c.Hit(at, {ch.third, ch.fifth}, 64, busy ? 30 : 60);
        if (busy) c.Note(at + 32, upper, 48, 30);
        c.Note(at + 64, ch.fifth, 52, 28);
      }
      continue;
    }
    const int figure[8] = {ch.third, ch.fifth, upper,    ch.fifth,
                           ch.third, ch.fifth, ch.third, upper};
    for (int s = 0; s < c.Length(i) / 24; ++s) {
      if (s % 2 == 1 && c.activity < 100) continue;
      c.Note(start + 24 * s, figure[s % 8], s % 4 == 0 ? 64 : 50, s % 2 == 0 ? 40 : 20);
    }
  }
}

// ---- Type 15: low two-note hits with quiet pickups ----
void PatternLowHits(PatternContext& c) {
  const int hold = c.triplet ? 152 : 136;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int length = c.Length(i);
    for (int bar = 0; bar < length; bar += 384) {
      const int64_t at = c.Start(i) + bar;
      const int room = std::min(384, length - bar);
      const int fifth = ch.fifth - 12 * c.Rand(1, 2);
      c.Hit(at, {fifth, ch.root - 12}, 64, std::min(hold, room - 8));
      if (room == 384) {
        // Pickups into the next bar.
        c.Note(at + 288, ch.root - 12, 49, c.triplet ? 60 : 44);
        c.Note(at + (c.triplet ? 352 : 336), ch.fifth - 12, 49, c.triplet ? 28 : 44);
      }
    }
  }
}

// ---- Type 17: chord repeats ----
void PatternChordRepeats(PatternContext& c) {
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    if (c.triplet) {
      for (int s = 0; s < length / 32; ++s) {
        c.Hit(start + 32 * s, {ch.fifth, ch.third, ch.root + 12}, 64 - c.Rand(1, 30), 24);
      }
      continue;
    }
    const int odds = std::max(10 - c.activity / 20, 1);
    if (length % 96 == 0 && c.Chance(odds)) {
      // The busy figure: eighth triads under a top that alternates root + 12 and third + 12.
      for (int s = 0; s < length / 48; ++s) {
        c.Hit(start + 48 * s, {ch.third, ch.fifth}, s % 2 == 0 ? 64 : 50, 44);
        c.Note(start + 48 * s, s % 4 == 2 ? ch.third + 12 : ch.root + 12, s % 2 == 0 ? 64 : 50, 44);
      }
    } else if (c.Chance(2)) {
      CloseTriad(c, start, ch, 60, length - 8);
    } else {
      for (int b = 0; b < length / 96; ++b) CloseTriad(c, start + 96 * b, ch, b == 0 ? 66 : 56, 88);
      if (length % 96 >= 24) CloseTriad(c, start + length - length % 96, ch, 56, length % 96 - 4);
    }
  }
}

// ---- Type 19: root and fifth double stops ----
void PatternDoubleStops(PatternContext& c) {
  const int sub = c.triplet ? 32 : 24;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    for (int b = 0; b < c.Length(i) / 96; ++b) {
      const int64_t at = c.Start(i) + 96 * b;
      const int octave = -12 * c.Rand(0, 1);
      if (c.Chance(2)) {
        for (int k = 0; k < 96 / sub; ++k) {
          c.Hit(at + sub * k, {ch.root + octave, ch.fifth + octave}, k == 0 ? 70 : 52, sub - 3);
        }
      } else {
        c.Hit(at, {ch.root + octave, ch.fifth + octave}, 66, 90);
      }
    }
  }
}

// ---- Type 20: low riffs, one of five figures drawn every four chords ----
void PatternLowRiffs(PatternContext& c) {
  // Eight eighths per figure: l root - 12, f fifth - 12, o root, t third - 12, b top - 12,
  // '=' holds, '-' rests.
  static constexpr std::array<std::string_view, 5> kRiffs = {"l-l=f-o-", "l=t=f=t=", "l-oll-fo",
                                                             "l=-lb=f-", "lfolfolf"};
  int figure = 0;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    if (i % 4 == 0) {
      figure = c.Rand(0, 3);
      if (c.SecondHalf(i) && c.Chance(2)) figure = 4;
    }
    const std::string_view riff = kRiffs[static_cast<size_t>(figure)];
    const int length = c.Length(i);
    for (int s = 0; s < length / 48; ++s) {
      const char code = riff[static_cast<size_t>(s % 8)];
      if (code == '-' || code == '=') continue;
      if (c.activity < 100 && s % 2 == 1) continue;  // the plainer variant keeps the beats
      int held = 1;
      while (s + held < length / 48 && riff[static_cast<size_t>((s + held) % 8)] == '=') ++held;
      const int pitch = code == 'l'   ? ch.root - 12
                        : code == 'f' ? ch.fifth - 12
                        : code == 'o' ? ch.root
                        : code == 't' ? ch.third - 12
                                      : (ch.seventh ? ch.seventh - 12 : ch.root);
      int at = 48 * s;
      int duration = 48 * held - 5;
      if (c.triplet && s % 2 == 1) {
        at += 16;  // swung off-beat
        duration -= 16;
      }
      c.Note(c.Start(i) + at, pitch, s % 2 == 0 ? 72 : 58, duration);
    }
  }
}

// ---- Type 21: chord figures that change on the last chord of each row ----
void PatternRowFigures(PatternContext& c) {
  const int step = c.triplet ? 32 : 48;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    if (c.EndsRow(i) && !c.IsLast(i)) {
      // A climbing fill into the next row.
      const int line[6] = {ch.root + 12, ch.third + 12, ch.fifth,
                           ch.root + 12, ch.third + 12, ch.fifth + 12};
      for (int s = 0; s < length / step; ++s) {
        c.Hit(start + step * s, {ch.third, ch.fifth}, 52 + 2 * s, step - 4);
        c.Note(start + step * s, line[s % 6], 60 + 2 * s, step - 4);
      }
      continue;
    }
    // A half-note hit and two quarter hits per bar.
    for (int bar = 0; bar < length; bar += 384) {
      const int room = std::min(384, length - bar);
      CloseTriad(c, start + bar, ch, 66, std::min(188, room - 4));
      if (room > 192) CloseTriad(c, start + bar + 192, ch, 54, std::min(88, room - 196));
      if (room > 288) CloseTriad(c, start + bar + 288, ch, 58, std::min(88, room - 292));
    }
  }
}

// ---- Type 22: comping with scale-checked passing tones ----
void PatternPassingTones(PatternContext& c) {
  const bool busy = c.activity >= 120;
  const int step = busy ? (c.triplet ? 32 : 48) : 96;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int length = c.Length(i);
    const int steps = length / step;
    const bool pass = !c.IsLast(i) && steps >= 2;
    for (int s = 0; s < steps; ++s) {
      const int64_t at = start + step * s;
      c.Hit(at, {ch.third, ch.fifth}, s == 0 ? 64 : 52, step - 6);
      if (s == steps - 1 && pass) {
        // The top voice steps toward the next chord's root through a scale tone.
        const int from = ch.root + 12;
        const int to = c.Chord(i + 1).root + 12;
        int p = from;
        if (to != from) {
          const int dir = to > from ? 1 : -1;
          p = from + dir;
          for (int k = 0; k < 2 && !c.IsScaleTone(i, p); ++k) p += dir;
          if (!c.IsScaleTone(i, p)) p = from;
        }
        c.Note(at, p, 56, step - 6);
      } else {
        c.Note(at, ch.root + 12, s == 0 ? 64 : 52, step - 6);
      }
    }
  }
}

// ---- Type 23: figures following the melody ----
// A chord tone below each melody note that starts inside the chord, and a soft triad that
// answers when the melody rests a beat or more.
void PatternMelodyFollow(PatternContext& c) {
  struct Onset {
    int64_t tick;
    int note;
    int length;
  };
  std::vector<Onset> onsets;
  int64_t at = 0;
  for (const PartItem& item : c.melody) {
    if (item.kind != ItemKind::Note) continue;
    onsets.push_back({at, item.value, item.length});
    at += item.length;
  }
  size_t k = 0;
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int64_t end = start + c.Length(i);
    c.Hit(start, {ch.root - 12, ch.fifth - 12}, 60, std::min<int64_t>(88, end - start - 4));
    while (k < onsets.size() && onsets[k].tick < start) ++k;
    for (size_t m = k; m < onsets.size() && onsets[m].tick < end; ++m) {
      const Onset& o = onsets[m];
      const int room = static_cast<int>(std::min<int64_t>(o.length, end - o.tick)) - 4;
      if (room <= 0) continue;
      if (o.note <= 11) {
        if (o.length >= 96) CloseTriad(c, o.tick, ch, 48, std::min(room, c.triplet ? 60 : 88));
        continue;
      }
      // The highest chord tone at least a minor third below the melody note.
      int below = 0;
      for (int tone : {ch.root, ch.third, ch.fifth, ch.seventh}) {
        if (tone == 0) continue;
        for (int p = tone - 24; p <= tone + 24; p += 12) {
          if (p <= o.note - 3 && p > below && p >= 48) below = p;
        }
      }
      if (below) c.Note(o.tick, below, 52, room);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The bar figures of the remaining types. Each row gives one bar in sixteenths (straight,
// 24 ticks a step) and in triplet eighths (32 ticks); 3/4 and 7/8 play the bar's first
// steps. Step codes:
//   - rest          = hold the note before        x ghost triad (soft and short)
//   c close triad   o open triad                  s shell: third and top
//   r root          R root + 12                   l root - 12
//   L root - 12 and root                          p root - 12 and fifth - 12
//   f fifth         F fifth - 12                  t third      T top
//   a rising arpeggio tone                        d falling arpeggio tone
// A hold that meets a chord change strikes the held figure again on the new chord.
// ---------------------------------------------------------------------------------------
namespace {

struct FigureRow {
  int type;
  int minActivity;  // the row serves activities minActivity..maxActivity
  int maxActivity;
  std::string_view straight;  // 16 steps of 24 ticks
  std::string_view triplet;   // 12 steps of 32 ticks
  int velocity;               // on the beat; off-beat steps are 10 softer
};

constexpr int kAny = 1000;

// clang-format off
constexpr FigureRow kFigureRows[] = {
  // type  activity       straight              triplet         velocity
  {24,     0, kAny,  "c-c-c-c-c-c-c-c-",   "c=cc=cc=cc=c",   68},  // eighth strums
  {25,   120, kAny,  "c-xc-xc-c-xc-xcx",   "c=xc=xc=xc=x",   70},  // funk chops
  {25,     0,   59,  "c===============",   "c===========",   56},  // whole-bar pads
  {25,    60,  119,  "c==-c==-c==-c==-",   "c=-c=-c=-c=-",   62},  // quarter hits
  {26,     0, kAny,  "c--c--c---c--c--",   "c--c--c--c--",   62},  // bossa figure
  {27,     0, kAny,  "c==---c=--------",   "c=-----c----",   66},  // two-hit figure
  {28,     0, kAny,  "c=-c=-c-c=-c=-c-",   "c=cc=cc=cc=c",   64},  // eighth comping
  {29,    61, kAny,  "aaaaaaaaaaaaaaaa",   "aaaaaaaaaaaa",   58},  // sixteenth arpeggio
  {29,     0,   60,  "a-a-a-a-a-a-a-a-",   "a-aa-aa-aa-a",   58},  // eighth arpeggio
  {30,     0, kAny,  "L-L-L-L-L-L-L-L-",   "L-LL-LL-LL-L",   64},  // octave pulse
  {31,     0, kAny,  "l---c---F---c---",   "l--c--F--c--",   68},  // march
  {32,     0, kAny,  "s==-----s==-s---",   "s=----s=-s--",   60},  // shell voicings
  {33,     0, kAny,  "d-d-d-d-d-d-d-d-",   "d-dd-dd-dd-d",   58},  // falling arpeggio
  {34,     0, kAny,  "p-p-p-p-p-p-p-p-",   "p=pp=pp=pp=p",   72},  // power chords
  {35,     0, kAny,  "r=c=r=c=r=c=r=c=",   "r=cr=cr=cr=c",   60},  // root and chord
  {36,     0, kAny,  "c==c==c=c==c==c=",   "c=-c=-c=-cc-",   64},  // 3-3-2 pushes
  {37,     0, kAny,  "o=======o=======",   "o=====o=====",   56},  // open voicings
  {38,     0, kAny,  "r-f-r-f-r-f-r-f-",   "r-fr-fr-fr-f",   62},  // root and fifth
  {42,     0, kAny,  "c-x-c-x-c-x-c-x-",   "cxxcxxcxxcxx",   64},  // chords and ghosts
  {43,     0, kAny,  "R==rR==rR==rR==r",   "R=rR=rR=rR=r",   60},  // octave pedal
  {44,     0, kAny,  "F===============",   "F===========",   58},  // low drone
  {45,     0, kAny,  "rftfrftfrftfrftf",   "rftrftrftrft",   54},  // broken chord
  {49,     0, kAny,  "p=======s=======",   "p=====s=====",   58},  // fifths and shells
  {50,     0, kAny,  "c--ccc--c--c----",   "c-ccc-c-c---",   60},  // bolero figure
  {51,     0, kAny,  "--c-x-c---c-x-c-",   "--c--c--c--c",   64},  // up-strokes
  {52,     0, kAny,  "L=c-F=c-L=c-F=c-",   "L-cF-cL-cF-c",   64},  // stride
  {53,     0, kAny,  "aaa-aaa-aaa-aaa-",   "aa-aa-aa-aa-",   56},  // arpeggio groups
  {55,     0, kAny,  "c-cr-cf-c-cr-cf-",   "c-cr-cc-cr-c",   62},  // montuno
  {56,     0, kAny,  "c=c-c=c-c=c-cccc",   "c=cc=cc=cccc",   66},  // parade
  {57,     0, kAny,  "s=======c=======",   "s=====c=====",   54},  // shell to triad
  {58,     0, kAny,  "r---t---f---t---",   "r--t--f--t--",   60},  // staccato tones
  {59,     0, kAny,  "l---c-c-l---c-c-",   "l--cc-l--cc-",   62},  // root and chords
  {60,     0, kAny,  "rRrfrRrfrRrfrRrf",   "rRfrRfrRfrRf",   54},  // picking
  {61,     0, kAny,  "c-----c-c-----c-",   "c----cc----c",   64},  // anticipations
  {62,     0, kAny,  "T===t===f===t===",   "T==t==f==t==",   58},  // guide tones
};
// The waltz (3/4 with `feel` 2) form of type 59: a low root and two chords.
constexpr FigureRow kWaltzRow = {59, 0, kAny, "l---c---c---", "l--c--c--", 62};
// clang-format on

const FigureRow& FindRow(const PatternContext& c, int type) {
  if (type == 59 && c.Waltz()) return kWaltzRow;
  for (const FigureRow& row : kFigureRows) {
    if (row.type == type && c.activity >= row.minActivity && c.activity <= row.maxActivity) {
      return row;
    }
  }
  for (const FigureRow& row : kFigureRows) {
    if (row.type == type) return row;
  }
  return kFigureRows[0];
}

void PlayCode(PatternContext& c, char code, int64_t at, const CChordRecord& ch, int velocity,
              int duration, int& arp) {
  const int rising[4] = {ch.root, ch.third, ch.fifth, ch.root + 12};
  const int falling[4] = {ch.root + 12, ch.fifth, ch.third, ch.root};
  switch (code) {
    case 'c':
      c.Hit(at, {ch.third, ch.fifth, ch.root + 12}, velocity, duration);
      break;
    case 'o':
      c.Hit(at, {ch.root, ch.fifth, ch.third + 12}, velocity, duration);
      break;
    case 's':
      c.Hit(at, {ch.third, TopOrOctave(ch)}, velocity, duration);
      break;
    case 'x':
      c.Hit(at, {ch.third, ch.fifth, ch.root + 12}, std::max(velocity - 24, 20),
            std::min(duration, 12));
      break;
    case 'r':
      c.Note(at, ch.root, velocity, duration);
      break;
    case 'R':
      c.Note(at, ch.root + 12, velocity, duration);
      break;
    case 'l':
      c.Note(at, ch.root - 12, velocity, duration);
      break;
    case 'L':
      c.Hit(at, {ch.root - 12, ch.root}, velocity, duration);
      break;
    case 'p':
      c.Hit(at, {ch.root - 12, ch.fifth - 12}, velocity, duration);
      break;
    case 'f':
      c.Note(at, ch.fifth, velocity, duration);
      break;
    case 'F':
      c.Note(at, ch.fifth - 12, velocity, duration);
      break;
    case 't':
      c.Note(at, ch.third, velocity, duration);
      break;
    case 'T':
      c.Note(at, TopOrOctave(ch), velocity, duration);
      break;
    case 'a':
      c.Note(at, rising[arp++ % 4], velocity, duration);
      break;
    case 'd':
      c.Note(at, falling[arp++ % 4], velocity, duration);
      break;
    default:
      break;
  }
}

}  // namespace

void PatternFigureTable(PatternContext& c, int type) {
  const FigureRow& row = FindRow(c, type);
  const std::string_view bar = c.triplet ? row.triplet : row.straight;
  const int step = c.triplet ? 32 : 24;
  const int barTicks = c.engine.BarTicks();
  const int barSteps = std::clamp(barTicks / step, 1, static_cast<int>(bar.size()));
  auto codeAt = [&](int64_t tick) {
    return bar[static_cast<size_t>((tick % barTicks) / step % barSteps)];
  };
  for (int i = 0; i < c.count; ++i) {
    const CChordRecord& ch = c.Chord(i);
    const int64_t start = c.Start(i);
    const int64_t end = start + c.Length(i);
    int arp = 0;
    char last = 0;  // the figure's code before the chord, for a hold met at its start
    for (int64_t back = start - step; back >= 0 && back >= start - barTicks; back -= step) {
      const char code = codeAt(back);
      if (code != '=' && code != '-') {
        last = code;
        break;
      }
    }
    // Steps from the chord's start, aligned to the bar.
    int64_t at = start;
    bool first = true;
    while (at < end) {
      char code = codeAt(at);
      if (code == '=' && first && last) code = last;
      first = false;
      if (code == '-' || code == '=') {
        at += step;
        continue;
      }
      int64_t until = at + step;
      while (until < end && codeAt(until) == '=') until += step;
      until = std::min(until, end);
      const int64_t inBar = at % barTicks;
      const int velocity = inBar % 96 == 0 ? row.velocity : row.velocity - 10;
      PlayCode(c, code, at, ch, velocity, static_cast<int>(until - at) - 4, arp);
      at += step;
    }
  }
}

}  // namespace vmp::detail
