// The counter-melody pitch algorithms. The two the styles use are the contour (a curve
// through four random control points, fitted to the chord's weights) and the interval walk
// (a random walk by scale intervals whose acceptance per interval class, direction changes
// and chord-tone resolutions come from the style's jump and turn tables).
#include "engine/pitch_algorithms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/counter_melody.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Scale steps for s mod 12 = 0..11.
constexpr int kScaleSteps[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// The walk judges against q2 and q3 only at depth 1 and 2; other values act as 0.
int WalkDepth(int outlineMode) { return outlineMode == 1 || outlineMode == 2 ? outlineMode : 0; }

// Guards the loops that step a pitch until a condition holds: a pitch never needs more.
constexpr int kStepLimit = 256;
// The contour's control points are redrawn until their times differ; a row too short for
// four distinct times would never get there.
constexpr int kContourDraws = 1000;
// The contour is a polynomial; far outside its points it grows without bound.
constexpr double kContourLimit = 1.0e6;

}  // namespace

int ScaleStepCount(int semitones) {
  const int s = std::abs(semitones);
  return 7 * (s / 12) + kScaleSteps[s % 12];
}

bool WalkProposalFails(int k, int x, int q, int q2, int q3, int r, int depth,
                       const int32_t (&jumpProbability)[8]) {
  (void)q;
  if (r > 100 - jumpProbability[k & 7]) return true;
  auto failsOn = [&](int earlier) {
    if (earlier == 0) return false;
    const int count = ScaleStepCount(x - earlier);
    return count > 7 || r >= 100 - jumpProbability[count];
  };
  if (depth >= 1 && failsOn(q2)) return true;
  if (depth >= 2 && failsOn(q3)) return true;
  return false;
}

CPitchAlgorithms::CPitchAlgorithms(CArrangementEngine& engine, int part)
    : engine_(engine),
      part_(part),
      memory_(engine.CounterMemory()),
      lowest_(engine.Style().partGeneration[part & 15][kGenLowest]),
      highest_(engine.Style().partGeneration[part & 15][kGenHighest]),
      threshold_(engine.Style().partGeneration[part & 15][kGenThreshold]) {}

int CPitchAlgorithms::Rand(int a, int b) { return engine_.RandomBetween(a, b); }
bool CPitchAlgorithms::Chance(int n) { return Rand(1, n) == 1; }
int CPitchAlgorithms::Density() const {
  return DensityLevel(engine_.Style().partActivity[part_ % 12]);
}

// ---- Helpers ----

bool CPitchAlgorithms::InPartRange(int x) const {
  return x <= 0 || (lowest_ <= x && x <= highest_);
}

int CPitchAlgorithms::StepToTriadTone(int x, int s) const {
  if (call_.chord.root == 0) return 0;
  for (int i = 0; i < kStepLimit; ++i) {
    if (x < 0 || x > 127) return 0;
    if (call_.chord.IsTriadClass(x)) return x;
    x += s;
  }
  return 0;
}

int CPitchAlgorithms::StepToChordTone(int x, int s) const {
  if (call_.chord.root == 0) return 0;
  for (int i = 0; i < kStepLimit; ++i) {
    if (x < 0 || x > 127) return 0;
    if (call_.chord.IsChordToneClass(x)) return x;
    x += s;
  }
  return 0;
}

int CPitchAlgorithms::NearestTriadTone(int x, int tie) const {
  const int up = StepToTriadTone(x, +1);
  const int down = StepToTriadTone(x, -1);
  const int du = std::abs(up - x);
  const int dd = std::abs(x - down);
  if (du != dd) return du < dd ? up : down;
  return tie > 0 ? up : down;
}

int CPitchAlgorithms::SnapToTriadTone(int x, int s) const {
  const int q = call_.q;
  auto snap = [&](int dir) {
    if (x == q) return StepToTriadTone(x, dir);
    const int y = NearestTriadTone(x, dir);
    return y == q ? StepToTriadTone(x, dir) : y;
  };
  const int y = snap(s);
  if (InPartRange(y)) return y;
  return snap(-s);
}

int CPitchAlgorithms::StepToChordToneInRange(int x, int s) const {
  const int up = StepToChordTone(x, s);
  if (InPartRange(up)) return up;
  const int down = StepToChordTone(x, -s);
  if (InPartRange(down)) return down;
  return x;
}

int CPitchAlgorithms::StepToWeight(int x, int s, int t) const {
  if (x <= 0) return 0;
  auto move = [&](int dir) {
    int y = x;
    for (int i = 0; i < 12 && Weight(y) < t; ++i) y += dir;
    return y;
  };
  const int y = move(s);
  if (InPartRange(y)) return y;
  const int z = move(-s);
  if (InPartRange(z)) return z;
  return x;
}

int CPitchAlgorithms::StrongStep(int x, int s, int lo, int hi) const {
  if (x < 12) return 0;
  for (int i = 0; i < 101; ++i) {
    x += s;
    const int digit = Weight(x);
    if (x > hi) {
      x = hi - 7;
    } else if (x < lo) {
      x = lo + 7;
    }
    if (digit >= 8) break;
  }
  return x;
}

int CPitchAlgorithms::StepInCustomScale(int x, int s) const {
  if (x < 1) return 0;
  const char* scale = engine_.Style().customScale;
  auto digit = [scale](int p) {
    const char c = scale[4 + ((p % 12) + 12) % 12];
    return c >= '0' && c <= '9' ? c - '0' : 0;
  };
  while (digit(x) < 5 && x > 0 && x < 127) x += s;
  return x;
}

int CPitchAlgorithms::FoldIntoRange(int x) const {
  if (x <= 12) return x;
  for (int i = 0; i < 11 && x < lowest_; ++i) x += 12;
  for (int i = 0; i < 11 && x > highest_; ++i) x -= 12;
  return x;
}

int CPitchAlgorithms::FitRange(int x) {
  if (x < 1) return x;
  if (highest_ - lowest_ > 19) {
    while (x < lowest_) x += 12;
    while (x > highest_) x -= 12;
  } else {
    while (x < lowest_) x += Rand(1, 3);
    while (x > highest_) x -= Rand(1, 3);
  }
  return x;
}

// Of two adjustments a and b of x, the one that keeps the motion from q to x going: a and b
// are judged by the way they move x (with q = 60, x = 64, a = 65, b = 62 gives 65, since 62
// turns the line back down).
int CPitchAlgorithms::KeepDirectionChoice(int x, int a, int b) const {
  const int q = call_.q;
  const int sx = Sign(x - q), sa = Sign(a - x), sb = Sign(b - x);
  if (sx == sa && sx == sb) {
    if (a == q) return b;
    if (b == q) return a;
    return std::abs(b - q) < std::abs(a - q) ? b : a;
  }
  if (sa == sx) return a;
  if (sb == sx) return b;
  return x;
}

int CPitchAlgorithms::FitPitchToWeights(int x) {
  const int q = call_.q;
  const int density = Density();
  for (int i = 1;; ++i) {
    int f;
    if (call_.prevLenUnits == 1 && call_.n == 24) {
      f = Rand(threshold_, 9);
    } else {
      const int m = threshold_ == 10 ? 9 : threshold_ <= 3 ? 4 : threshold_;
      f = Rand(m, 9);
    }
    if (i % 100 == 0) f -= i / 100;
    if (x == q) {
      if (call_.n == 96 && call_.pos != 0) return 0;
      f = std::min(f + 1, 9);
    }
    if (Weight(x) < f) {
      int y = -1;
      if (q == 0) {
        y = Rand(lowest_, highest_);
      } else if (q < x && x + 1 <= highest_) {
        y = x + 1;
      } else if (x - 1 >= lowest_) {
        y = x - 1;
      }
      if (y >= 0) {
        y = std::clamp(y, 0, 127);
        if (q != 0 && std::abs(y - q) > 23) {
          bool accepted = false;
          if (y >= 70 && y <= 110) {
            switch (density) {
              case 1:
              case 7:
              case 8:
                accepted = true;
                break;
              case 2:
                accepted = Rand(1, 7) <= 6;
                break;
              case 3:
                accepted = Rand(1, 5) <= 4;
                break;
              case 4:
                accepted = Rand(1, 2) == 1;
                break;
              default:
                break;
            }
          }
          if (!accepted) return q;
        }
        x = y;
        if (x >= highest_) {
          x -= 11;
        } else if (x <= lowest_) {
          x += 11;
        }
      }
    }
    if (Weight(x) >= f) return x;
    if (i >= 800) return 0;
  }
}

int CPitchAlgorithms::Decorate(int x) {
  const CStyleParams& style = engine_.Style();
  const int mode = style.partGeneration[part_ & 15][kGenDecoration];
  const int q = call_.q;
  const CChordRecord& c = call_.chord;
  const int base = 12 * (x / 12);
  auto firstNear = [q](std::initializer_list<int> candidates, int otherwise) {
    for (int p : candidates) {
      if (std::abs(p - q) <= 3) return p;
    }
    return otherwise;
  };
  if (mode == 2) {
    if (call_.pos == 0 || Chance(5)) {
      return firstNear({base + (c.root + 2) % 12, base + c.seventh % 12, base + (c.fifth + 2) % 12},
                       x);
    }
    return x;
  }
  if (mode == 1 && call_.n <= 96) {
    if (q > 24 && q % 12 == 3 && Chance(2)) return q - 1;
    if (q > 24 && q % 12 == 10 && Chance(2)) return q - 1;
    const bool minorSeventh =
        c.seventh != 0 && c.IsSeventhClass(x) && ((c.seventh - c.root) % 12 + 12) % 12 == 10;
    if (Rand(1, threshold_) == 1 && !minorSeventh) {
      return firstNear({base + 10, base + 8, base + 3}, x);
    }
  }
  return x;
}

// ---- Dispatch ----

int CPitchAlgorithms::ChoosePitch(PitchCall& call, int unchanged) {
  call_ = call;
  int x = unchanged;
  switch (
      static_cast<PitchAlgorithm>(engine_.Style().partGeneration[part_ & 15][kGenPitchAlgorithm])) {
    case PitchAlgorithm::Contour:
      x = Contour(call_);
      break;
    case PitchAlgorithm::ScaleDraw:
      x = ScaleDraw(call_);
      break;
    case PitchAlgorithm::RepeatingLadder:
      x = LadderPitch(call_, true);
      break;
    case PitchAlgorithm::Ladder:
      x = LadderPitch(call_, false);
      break;
    case PitchAlgorithm::StepwiseLine:
      x = StepwiseLine(call_);
      x = FitRange(Decorate(x));
      break;
    case PitchAlgorithm::IntervalWalk:
      x = IntervalWalk(call_);
      x = FitRange(Decorate(x));
      break;
    case PitchAlgorithm::Middle:
      x = Middle();
      break;
    default:
      ReportEngineError(zoac::kAlgorithm);
      break;
  }
  call.n = call_.n;
  return x;
}

// ---- Algorithm 1: contour ----

void CPitchAlgorithms::StartRow(const std::vector<int>& chordLengths,
                                const WeightString& firstChord) {
  hasContour_ = false;
  int total = 0;
  for (int length : chordLengths) total += length;
  if (total <= 0) {
    ReportEngineError(zoac::kMelodyGeneration);
    ReportEngineError(zoac::kMelodyPoints);
    return;
  }
  const int octave = 12 * ((lowest_ + highest_) / 24);
  const int least = std::min(9, threshold_);
  for (int draw = 0; draw < kContourDraws; ++draw) {
    const int k = Rand(1, 3);
    const int span = total * k;
    int c = -1;
    for (int tries = 0; tries < 100; ++tries) {
      const int pc = Rand(0, 11);
      if (firstChord.Weight(pc) >= least) {
        c = pc;
        break;
      }
    }
    if (c < 0) c = RandomStrongestPitchClass(firstChord, engine_.Random());
    points_[0] = {0.0, double(c + octave)};
    for (int i = 1; i <= 2; ++i) {
      const int t = Rand(0, span);
      points_[static_cast<size_t>(i)] = {double(t), double(Rand(lowest_, highest_))};
    }
    points_[3] = {double(span), double(Rand(lowest_, highest_))};
    bool distinct = true;
    for (size_t a = 0; a < 4; ++a) {
      for (size_t b = a + 1; b < 4; ++b) distinct = distinct && points_[a][0] != points_[b][0];
    }
    if (distinct) {
      hasContour_ = true;
      return;
    }
  }
  ReportEngineError(zoac::kMelodyGeneration);
  ReportEngineError(zoac::kMelodyPoints);
}

int CPitchAlgorithms::Contour(PitchCall& call) {
  if (&call != &call_) call_ = call;
  if (!hasContour_) return 0;
  double value = 0;
  for (size_t i = 0; i < 4; ++i) {
    double term = points_[i][1];
    for (size_t j = 0; j < 4; ++j) {
      if (j != i) term *= (call.pos - points_[j][0]) / (points_[i][0] - points_[j][0]);
    }
    value += term;
  }
  value = std::min(std::fabs(value), kContourLimit);
  int x = static_cast<int>(value);
  x = FitPitchToWeights(x);
  x = FitRange(x);
  x = Decorate(x);
  x = FitRange(x);
  return StepToWeight(x, x < call.q ? +1 : -1, 5);
}

// ---- Algorithm 2: scale draw ----

int CPitchAlgorithms::ScaleDraw(PitchCall& call) {
  if (&call != &call_) call_ = call;
  const int least = call.used == 0 ? 8 : 5;
  int x = Rand(lowest_, highest_);
  for (int i = 1; i < 10000 && Weight(x) < least; ++i) x = Rand(lowest_, highest_);
  if (engine_.Style().partGeneration[part_ & 15][kGenNoWeightFit] == 0) x = FitPitchToWeights(x);
  x = FitRange(x);
  if (Chance(8)) return 0;
  x = Decorate(x);
  return FitRange(x);
}

// ---- Algorithms 3 and 4: ladder ----

// 21 strong scale tones (weight 8 or more) around the middle of the range; the note takes a
// step of up to two rungs from the rung nearest the previous pitch.
int CPitchAlgorithms::LadderPitch(PitchCall& call, bool repeats) {
  if (&call != &call_) call_ = call;
  if (repeats && call.q != 0 && (call.n == 48 || call.n == 32) && Rand(1, 3) <= 2) {
    return call.q;
  }
  const int middle = (lowest_ + highest_) / 2;
  std::array<int, 21> ladder{};
  int below = middle;
  // Rung 10 is the strong tone at or below the middle.
  for (int i = 0; i < 12 && Weight(below) < 8; ++i) --below;
  ladder[10] = below;
  for (int r = 9; r >= 0; --r) {
    int p = ladder[static_cast<size_t>(r) + 1] - 1;
    for (int i = 0; i < 12 && Weight(p) < 8; ++i) --p;
    ladder[static_cast<size_t>(r)] = p;
  }
  for (int r = 11; r < 21; ++r) {
    int p = ladder[static_cast<size_t>(r) - 1] + 1;
    for (int i = 0; i < 12 && Weight(p) < 8; ++i) ++p;
    ladder[static_cast<size_t>(r)] = p;
  }
  const int from = call.q == 0 ? middle : call.q;
  int rung = 0;
  for (int r = 1; r < 21; ++r) {
    if (std::abs(ladder[static_cast<size_t>(r)] - from) <
        std::abs(ladder[static_cast<size_t>(rung)] - from)) {
      rung = r;
    }
  }
  rung = std::clamp(rung + Rand(-2, 2), 0, 20);
  int x = ladder[static_cast<size_t>(rung)];
  x = FitPitchToWeights(x);
  x = FitRange(x);
  x = Decorate(x);
  return FitRange(x);
}

// ---- Algorithm 5: stepwise line ----

int CPitchAlgorithms::StepwiseLine(PitchCall& call) {
  if (&call != &call_) call_ = call;
  const CStyleParams& style = engine_.Style();
  const int lo = style.partGeneration[1][kGenLowest];
  const int hi = style.partGeneration[1][kGenHighest];
  const int melodyThreshold = style.partGeneration[1][kGenThreshold];
  const int melodyDecoration = style.partGeneration[1][kGenDecoration];
  const int mid = 12 * ((lo + hi) / 24);
  const CChordRecord& c = call.chord;
  const int d = Density();
  int& run = memory_.lineRun;
  bool& weak = memory_.lineWeak;
  bool& resolve = memory_.lineResolve;
  int& e5 = memory_.lineDirection;
  int q = call.q == 0 ? call.q2 : call.q;
  call_.q = q;
  const int q2 = call.q2;
  const int n = call.n;
  auto fold = [&](int x) {
    if (x == 0) return 0;
    for (int i = 0; i < 11 && x < lo; ++i) x += 12;
    for (int i = 0; i < 11 && x > hi; ++i) x -= 12;
    return x;
  };
  auto inMiddle = [&](int tone) { return tone % 12 + mid; };
  int x = 0;
  ++run;
  if (resolve) {
    x = StrongStep(q, -1, lo, hi);
    resolve = false;
    weak = false;
  } else if (n >= 96 && q >= 12 && !weak && Rand(1, 4) == 1) {
    x = Chance(2) ? q + 2 : Chance(2) ? q + 7 : q + 4;
    if (x > hi) x -= 4 * ((x - hi + 3) / 4);
    x = StrongStep(x, +1, lo, hi);
    resolve = true;
  } else if (call.used == 0 || q == 0) {
    if ((d > 2 && Rand(1, 5) == 1) || (d > 3 && Rand(1, 5) == 1)) {
      x = 0;
      run = 0;
    } else if (q > 11) {
      x = weak ? StrongStep(q - 2, -1, lo, hi) : q;
      weak = false;
    } else if (weak) {
      x = StrongStep(q - 2, -1, lo, hi);
      weak = false;
    } else {
      const bool colour = n < 96 && (melodyDecoration != 2 || Chance(3)) && Chance(3);
      if (colour) {
        const int pick = Rand(1, 3);
        x = inMiddle(pick == 1 ? c.root + 2 : pick == 2 ? c.fifth + 2 : c.seventh);
        weak = true;
      } else if (melodyDecoration == 1 && Rand(1, 2) == 1) {
        const int pick = Rand(1, 3);
        x = inMiddle(pick == 1 ? c.root : pick == 2 ? c.root + 3 : c.root + 10);
        weak = true;
      } else {
        const int pick = Rand(1, 3);
        x = inMiddle(pick == 1 ? c.root : pick == 2 ? c.third : c.fifth);
        weak = false;
      }
    }
    x = fold(x);
    resolve = false;
  } else if (Rand(1, 2) != 1 || weak) {
    const bool restA = n <= 48 && run >= 4 && d >= 3 && !weak && Rand(1, 3) == 1;
    const bool restB =
        !restA && call.prevLenUnits > 3 && run > 3 && Rand(0, d) != 0 && Rand(1, 3) == 1 && !weak;
    const bool restC = !restA && !restB && run > 4 && !weak && Rand(1, 4) == 1;
    if (restA || restB || restC) {
      x = 0;
      run = 0;
      weak = false;
      resolve = false;
    } else if (q > 11) {
      int f;
      if (q > hi) {
        f = -1;
      } else if (q < lo || (weak && e5 == +1)) {
        f = +1;
      } else if (q == q2) {
        f = +1;
      } else {
        const int was = Sign(q - q2);
        f = Rand(1, 3) <= 2 ? was : -was;
      }
      e5 = f;
      if (q + f < lo || q + f > hi) {
        f = -f;
        e5 = f;
      }
      x = (q < 13 || Rand(1, 4) <= 3) ? q + f : q;
      int t = 8;
      if (call.used + n < call.length && !weak) t = n >= 144 ? 6 : 5;
      if (melodyThreshold > 8) ++t;
      for (int i = 0; i < 101 && Weight(x) < t && x > 11; ++i) {
        x += f;
        if (x > hi) {
          x = hi - 7;
        } else if (x < lo) {
          x = lo + 7;
        }
      }
      resolve = false;
    } else {
      const int from = Chance(2) ? q2 - 4 : q2 + 1;
      if (call.prevLenUnits < 4 || weak) {
        x = q2 > 11 ? StrongStep(from, -1, lo, hi) : fold(inMiddle(c.root));
      } else {
        x = StrongStep(from, -1, lo, hi);
      }
      weak = false;
      resolve = false;
    }
  } else {
    x = q;
    weak = false;
    resolve = false;
  }
  weak = Weight(x) < 8;
  return x;
}

// ---- Algorithm 6: interval walk ----

int CPitchAlgorithms::WalkFitToChord(const PitchCall& call, int x, int d) {
  if (call.used + call.n >= call.length) return SnapToTriadTone(x, d);
  int s = d;
  if (x - call.q > 7) s = -1;
  if (call.q - x > 7) s = +1;
  if (threshold_ >= 9) return KeepDirectionChoice(x, StepToWeight(x, s, 5), StepToWeight(x, -s, 5));
  if (threshold_ >= 4) return StepToWeight(x, s, 3);
  return StepToWeight(x, s, 1);
}

int CPitchAlgorithms::WalkChordToneRules(PitchCall& call, int x, int d) {
  const CStyleParams& style = engine_.Style();
  const CChordRecord& c = call.chord;
  const int q = call.q;
  const bool longNotes = style.outlineSwitches[1] == 1;
  if (q != 0 && !c.IsChordToneClass(q) && x != 0 && !c.IsChordToneClass(x) && threshold_ >= 9) {
    x = SnapToTriadTone(x, d);
  } else if (q != 0 && c.IsSeventhClass(q) && x != 0 && !c.IsChordToneClass(x) &&
             std::abs(q - x) > 2) {
    x = StepInCustomScale(q + d, d);
    if (call.n > 48) call.n = 48;
  } else if (longNotes && !c.IsChordToneClass(x) && call.n >= 96) {
    call.n = engine_.TripletFeel() ? 96 : call.n / 2;
  }
  if (longNotes && call.n >= 96) x = StepToChordToneInRange(x, d);
  if (!memory_.previousWasChordTone && style.outlineSwitches[3] == 1) {
    x = StepToChordToneInRange(x, d);
  }
  return x;
}

void CPitchAlgorithms::WalkTurn(int k, int& d) {
  const int h = engine_.Style().turnBias[k & 7];
  for (int round = 0; round < 100; ++round) {
    const int a = Rand(0, 1);
    const int b = Rand(0, 100);
    if (a == 1 && b < 50 + h) {
      d = -d;
      return;
    }
    if (a == 0 && b < 50 - h) return;
  }
}

int CPitchAlgorithms::IntervalWalk(PitchCall& call) {
  if (&call != &call_) call_ = call;
  const CStyleParams& style = engine_.Style();
  const CChordRecord& c = call.chord;
  const int q = call.q;
  int d = memory_.walkDirection;
  int x = 0;

  // 1. A phrase starts after a rest, at a chord's start, or when time went back.
  const bool phrase = q == 0 || call.used == 0 || call.used <= memory_.lastUsed;
  memory_.lastUsed = call.used;
  if (q >= highest_ - 12) d = -1;

  if (q == 0) {
    // 2. First note: near the middle of the range, a little off the last first note.
    int e = Rand(0, 10);
    while (std::abs(e - memory_.lastFirstOffset) > 4) e = Rand(0, 10);
    memory_.lastFirstOffset = e;
    x = StepToTriadTone((highest_ + lowest_) / 2 + e - 18, +1);
    d = Rand(1, 3) == 1 ? +1 : -1;
  } else {
    // 3. Proposals by interval class until one passes the jump table.
    int depth = WalkDepth(style.outlineMode);
    int k = 0;
    int r = Rand(0, 99);  // drawn and not used
    for (int t = 1;; ++t) {
      if ((t - 1) % 12 == 0) r = Rand(0, 99);
      int draws = 0;
      for (;;) {
        if (draws >= 25) d = -d;
        k = Rand(0, 7);
        x = q + d * kWalkIntervals[static_cast<size_t>(k)];
        ++draws;
        if (InPartRange(x)) break;
        if (draws >= 10000) {  // q itself is always in range; never loop for ever
          k = 0;
          x = q;
          break;
        }
      }
      bool fails;
      if (t % 1728 == 0) {
        if (depth == 0) break;
        --depth;
        fails = WalkProposalFails(k, x, q, call.q2, call.q3, r, depth, style.jumpProbability);
      } else {
        fails = WalkProposalFails(k, x, q, call.q2, call.q3, r, depth, style.jumpProbability);
        if (t % 144 == 0) d = -d;
      }
      if (!fails) break;
    }
    // 4. Fit to the chord.
    x = WalkFitToChord(call, x, d);
    // 5. Phrase snap to a triad tone.
    if (style.outlineSwitches[0] == 1 && phrase) {
      const int x1 = SnapToTriadTone(x, d);
      x = KeepDirectionChoice(x1, SnapToTriadTone(x1, d), SnapToTriadTone(x1, -d));
    }
    // 6. Chord-tone rules.
    x = WalkChordToneRules(call, x, d);
    // 7. Keep near the previous pitch.
    if (x != 0) {
      if (x > q + 12) {
        x -= 12;
      } else if (x < q - 12) {
        x += 12;
      }
    }
    // 8. Turn.
    WalkTurn(k, d);
    // 9. Rest after a triad tone that followed a chord tone.
    if (memory_.previousWasChordTone && call.q2 != 0 && c.IsTriadClass(q) &&
        Rand(0, 16) < Density()) {
      x = 0;
    }
  }
  // 10.
  x = FoldIntoRange(x);
  memory_.previousWasChordTone = c.IsChordToneClass(x);
  memory_.walkDirection = d;
  return x;
}

int CPitchAlgorithms::Middle() const { return (highest_ + lowest_) / 2; }

}  // namespace vmp
