#include "engine/detail/drum_sounds.h"

#include <algorithm>
#include <array>

#include "engine/detail/ornaments.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp::detail {
namespace {

// Who plays a note: a fixed note, or a kit instrument whose note the kit chooses.
enum class Role { Note, Kick, Snare, ClosedHat, OpenHat, Ride, Crash, PedalHat, Effect };

// How a velocity is made: fixed, base + RandomBetween(lo, hi), base − RandomBetween(lo, hi),
// or base + the step's off value.
enum class Vel { Fixed, Plus, Minus, Off };

struct Sound {
  Role role = Role::Note;
  int note = 0;  // for Role::Note
  Vel vel = Vel::Fixed;
  int base = 0;
  int lo = 0;
  int hi = 0;
  int powerBase = -1;  // kick on the power kit: this + the normal value (-1: the kit's rule)
};

struct DrumCode {
  int code;
  std::array<Sound, 4> sounds;
};

constexpr Sound N(int note, int velocity) { return {Role::Note, note, Vel::Fixed, velocity}; }
constexpr Sound NPlus(int note, int base, int lo, int hi) {
  return {Role::Note, note, Vel::Plus, base, lo, hi};
}
constexpr Sound NMinus(int note, int base, int lo, int hi) {
  return {Role::Note, note, Vel::Minus, base, lo, hi};
}
constexpr Sound R(Role role, int velocity) { return {role, 0, Vel::Fixed, velocity}; }
constexpr Sound RPlus(Role role, int base, int lo, int hi, int powerBase = -1) {
  return {role, 0, Vel::Plus, base, lo, hi, powerBase};
}
constexpr Sound ROff(Role role, int base) { return {role, 0, Vel::Off, base}; }

constexpr Sound kHat40 = R(Role::ClosedHat, 40);
constexpr Sound kKick90 = R(Role::Kick, 90);
constexpr Sound kRide = RPlus(Role::Ride, 30, 1, 40);

// Codes 6 (rest) and 50 (two half steps) are written by WriteDrumCode itself.
constexpr DrumCode kDrumCodes[] = {
    {1, {ROff(Role::ClosedHat, 40)}},
    {2, {kKick90}},
    {3, {R(Role::Snare, 80)}},
    {4, {R(Role::Snare, 80), kHat40}},
    {5, {kKick90, kHat40}},
    {7, {N(50, 80)}},
    {8, {N(47, 80)}},
    {9, {N(45, 80)}},
    {10, {N(54, 80)}},
    {11, {N(62, 80)}},
    {12, {N(63, 80)}},
    {13, {N(64, 80)}},
    {14, {N(52, 70)}},
    {15, {R(Role::OpenHat, 50)}},
    {16, {N(60, 60)}},
    {17, {N(67, 60)}},
    {18, {N(68, 60)}},
    {19, {N(75, 70)}},
    {20, {N(76, 80)}},
    {21, {kRide}},
    {22, {RPlus(Role::Kick, 10, 1, 20, 47), kRide}},
    {23, {RPlus(Role::Snare, 40, 1, 20), kRide}},
    {24, {N(37, 90)}},
    {25, {NPlus(80, 60, 1, 50)}},
    {26, {{Role::Effect, 0, Vel::Plus, 80, 1, 50}}},
    {27, {N(41, 100)}},
    {28, {N(41, 100), N(67, 60)}},
    {29, {N(60, 60), NMinus(67, 40, 1, 20)}},
    {30, {N(60, 60), N(67, 40), NMinus(41, 100, 1, 20)}},
    {31, {N(64, 80)}},
    {32, {N(60, 60)}},
    {33, {kKick90, kHat40, NPlus(56, 85, 0, 20)}},
    {34, {N(54, 90), kHat40, R(Role::Snare, 100), NPlus(56, 85, 0, 20)}},
    {35, {N(54, 64), kHat40, kKick90}},
    {36, {N(54, 90), kHat40}},
    {37, {R(Role::Crash, 90), kKick90}},
    {38, {RPlus(Role::Kick, 35, 0, 10, 72), RPlus(Role::Snare, 70, 0, 10)}},
    {39, {R(Role::PedalHat, 20), RPlus(Role::Snare, 70, 0, 10)}},
    {40, {N(84, 90)}},
    {41, {NPlus(81, 60, 1, 50)}},
    {42, {NPlus(83, 60, 1, 50)}},
    {43, {kHat40, N(75, 70)}},
    {44, {RPlus(Role::ClosedHat, 10, 1, 50), N(62, 127)}},
    {45, {kHat40, RPlus(Role::Snare, 50, 1, 50), N(75, 70)}},
    {46, {kHat40, N(62, 80), N(75, 70)}},
    {47, {kHat40, N(35, 80), NPlus(79, 70, 1, 10)}},
    {48, {NPlus(71, 90, 1, 10), kHat40, N(35, 80), NPlus(78, 70, 1, 10)}},
    {49, {NPlus(71, 90, 1, 10), kHat40, N(35, 80)}},
    {51, {N(35, 80), R(Role::OpenHat, 40)}},
    {52, {N(61, 60)}},
    {53, {ROff(Role::Snare, 0), kHat40}},
};

// Kit notes: standard, acoustic, Latin (the power kit has the standard notes).
struct KitNotes {
  int kick, snare, closedHat, openHat, ride, crash, pedalHat;
};
constexpr KitNotes kStandardNotes = {36, 40, 42, 46, 0, 49, 44};
constexpr KitNotes kAcousticNotes = {35, 38, 42, 46, 0, 49, 44};
constexpr KitNotes kLatinNotes = {66, 65, 69, 70, 79, 70, 70};
constexpr int kLatinRideInCode23 = 78;
// Code 51 on the Latin kit.
constexpr std::array<Sound, 4> kLatinCode51 = {N(56, 80), N(69, 40)};

constexpr int kPowerKickVelocity = 127;

const KitNotes& NotesOf(DrumKit kit) {
  switch (kit) {
    case DrumKit::Acoustic: return kAcousticNotes;
    case DrumKit::Latin: return kLatinNotes;
    default: return kStandardNotes;
  }
}

}  // namespace

DrumKit DrumKitOf(int program) {
  switch (program) {
    case 1: return DrumKit::Acoustic;
    case 3: return DrumKit::Latin;
    case 4: return DrumKit::Power;
    default: return DrumKit::Standard;
  }
}

bool WriteDrumCode(CPartCursor& out, DrumKit kit, int code, int64_t tick, int stepTicks,
                   int off) {
  CArrangementEngine& engine = out.Engine();
  const int duration = stepTicks - 1;
  if (code == kDrumRest) {
    out.Null(tick);
    return true;
  }
  if (code == 50) {
    const int half = stepTicks / 2;
    const KitNotes& notes = NotesOf(kit);
    for (int k = 0; k < 2; ++k) {
      const int64_t at = tick + k * half;
      const int length = (k == 0 ? half : stepTicks - half) - 1;
      out.Note(at, notes.closedHat, 40, length);
      out.Note(at, notes.snare, 50 + engine.RandomBetween(1, 50), length);
    }
    return true;
  }
  const DrumCode* entry = nullptr;
  for (const DrumCode& c : kDrumCodes) {
    if (c.code == code) entry = &c;
  }
  if (entry == nullptr) {
    ReportEngineError(zoac::kDrumSound);
    return false;
  }
  const std::array<Sound, 4>& sounds =
      code == 51 && kit == DrumKit::Latin ? kLatinCode51 : entry->sounds;
  const KitNotes& notes = NotesOf(kit);
  for (const Sound& s : sounds) {
    if (s.role == Role::Note && s.note == 0) break;
    int note = s.note;
    switch (s.role) {
      case Role::Note: break;
      case Role::Kick: note = notes.kick; break;
      case Role::Snare: note = notes.snare; break;
      case Role::ClosedHat: note = notes.closedHat; break;
      case Role::OpenHat: note = notes.openHat; break;
      case Role::Crash: note = notes.crash; break;
      case Role::PedalHat: note = notes.pedalHat; break;
      case Role::Ride:
        if (kit == DrumKit::Latin) {
          note = code == 23 ? kLatinRideInCode23 : notes.ride;
        } else {
          note = engine.RandomBetween(1, 2) == 1 ? 51 : 59;
        }
        break;
      case Role::Effect: note = engine.RandomBetween(1, 2) == 1 ? 17 : 18; break;
    }
    int velocity = s.base;
    switch (s.vel) {
      case Vel::Fixed: break;
      case Vel::Plus: velocity = s.base + engine.RandomBetween(s.lo, s.hi); break;
      case Vel::Minus: velocity = s.base - engine.RandomBetween(s.lo, s.hi); break;
      case Vel::Off: velocity = s.base + off; break;
    }
    if (s.role == Role::Kick && kit == DrumKit::Power) {
      if (s.powerBase >= 0) {
        velocity += s.powerBase;
      } else if (velocity == 90) {
        velocity = kPowerKickVelocity;
      }
    }
    out.Note(tick, note, std::clamp(velocity, 0, 127), duration);
  }
  return true;
}

}  // namespace vmp::detail
