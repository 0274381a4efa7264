// The counter-melody's rhythm choosers: the general chooser (modes 1..5 and any other
// value), the positional chooser (6), the phrase families (7), the chord templates (8), the
// pushed templates (9) and the dotted rhythm (10).
//
// Modes 8 and 9 read a table of 128 lengths that is refilled at the start of a chord (and,
// in mode 8, of a bar); a template sets a prefix of the table and leaves older entries
// behind it. Every template below, read in order, covers its chord.
#include <algorithm>
#include <initializer_list>

#include "engine/counter_melody.h"
#include "engine/engine.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

// Straight 384-tick templates (a whole 4/4 bar).
constexpr std::initializer_list<int> kBar384[] = {
    {96, 96, 96, 96},
    {144, 48, 96, 96},
    {48, 48, 96, 48, 48, 96},
    {192, 96, 48, 48},
};
// Straight 768-tick templates (two bars); the third choice is two bar templates.
constexpr std::initializer_list<int> kTwoBars768[] = {
    {192, 192, 192, 192},
    {288, 96, 288, 96},
};
// Mode 9 templates by composing length.
constexpr std::initializer_list<int> kPushed48[] = {{48}, {24, 24}};
constexpr std::initializer_list<int> kPushed144[] = {{96, 48}, {144}};
constexpr std::initializer_list<int> kPushed240[] = {{144, 96}, {96, 48, 96}, {48, 48, 144}};
constexpr std::initializer_list<int> kPushed336[] = {
    {144, 48, 144}, {96, 96, 144}, {48, 48, 96, 48, 48, 48}};
constexpr std::initializer_list<int> kPushed432[] = {
    {144, 144, 144}, {96, 96, 96, 144}, {192, 96, 144}};
constexpr std::initializer_list<int> kPushed720[] = {{288, 96, 288, 48}, {192, 192, 192, 144}};
// Triplet-feel templates (multiples of 32).
constexpr std::initializer_list<int> kTriplet384[] = {
    {64, 32, 64, 32, 64, 32, 64, 32},
    {128, 128, 128},
    {64, 32, 64, 32, 96, 96},
};
constexpr std::initializer_list<int> kTriplet768[] = {
    {64, 32, 64, 32, 64, 32, 64, 32, 64, 32, 64, 32, 64, 32, 64, 32},
    {128, 128, 128, 128, 128, 128},
    {192, 192, 192, 192},
};

constexpr int kStraightShort = 48;
constexpr int kTripletShort = 32;

}  // namespace

int CCounterMelodyComposer::ChooseNoteLength(int pos, int cycle, int length, int prevLenUnits) {
  const int mode = Param(kGenRhythmMode);
  int n;
  switch (static_cast<RhythmMode>(mode)) {
    case RhythmMode::ChordTemplates:
    case RhythmMode::PushedTemplates:
      return TemplateLength(mode, pos, length, prevLenUnits);
    case RhythmMode::Positional:
      n = PositionalLength(pos);
      break;
    case RhythmMode::Phrases:
      n = PhraseLength(pos, length);
      break;
    case RhythmMode::Dotted:
      n = DottedLength(pos);
      break;
    default:
      n = GeneralLength(mode, pos);
      break;
  }
  n = std::min(n, cycle - pos);
  return std::min(n, length - pos);
}

int CCounterMelodyComposer::GeneralLength(int m, int pos) {
  const CStyleParams& style = engine_.Style();
  const int s = Param(kGenShortLengths);
  int& T = memory_.tripletRun;
  int u = 0;
  if (T != 0) {
    ++T;
  } else if (m == 5) {
    u = 2 * Rand(1, 2);
  } else if (pos % 48 != 0) {
    u = s == 1 && Chance(2) ? 2 : Rand(m, 2);
  } else if (pos % 96 != 0) {
    if (m == 4) {
      u = Rand(1, 2);
    } else {
      u = s == 1 && Chance(2) ? 4 : Rand(m, 4);
    }
  } else if (m == 4) {
    u = Rand(1, 2);
    if (u == 2) u = Rand(1, 2);
  } else {
    u = Rand(m, 10);
    if (u == 9) {
      u = 2;
    } else if (u >= 10) {
      if (style.subdivision == kHalfTripletSubdivision) {
        T = 1;
      } else {
        u = 2;
      }
    }
    if (s == 1 && Rand(1, 3) <= 2) u = 1;
  }

  int n;
  if (T != 0) {
    n = 64;
    if (T >= 3) T = 0;
  } else {
    if (u == 3 || u == 5 || u == 6 || u == 7) {
      u = memory_.prevLenUnits == 0 ? 4 : memory_.prevLenUnits;
    }
    n = 24 * u;
  }
  if (engine_.TripletFeel()) {
    if (m == 5) {
      n = Chance(3) ? 96 : 32 * Rand(1, 3);
    } else if (memory_.shortNote) {
      n = 16;
      memory_.shortNote = false;
    } else if (Chance(8)) {
      if (Chance(4)) {
        n = 16;
        memory_.shortNote = true;
      } else {
        n = 32;
      }
    } else {
      n = 64;
    }
  }
  if (m == 3) n = Chance(3) ? (Chance(3) ? 288 : 192) : 96;
  return n;
}

int CCounterMelodyComposer::PositionalLength(int pos) {
  const bool triplet = engine_.TripletFeel();
  const int d = Rand(1, 9);
  const int shortNote = triplet ? kTripletShort : kStraightShort;
  const int eighth = triplet ? 64 : 48;
  switch (pos) {
    case 0:
      return d == 1 ? (triplet ? 160 : 144) : eighth;
    case 48:
    case 64:
      return d >= 2 && d <= 6 ? 96 : shortNote;
    case 96:
      return eighth;
    case 144:
    case 160:
      return d >= 6 && d <= 8 ? 96 : shortNote;
    case 192:
      if (d <= 4) return 96;
      if (d == 5 || d == 9) return eighth;
      return shortNote;
    case 240:
    case 256:
      return d == 9 ? 96 : shortNote;
    case 288:
      if (d == 4 || d == 8) return eighth;
      if (d == 9) return shortNote;
      return 96;
    case 336:
    case 352:
      if (triplet) return 32;
      return d == 4 || d == 8 || d == 9 ? 96 : 48;
    default:
      return shortNote;
  }
}

int CCounterMelodyComposer::PhraseLength(int pos, int length) {
  int& family = memory_.phraseFamily;
  if (pos == 0) {
    family = length >= 384 ? Rand(0, 5) : Rand(0, 2);
    if (family == 5) family = 0;
  }
  enum class Kind { Short, Long, Middle };
  Kind kind = Kind::Short;
  switch (family) {
    case 1:
      kind = pos < 192 ? Kind::Short : Kind::Long;
      break;
    case 2:
      kind = pos < 192 ? Kind::Long : Kind::Short;
      break;
    case 3:
      kind = pos >= 96 && pos <= 288 ? Kind::Middle : Kind::Short;
      break;
    case 4:
      kind = pos >= 96 && pos <= 288 ? Kind::Short : Kind::Middle;
      break;
    default:
      break;
  }
  if (!engine_.TripletFeel()) {
    switch (kind) {
      case Kind::Short: {
        constexpr int kShort[3] = {48, 96, 48};
        return kShort[Rand(1, 3) - 1];
      }
      case Kind::Long: {
        const int h = Rand(2, 9);
        return h == 9 ? 144 : 48 * h;
      }
      case Kind::Middle:
        return 48 * Rand(2, 5);
    }
  }
  if (family == 0) {
    const int v = Rand(1, 5);
    return v <= 3 ? 32 * v : 32;
  }
  int v = kind == Kind::Short ? Rand(1, 3) : Rand(3, family <= 2 ? 12 : 8);
  if (v > 3 && Chance(3)) v = 3;
  return 32 * v;
}

int CCounterMelodyComposer::DottedLength(int pos) {
  const bool triplet = engine_.TripletFeel();
  if (pos % 96 == 0) return Chance(4) ? 96 : (triplet ? 64 : 72);
  return triplet ? 32 : 24;
}

namespace {

void Put(std::array<int, kLengthTableSize>& table, std::initializer_list<int> lengths,
         size_t at = 0) {
  for (int length : lengths) {
    if (at >= table.size()) return;
    table[at++] = length;
  }
}

template <size_t N>
std::initializer_list<int> Pick(const std::initializer_list<int> (&rows)[N], int drawn) {
  return rows[static_cast<size_t>(std::clamp(drawn, 1, static_cast<int>(N))) - 1];
}

}  // namespace

void CCounterMelodyComposer::FillChordTemplate(int length) {
  auto& table = memory_.lengthTable;
  switch (length) {
    case 96:
      if (Chance(2)) {
        table.fill(96);
      } else {
        table.fill(Chance(4) ? 24 : 48);
      }
      break;
    case 192:
      if (Chance(2)) {
        // Quarter notes, each of them played short-long with chance 1/3.
        size_t at = 0;
        for (int beat = 0; beat < 2; ++beat) {
          if (Chance(3)) {
            Put(table, {24, 72}, at);
            at += 2;
          } else {
            Put(table, {96}, at);
            at += 1;
          }
        }
      } else if (Chance(3)) {
        table.fill(48);
      } else {
        table.fill(Chance(5) ? 24 : 192);
      }
      break;
    case 288:
    case 576:
    case 672:
      if (Chance(2)) {
        table.fill(96);
      } else {
        table.fill(Chance(2) ? 48 : 24);
      }
      break;
    case 384:
      Put(table, Pick(kBar384, Rand(1, 4)));
      break;
    case 768: {
      const int choice = Rand(1, 3);
      if (choice == 3) {
        // Two bar templates, the second from where the first one's 384 ticks end.
        Put(table, Pick(kBar384, Rand(1, 4)));
        size_t at = 0;
        int sum = 0;
        while (sum < 384 && at < table.size()) sum += table[at++];
        Put(table, Pick(kBar384, Rand(1, 4)), at);
      } else {
        Put(table, Pick(kTwoBars768, choice));
      }
      break;
    }
    default:
      table.fill(96);
      break;
  }
}

void CCounterMelodyComposer::FillPushedTemplate(int length) {
  auto& table = memory_.lengthTable;
  switch (length) {
    case 48:
      Put(table, Pick(kPushed48, Rand(1, 2)));
      break;
    case 144:
      Put(table, Pick(kPushed144, Rand(1, 2)));
      break;
    case 240:
      Put(table, Pick(kPushed240, Rand(1, 3)));
      break;
    case 336:
      Put(table, Pick(kPushed336, Rand(1, 3)));
      break;
    case 432:
      Put(table, Pick(kPushed432, Rand(1, 3)));
      break;
    case 720:
      Put(table, Pick(kPushed720, Rand(1, 2)));
      break;
    case 96:
    case 192:
    case 288:
    case 384:
    case 576:
    case 672:
      FillChordTemplate(length);
      break;
    default:
      table.fill(96);
      break;
  }
}

void CCounterMelodyComposer::FillTriplets(int length) {
  auto& table = memory_.lengthTable;
  table.fill(96);
  if (length == 384) {
    Put(table, Pick(kTriplet384, Rand(1, 3)));
  } else if (length == 768) {
    Put(table, Pick(kTriplet768, Rand(1, 3)));
  } else if (length == 672) {
    ReportEngineError(zoac::kSevenEight);
  }
}

int CCounterMelodyComposer::TemplateLength(int mode, int pos, int length, int prevLenUnits) {
  if (pos == 0) {
    if (mode == static_cast<int>(RhythmMode::PushedTemplates)) {
      FillPushedTemplate(length);
    } else if (engine_.TripletFeel()) {
      FillTriplets(length);
    } else if (length != memory_.lastChordLength || (prevLenUnits > 3 && Chance(2))) {
      FillChordTemplate(length);
    }
    memory_.tableIndex = 0;
    memory_.lastChordLength = length;
  }
  const int index = std::min(memory_.tableIndex, kLengthTableSize - 1);
  memory_.tableIndex = std::min(memory_.tableIndex + 1, kLengthTableSize);
  return memory_.lengthTable[static_cast<size_t>(index)];
}

}  // namespace vmp
