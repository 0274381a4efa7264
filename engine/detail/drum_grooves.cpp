// The table grooves: one row per drum pattern type, with its straight and triplet cycles,
// the player, and the fills and endings it uses. Cycles are written one bar (or one beat
// group) long and repeat through the 32 entries of a table.
#include <algorithm>
#include <initializer_list>

#include "engine/detail/drum_patterns.h"
#include "engine/engine.h"

namespace vmp::detail {
namespace {

using Codes = std::initializer_list<int>;

enum class Fill {
  None,
  Toms,       // the last half bar of every row's last section runs down the toms
  RandomEnd,  // row ends draw: no fill, a snare fill or a tom fill
};

struct GrooveRow {
  int type;
  Codes straight;
  int straightStep;
  Codes triplet;  // 32-tick steps
  DrumPlayer player = DrumPlayer::RandomVelocity;
  Fill fill = Fill::None;
  bool finalCymbal = false;  // the song's last section opens with crash and kick
  Codes quiet = {};          // straight cycle below activity 100 (48-tick steps)
  Codes straightVelocities = {};
  Codes tripletVelocities = {};
};

constexpr DrumPlayer kRandom = DrumPlayer::RandomVelocity;
constexpr DrumPlayer kOffBeat = DrumPlayer::OffBeatAware;
constexpr DrumPlayer kExplicit = DrumPlayer::ExplicitVelocity;

// Code 51 carries the Latin kit's own notes; type 2 uses this cycle on that kit.
constexpr Codes kLatinType2 = {51, 1, 1, 4, 51, 1, 4, 1, 51, 1, 1, 4, 51, 1, 4, 1};

const GrooveRow kGrooves[] = {
    {2, {5, 1, 15, 1, 4, 1, 15, 1, 5, 1, 15, 5, 4, 1, 15, 1}, 24, {5, 1, 15, 4, 1, 15}},
    {3, {5, 53, 53, 53, 4, 53, 53, 53, 5, 53, 5, 53, 4, 53, 53, 53}, 24, {5, 53, 53, 4, 53, 53},
     kExplicit, Fill::None, false, {},
     {80, 65, 70, 65, 80, 65, 75, 65, 80, 65, 70, 65, 80, 65, 75, 70}, {80, 65, 70, 80, 65, 75}},
    {4, {5, 1, 1, 1, 4, 1, 1, 1}, 24,
     {5, 1, 15, 4, 1, 15, 4, 1, 5, 5, 1, 15, 4, 1, 15, 4, 1, 15, 5, 1, 15, 4, 1, 15}, kOffBeat},
    {5, {2, 1, 3, 1, 2, 2, 3, 1}, 48, {5, 1, 1, 4, 1, 1}, kOffBeat},
    {6, {5, 1, 1, 1, 4, 1, 1, 1, 5, 1, 5, 1, 4, 1, 1, 1}, 24, {5, 1, 1, 4, 1, 5}, kOffBeat},
    {7, {22, 21, 21, 21, 23, 21, 21, 21, 22, 21, 22, 21, 23, 21, 21, 21}, 24, {22, 6, 21, 23, 6, 21}},
    {8, {33, 1, 1, 1, 34, 1, 1, 1, 33, 1, 33, 1, 34, 1, 1, 1}, 24, {33, 1, 1, 34, 1, 1}},
    {9, {5, 6, 1, 6, 4, 6, 1, 6}, 24, {5, 1, 1, 4, 1, 1}, kOffBeat},
    {10, {5, 1, 4, 1, 5, 5, 4, 1}, 48, {5, 1, 1, 4, 1, 1}, kOffBeat, Fill::RandomEnd},
    {12, {35, 1, 36, 1, 4, 1, 36, 1}, 24, {35, 1, 36, 4, 1, 36}},
    {13, {5, 1, 4, 1}, 48, {5, 6, 1, 4, 6, 1}, kOffBeat},
    {14, {16, 6, 17, 6, 18, 6, 17, 6, 16, 6, 17, 16, 18, 6, 17, 6}, 24, {16, 6, 17, 18, 6, 17}},
    {15, {2, 1, 4, 1, 2, 2, 4, 15}, 48, {5, 1, 15, 4, 1, 15}, kOffBeat, Fill::None, true},
    {16, {5, 1, 1, 1, 4, 1, 1, 1, 5, 1, 5, 1, 4, 1, 1, 1}, 24, {5, 1, 1, 4, 1, 1}, kOffBeat,
     Fill::Toms, false, {5, 1, 4, 1}},
    {18, {29, 6, 30, 6, 29, 6, 32, 6, 29, 6, 30, 6, 29, 32, 32, 6}, 24, {29, 6, 30, 29, 6, 32}},
    {19, {5, 6, 19, 6, 4, 6, 19, 6, 5, 6, 19, 5, 4, 6, 19, 6}, 24, {5, 6, 19, 4, 6, 19}},
    {20, {43, 1, 45, 1}, 24, {43, 1, 1, 45, 1, 1}},
    {21, {46, 1, 44, 1}, 24, {46, 1, 1, 44, 1, 1}},
    {23, {47, 1, 48, 1, 49, 1, 48, 1}, 24, {47, 1, 48, 49, 1, 48}},
    {24, {5, 25, 41, 25, 4, 25, 42, 25}, 24, {5, 25, 41, 4, 25, 42}},
    {25, {22, 21, 23, 21}, 48, {22, 6, 21, 23, 6, 21}},
    {26, {5, 1, 4, 1, 5, 1, 4, 26}, 48, {5, 1, 1, 4, 1, 26}, kOffBeat},
    {27, {27, 1, 28, 1, 4, 1, 28, 1}, 24, {27, 1, 28, 4, 1, 28}},
    {29, {50, 1, 5, 1, 50, 1, 4, 1}, 48, {5, 50, 1, 4, 50, 1}},
    {30, {5, 1, 1, 1, 4, 1, 1, 15, 5, 1, 5, 1, 4, 1, 15, 1}, 24, {5, 1, 15, 4, 1, 15}, kOffBeat,
     Fill::None, true},
    {31, {52, 1, 4, 1}, 24, {52, 1, 1, 4, 1, 52}},
    {32, {5, 1, 7, 1, 4, 1, 8, 9}, 48, {5, 1, 7, 4, 8, 9}},
    {33, {37, 1, 4, 1, 5, 1, 4, 1}, 48, {37, 1, 1, 4, 1, 1}, kOffBeat, Fill::None, true},
    {34, {5, 15, 4, 15}, 24, {5, 15, 1, 4, 15, 1}},
    {35, {2, 6, 10, 6, 3, 6, 10, 6}, 48, {2, 6, 10, 3, 6, 10}},
    {36, {5, 1, 4, 1, 5, 1, 4, 1, 5, 1, 4, 1, 5, 5, 4, 1}, 24, {5, 1, 1, 4, 1, 1}, kOffBeat,
     Fill::Toms, true, {5, 1, 4, 1}},
    {37, {11, 12, 13, 12}, 24, {11, 12, 13, 11, 12, 13}},
    {38, {5, 1, 24, 1, 1, 24, 1, 1}, 24, {5, 1, 24, 1, 1, 24}},
    {39, {2, 1, 1, 1, 3, 1, 1, 1}, 48, {5, 1, 1, 1, 1, 1, 4, 1, 1, 1, 1, 1}, kOffBeat, Fill::Toms,
     false, {2, 1, 1, 1, 3, 1, 1, 1}},
    {40, {5, 5, 1, 5, 4, 5, 1, 5}, 24, {5, 5, 1, 4, 5, 1}, kOffBeat, Fill::Toms, true,
     {5, 1, 4, 1, 5, 5, 4, 1}},
};

// Fills over the last half bar: 8 sixteenths, 6 triplet steps or 4 eighths.
constexpr int kTomFill24[8] = {3, 3, 7, 7, 8, 8, 9, 9};
constexpr int kTomFill32[6] = {3, 7, 7, 8, 9, 9};
constexpr int kTomFill48[4] = {7, 8, 9, 3};
constexpr int kSnareFill24[8] = {3, 6, 3, 6, 3, 3, 3, 3};
constexpr int kSnareFill32[6] = {3, 6, 3, 3, 3, 3};
constexpr int kSnareFill48[4] = {3, 3, 3, 3};

struct FillCodes {
  const int* codes;
  int count;
};

FillCodes FillFor(bool toms, int step) {
  switch (step) {
    case 24: return toms ? FillCodes{kTomFill24, 8} : FillCodes{kSnareFill24, 8};
    case 32: return toms ? FillCodes{kTomFill32, 6} : FillCodes{kSnareFill32, 6};
    default: return toms ? FillCodes{kTomFill48, 4} : FillCodes{kSnareFill48, 4};
  }
}

DrumTable TableFrom(Codes codes) {
  DrumTable table{};
  const int n = static_cast<int>(codes.size());
  for (int i = 0; i < 32; ++i) table[static_cast<size_t>(i)] = n ? *(codes.begin() + i % n) : 6;
  return table;
}

}  // namespace

bool DrumTableGroove(DrumContext& c, int type) {
  const GrooveRow* row = nullptr;
  for (const GrooveRow& r : kGrooves) {
    if (r.type == type) row = &r;
  }
  if (row == nullptr) return false;
  Codes cycle = row->straight;
  int step = row->straightStep;
  Codes velocities = row->straightVelocities;
  if (c.triplet) {
    cycle = row->triplet;
    step = 32;
    velocities = row->tripletVelocities;
  } else if (type == 2 && c.kit == DrumKit::Latin) {
    cycle = kLatinType2;
  } else if (row->quiet.size() != 0 && c.activity < 100) {
    cycle = row->quiet;
    step = 48;
  }
  const DrumTable codes = TableFrom(cycle);
  const DrumTable velocityTable = TableFrom(velocities);
  const DrumTable* velocityRow = row->player == kExplicit ? &velocityTable : nullptr;
  // Sections start on the beat's grid of thirds in triplet feel: no half-beat lead-in there.
  const DrumPlayer player = c.triplet && row->player == kOffBeat ? kRandom : row->player;
  for (int s = 0; s < c.count; ++s) {
    DrumTable table = codes;
    const bool last = s + 1 == c.count;
    if (last && row->finalCymbal) table[0] = 37;
    FillCodes fill{nullptr, 0};
    if (!last && c.RowEnd(s)) {
      if (row->fill == Fill::Toms) {
        fill = FillFor(true, step);
      } else if (row->fill == Fill::RandomEnd) {
        const int choice = c.Rand(1, 3);
        if (choice > 1) fill = FillFor(choice == 3, step);
      }
    }
    // A fill needs a full bar under it.
    if (c.Length(s) < 2 * fill.count * step) fill = {nullptr, 0};
    c.Play(s, table, step, player, velocityRow, fill.codes, fill.count);
  }
  return true;
}

}  // namespace vmp::detail
