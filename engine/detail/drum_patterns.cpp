// The drum table players and pattern types. Every section (one per chord) starts again at
// the first step of its table, so the groove lines up with the harmony.
#include "engine/detail/drum_patterns.h"

#include <algorithm>

#include "engine/engine.h"
#include "styles/style_params.h"

namespace vmp::detail {

DrumContext::DrumContext(CArrangementEngine& e, CMidiTrack& track, int channel,
                         const CPartList& list, int act)
    : engine(e), out(e, track, channel), sections(list), activity(act) {
  count = sections.Count();
  starts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    starts.push_back(total);
    total += Length(i);
  }
  const CStyleParams& style = e.Style();
  kit = DrumKitOf(style.partProgram[kDrumChannel]);
  triplet = e.TripletFeel();
  meter = style.meter;
  feel = style.feel;
}

int DrumContext::Rand(int a, int b) { return engine.RandomBetween(a, b); }
int DrumContext::Length(int i) const { return std::max(sections[i].length, 0); }
char DrumContext::Row(int i) const { return sections[i].label[0]; }
bool DrumContext::RowEnd(int i) const { return sections[i].label[1] == 'E'; }
bool DrumContext::ThreeFour() const { return meter == static_cast<int32_t>(Meter::ThreeFour); }

DrumTable RepeatCycle(std::initializer_list<int> cycle) {
  DrumTable table{};
  const int n = static_cast<int>(cycle.size());
  for (int i = 0; i < 32; ++i) table[static_cast<size_t>(i)] = n ? *(cycle.begin() + i % n) : kDrumRest;
  return table;
}

void DrumContext::Play(int section, const DrumTable& codes, int step, DrumPlayer player,
                       const DrumTable* velocities, const int* fill, int fillCount) {
  PlaySpan(Start(section), Length(section), codes, step, player, velocities, fill, fillCount);
}

void DrumContext::PlaySpan(int64_t start, int length, const DrumTable& codes, int step,
                           DrumPlayer player, const DrumTable* velocities, const int* fill,
                           int fillCount) {
  if (length <= 0 || step <= 0) return;
  bool restFirst = false;
  if (player == DrumPlayer::OffBeatAware && start % 96 == 48 && length > 48) {
    Code(codes[0], start, 48, -Rand(10, 25));
    start += 48;
    length -= 48;
    restFirst = true;
  }
  const bool short24 = triplet || (player == DrumPlayer::ExplicitVelocity && ThreeFour());
  const int cycle = short24 ? 24 : 32;
  const int steps = std::max(length / step, 1);
  for (int k = 0; k < steps; ++k) {
    const int index = k % cycle;
    const int ticks = k + 1 == steps ? length - k * step : step;
    int code = codes[static_cast<size_t>(index)];
    if (restFirst && k == 0) code = kDrumRest;
    if (fill && k >= steps - fillCount) code = fill[fillCount - (steps - k)];
    int off;
    if (player == DrumPlayer::ExplicitVelocity && velocities) {
      off = (*velocities)[static_cast<size_t>(index)];
    } else if (triplet) {
      off = -Rand(1, 10);
    } else {
      off = k % 2 ? -Rand(10, 25) : 10 - Rand(1, 20);
    }
    Code(code, start + int64_t{k} * step, ticks, off);
  }
}

// ---- Type 1: basic groove ----
namespace {

constexpr int kBasicWaltzCodes[32] = {5, 6, 1, 6, 1, 6, 4, 6, 1, 1, 5, 6, 5, 6, 1, 6,
                                      1, 6, 4, 6, 1, 6, 5, 6, 4, 6, 1, 6, 5, 6, 1, 6};
constexpr int kBasicWaltzVelocities[32] = {42, 32, 30, 32, 36, 36, 42, 32, 30, 32, 36,
                                           36, 42, 32, 30, 32, 36, 36, 42, 32, 30, 32,
                                           36, 36, 42, 32, 30, 32, 36, 36, 42, 42};
// The triplet 3/4 table as the General MIDI module plays it: brush strokes (3, 39) become
// the ride (21) and the brush kick (38) the ride with kick (22).
constexpr int kBasicTripletWaltz[24] = {22, 6, 6, 21, 6, 21, 21, 6, 6, 22, 6, 6,
                                        21, 6, 21, 21, 6, 6, 5, 1, 1, 4, 1, 1};
constexpr int kEndingCymbal = 40;
constexpr int kEndingCymbalTicks = 285;

DrumTable TableOf(const int* codes, int n) {
  DrumTable table{};
  table.fill(kDrumRest);
  std::copy(codes, codes + std::min(n, 32), table.begin());
  return table;
}

}  // namespace

void DrumBasicGroove(DrumContext& c) {
  const bool threeFour = c.ThreeFour();
  if (c.triplet) {
    if (!threeFour) {
      const DrumTable table = RepeatCycle({5, 1, 1, 4, 1, 1});
      for (int i = 0; i < c.count; ++i) c.Play(i, table, 32, DrumPlayer::RandomVelocity);
      return;
    }
    DrumTable table = TableOf(kBasicTripletWaltz, 24);
    for (int i = 0; i < c.count; ++i) c.Play(i, table, 32, DrumPlayer::RandomVelocity);
    if (c.count == 0) return;
    // Ending: the last section once more without its first and fourth strokes, then a cymbal.
    table[0] = kDrumRest;
    table[3] = kDrumRest;
    const int last = c.Length(c.count - 1);
    c.PlaySpan(c.total, last, table, 32, DrumPlayer::RandomVelocity, nullptr, nullptr, 0);
    c.Code(kEndingCymbal, c.total + last, kEndingCymbalTicks, 0);
    return;
  }
  if (threeFour && c.feel == 2) {
    const DrumTable codes = TableOf(kBasicWaltzCodes, 32);
    const DrumTable velocities = TableOf(kBasicWaltzVelocities, 32);
    for (int i = 0; i < c.count; ++i) {
      c.Play(i, codes, 24, DrumPlayer::ExplicitVelocity, &velocities);
    }
    return;
  }
  if (threeFour) {
    // Kick on the one, snare on two and three.
    const DrumTable table = RepeatCycle({5, 1, 4, 1, 4, 1});
    for (int i = 0; i < c.count; ++i) c.Play(i, table, 48, DrumPlayer::OffBeatAware);
    return;
  }
  if (c.activity >= 100) {
    const DrumTable table = RepeatCycle({5, 1, 4, 1});
    for (int i = 0; i < c.count; ++i) c.Play(i, table, 48, DrumPlayer::OffBeatAware);
    return;
  }
  // Quiet eighths: side stick on the backbeat in the first half, snare from the middle on.
  for (int i = 0; i < c.count; ++i) {
    const int steps = c.Length(i) / 48;
    const bool firstHalf = i <= c.count / 2;
    for (int k = 0; k < steps; ++k) {
      const int64_t at = c.Start(i) + 48 * k;
      switch (k % 8) {
        case 0:
        case 4:
          c.out.Note(at, 42, 80, 1);
          c.out.Note(at, 36, 64, 1);
          break;
        case 2:
        case 6:
          c.out.Note(at, firstHalf ? 37 : 38, 70, 1);
          c.out.Note(at, 36, 64, 1);
          break;
        case 7:
          c.out.Note(at, 42, 80, 1);
          c.out.Note(at, 36, 48, 1);
          break;
        default: c.out.Note(at, 42, 48, 1); break;
      }
    }
  }
}

// ---- Type 11: a ride groove drawn anew for every section ----
namespace {

// The rules of i mod 6 = 5 and i mod 6 = 3 (straight: i mod 8 = 7 and 3).
int RideLateStroke(DrumContext& c) {
  int code = 21;
  if (c.Chance(4)) {
    code = c.Chance(6) ? 3 : 23;
  } else if (c.Chance(4)) {
    if (c.Rand(1, 6) <= 5) {
      code = 22;
    } else if (c.Chance(2)) {
      code = 2;
    }
  }
  return code;
}

void RideMiddleStroke(DrumContext& c, int& code) {
  if (c.Chance(2)) {
    code = 23;
  } else if (c.Chance(2)) {
    code = 24;
  }
}

void RideDownStroke(DrumContext& c, int& code) {
  if (c.Chance(2)) {
    code = c.triplet ? 22 : 21;
  } else if (c.Chance(2)) {
    code = 2;
  }
}

}  // namespace

void DrumRideGroove(DrumContext& c) {
  for (int s = 0; s < c.count; ++s) {
    DrumTable table{};
    table.fill(kDrumRest);
    if (c.triplet) {
      for (int i = 0; i < 24; ++i) {
        int code = kDrumRest;
        if (i % 3 == 0) code = 21;
        if (i % 3 == 1 && c.Chance(6)) code = 21;
        if (i % 6 == 5) code = RideLateStroke(c);
        if (i % 6 == 3) RideMiddleStroke(c, code);
        if (i % 6 == 0) RideDownStroke(c, code);
        table[static_cast<size_t>(i)] = code;
      }
      c.Play(s, table, 32, DrumPlayer::RandomVelocity);
    } else {
      for (int i = 0; i < 32; ++i) {
        int code = kDrumRest;
        if (i % 4 == 0) code = c.Chance(2) ? 21 : 22;
        if (i % 4 == 1 && c.Chance(6)) code = 21;
        if (i % 8 == 7) code = RideLateStroke(c);
        if (i % 8 == 3) RideMiddleStroke(c, code);
        if (i % 8 == 0) RideDownStroke(c, code);
        table[static_cast<size_t>(i)] = code;
      }
      c.Play(s, table, 24, DrumPlayer::RandomVelocity);
    }
  }
}

// ---- Type 17: side-stick groove in groups of eight sections with a fill at their end ----
void DrumSideStickGroups(DrumContext& c) {
  constexpr int kFill[8] = {6, 32, 32, 32, 31, 32, 32, 32};
  DrumTable table{};
  for (int s = 0; s < c.count; ++s) {
    if (s % 8 == 0) {
      // Straight feel reads 32 entries: the 24 of the table and 8 more closed hi-hats.
      table.fill(1);
      table[0] = 5;
      table[3] = 24;
    }
    if (s % 8 == 7 && c.Chance(2)) std::copy(kFill, kFill + 8, table.begin());
    c.Play(s, table, c.triplet ? 32 : 24, DrumPlayer::RandomVelocity);
  }
}

// ---- Type 22: a groove that follows the rows ----
void DrumRowGroove(DrumContext& c) {
  DrumTable base{};
  for (int i = 0; i < 32; ++i) {
    int code;
    if (c.triplet) {
      switch (i % 6) {
        case 0: code = 24; break;
        case 2:
        case 5: code = 1; break;
        case 3: code = 3; break;
        default: code = kDrumRest; break;
      }
    } else {
      switch (i % 8) {
        case 0: code = 2; break;
        case 4: code = 3; break;
        case 2:
        case 6: code = 1; break;
        default: code = kDrumRest; break;
      }
    }
    base[static_cast<size_t>(i)] = code;
  }
  const int step = c.triplet ? 32 : 48;
  int counter = 0;
  for (int s = 0; s < c.count; ++s) {
    DrumTable table = base;
    for (int i = 0; i < 32; ++i) {
      if ((c.triplet ? i % 6 == 5 : i % 8 == 7) && c.Chance(3)) table[static_cast<size_t>(i)] = 3;
    }
    if (s > 0 && s + 1 < c.count) {
      if (c.Row(s + 1) != c.Row(s)) {
        constexpr int kLeadIn[5] = {kDrumRest, 3, 3, 3, 3};
        std::copy(kLeadIn, kLeadIn + 5, table.begin() + 6);
      }
      if (c.Row(s - 1) != c.Row(s) && c.Chance(2)) table[0] = 37;
    }
    if (c.Chance(2)) {
      int& entry = table[static_cast<size_t>(c.Rand(0, 31))];
      if (entry == kDrumRest) entry = 21;
    }
    if (c.triplet) {
      const int length = c.Length(s);
      const bool beatSized = length == 192 || length == 384;
      const char row = c.Row(s);
      if (beatSized && (row == 'B' || row == 'F') && counter <= 3) {
        // Snare on every beat (every third 32-tick step), nothing else.
        for (int i = 0; i < 32; ++i) table[static_cast<size_t>(i)] = i % 3 == 0 ? 3 : kDrumRest;
        counter += length / 192;
      } else if (beatSized && counter == 4) {
        for (int i = 0; i < 32; ++i) table[static_cast<size_t>(i)] = kDrumRest;
        for (int i : {0, 1, 2, 3, 4, 5, 8}) table[static_cast<size_t>(i)] = 3;
        table[6] = 37;
        counter = length / 48 + 4;
      } else {
        counter = 0;
      }
    }
    c.Play(s, table, step, DrumPlayer::RandomVelocity);
  }
}

// ---- Type 28: the style's drum grid ----
void DrumStepGrid(DrumContext& c) {
  const int32_t* grid = c.engine.Style().stepGrids[static_cast<int>(GridBlock::Drums)];
  const int step = c.triplet ? 32 : 24;
  const int cycle = c.triplet ? 12 : 16;
  const int duration = step - 1;
  for (int s = 0; s < c.count; ++s) {
    const int steps = c.Length(s) / step;
    for (int k = 0; k < steps; ++k) {
      const int column = k % cycle;
      const int64_t at = c.Start(s) + int64_t{k} * step;
      bool any = false;
      for (int row = 0; row < kGridRows; ++row) {
        if (grid[row * kGridSteps + column] != 1) continue;
        const int note = grid[kGridVoiceOffset + row] + 35;
        c.out.Note(at, note, note == 42 || note == 46 ? 49 : 64, duration);
        any = true;
      }
      if (!any) c.out.Note(at, 0, 0, duration);
    }
  }
}

}  // namespace vmp::detail
