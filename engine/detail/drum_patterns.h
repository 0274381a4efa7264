// The drum writer's context, its three table players and the pattern types.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/detail/drum_sounds.h"
#include "engine/detail/ornaments.h"

namespace vmp {
class CArrangementEngine;
class CPartList;
}  // namespace vmp

namespace vmp::detail {

// A step table: 32 sound codes (24 used in triplet feel), or 32 velocity values.
using DrumTable = std::array<int, 32>;

enum class DrumPlayer {
  RandomVelocity,  // off drawn per step
  OffBeatAware,    // as RandomVelocity, with a half-beat lead-in when a section starts late
  ExplicitVelocity,  // off from the table's velocity row
};

struct DrumContext {
  DrumContext(CArrangementEngine& engine, CMidiTrack& track, int channel,
              const CPartList& sections, int activity);

  int Rand(int a, int b);
  bool Chance(int n) { return Rand(1, n) == 1; }
  int Length(int i) const;
  int64_t Start(int i) const { return starts[static_cast<size_t>(i)]; }
  char Row(int i) const;
  bool RowEnd(int i) const;
  bool ThreeFour() const;
  void Code(int code, int64_t tick, int stepTicks, int off) {
    WriteDrumCode(out, kit, code, tick, stepTicks, off);
  }
  // Plays one section with a player. `fill` replaces the section's last `fillCount` steps.
  void Play(int section, const DrumTable& codes, int step, DrumPlayer player,
            const DrumTable* velocities = nullptr, const int* fill = nullptr,
            int fillCount = 0);
  // Plays `length` ticks from `start` as a section would (the endings after the last one).
  void PlaySpan(int64_t start, int length, const DrumTable& codes, int step, DrumPlayer player,
                const DrumTable* velocities, const int* fill, int fillCount);

  CArrangementEngine& engine;
  CPartCursor out;
  const CPartList& sections;
  int count = 0;
  std::vector<int64_t> starts;
  int64_t total = 0;
  DrumKit kit = DrumKit::Standard;
  bool triplet = false;
  int meter = 0;
  int feel = 1;
  int activity = 100;
};

// A table from a short cycle of codes, repeated to fill all 32 entries.
DrumTable RepeatCycle(std::initializer_list<int> cycle);

void DrumBasicGroove(DrumContext& c);   // 1
void DrumRideGroove(DrumContext& c);    // 11
void DrumSideStickGroups(DrumContext& c);  // 17
void DrumRowGroove(DrumContext& c);     // 22
void DrumStepGrid(DrumContext& c);      // 28
// The table types: 4 and 9 as designed, and the groove types given as table rows.
bool DrumTableGroove(DrumContext& c, int type);

}  // namespace vmp::detail
