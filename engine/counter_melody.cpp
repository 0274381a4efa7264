// The counter-melody composer: the row driver, the composition of a row with its chain of
// corrections, the walk's note splitting and the layout of the rows in playing order. The
// rhythm choosers are in detail/counter_rhythm.cpp, the pitch algorithms in
// pitch_algorithms.cpp.
#include "engine/counter_melody.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/pitch_algorithms.h"
#include "styles/zoac.h"

namespace vmp {
namespace {

constexpr int kLastRowRestLimit = 288;  // a last chord ends early when more than this remains
constexpr int kRestItemLimit = 384;
constexpr int kPushTicks = 48;      // rhythm mode 9 moves notes across a chord change
constexpr int kWholeTwoBars = 768;  // a two-bar chord is never pushed
constexpr char kComposeMarker[4] = {'C', 'M', 'P', 'S'};

PartItem PedalItem(int value) {
  PartItem item;
  item.kind = ItemKind::Pedal;
  item.length = 0;
  item.value = value;
  return item;
}

}  // namespace

int DensityLevel(int activity) {
  if (activity < 30) return 8;
  if (activity < 50) return 7;
  if (activity < 70) return 6;
  if (activity < 90) return 5;
  if (activity >= 110 && activity <= 129) return 3;
  if (activity >= 130 && activity <= 149) return 2;
  if (activity >= 150 && activity <= 169) return 1;
  return 4;
}

int BarCycle(int meter) {
  switch (meter) {
    case static_cast<int>(Meter::ThreeFour):
      return 288;
    case static_cast<int>(Meter::SevenEight):
      return 336;
    default:
      return 384;
  }
}

// What a row remembers of each chord's notes, for the imitations of later chords.
struct CCounterMelodyComposer::RowState {
  int q = 0;
  int q2 = 0;
  int q3 = 0;
  int thinning = 0;
  std::vector<std::array<int, kMaxNoteIndex>> lengths;
  std::vector<std::array<int, kMaxNoteIndex>> intervals;
  std::vector<int> noteCounts;
};

CCounterMelodyComposer::CCounterMelodyComposer(CArrangementEngine& engine, int part)
    : engine_(engine),
      part_(part & 15),
      memory_(engine.CounterMemory()),
      pitches_(std::make_unique<CPitchAlgorithms>(engine, part & 15)) {}

CCounterMelodyComposer::~CCounterMelodyComposer() = default;

int CCounterMelodyComposer::Param(int index) const {
  return engine_.Style().partGeneration[part_][index];
}
int CCounterMelodyComposer::Rand(int a, int b) { return engine_.RandomBetween(a, b); }
bool CCounterMelodyComposer::Chance(int n) { return Rand(1, n) == 1; }

void CCounterMelodyComposer::ComposePartRows() {
  ComposeInformation& info = engine_.Info();
  int32_t& mode = engine_.Style().partGeneration[part_][kGenRhythmMode];
  const int saved = mode;
  const int rowCount = std::min(info.rowCount, ComposeInformation::kMaxRows);
  for (int row = 0; row < rowCount; ++row) {
    // The second half of the song plays the plainer rhythm of mode 1 instead of mode 2.
    mode = row > rowCount / 2 && saved == 2 ? 1 : saved;
    const auto r = static_cast<size_t>(row);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (ComposeRow(row, info.rowChords[r], info.rowNotes[r], rowCount, 0) == 1) break;
    }
  }
  mode = saved;
}

int CCounterMelodyComposer::ComposeRow(int row, const CPartList& chords, CPartList& notes,
                                       int rowCount, int finalFlag) {
  const CStyleParams& style = engine_.Style();
  notes.Clear();
  const int chordCount = std::min(chords.Count(), kMaxRowChords);
  RowState state;
  state.lengths.assign(static_cast<size_t>(chordCount), {});
  state.intervals.assign(static_cast<size_t>(chordCount), {});
  state.noteCounts.assign(static_cast<size_t>(chordCount), 0);

  const int algorithm = Param(kGenPitchAlgorithm);
  const int sustain = style.partMix[part_][kMixPedal];
  const int lowest = Param(kGenLowest);
  const int highest = Param(kGenHighest);
  const bool triplet = engine_.TripletFeel();
  const int density = DensityLevel(style.partActivity[part_ % 12]);
  CPitchAlgorithms& pitches = *pitches_;

  if (algorithm == static_cast<int>(PitchAlgorithm::Contour)) {
    std::vector<int> lengths;
    for (int c = 0; c < chordCount; ++c) lengths.push_back(chords[c].length);
    const WeightString first = chordCount > 0
                                   ? engine_.ChordScale(std::string_view(chords[0].chordCode, 4))
                                   : engine_.KeyScale();
    pitches.StartRow(lengths, first);
  }

  for (int ci = 0; ci < chordCount; ++ci) {
    const PartItem& item = chords[ci];
    const bool lastChord = ci + 1 == chordCount;
    // 1. Sustain pedal: lift, then press again, at every chord.
    if (sustain != 0) {
      if (ci > 0) notes.Append(PedalItem(0));
      notes.Append(PedalItem(sustain));
    }
    // 2. The chord.
    ChordSegment segment{};
    segment[0] = static_cast<uint8_t>((item.length >> 8) & 0xFF);
    segment[1] = static_cast<uint8_t>(item.length & 0xFF);
    std::memcpy(segment.data() + 2, item.chordCode, 4);
    const char bass[3] = {item.bassDigits[0], item.bassDigits[1], 0};
    PitchCall call;
    call.chord = engine_.MakeChordRecord(segment, bass);
    PartItem chordItem;
    chordItem.kind = ItemKind::Chord;
    chordItem.length = item.length;
    std::memcpy(chordItem.chordCode, item.chordCode, 4);
    std::memcpy(chordItem.bassDigits, item.bassDigits, 2);
    notes.Append(chordItem);
    call.weights = engine_.ChordScale(std::string_view(item.chordCode, 4));

    // 3. Composing length, with the push of rhythm mode 9.
    int length = item.length;
    const bool pushes = Param(kGenRhythmMode) == static_cast<int>(RhythmMode::PushedTemplates) &&
                        style.meter == static_cast<int>(Meter::FourFour) && !triplet;
    if (pushes) {
      if (memory_.pushPending) {
        length -= kPushTicks;
        memory_.pushPending = false;
      } else if (length != kWholeTwoBars && !lastChord && Rand(1, 3) <= 2) {
        length += kPushTicks;
        memory_.pushPending = true;
      }
    }

    // 4.
    int used = 0;
    int pos = 0;
    const int cycle = Param(kGenRhythmMode) == static_cast<int>(RhythmMode::PushedTemplates)
                          ? length
                          : BarCycle(style.meter);
    // The first chord of the row with this chord's length: its notes are imitated.
    int model = -1;
    for (int j = 0; j < ci; ++j) {
      if (chords[j].length == item.length) {
        model = j;
        break;
      }
    }
    int noteIndex = 0;

    // 5.
    while (used < length) {
      if (pos >= cycle) pos = 0;
      int n = ChooseNoteLength(pos, cycle, length, memory_.prevLenUnits);
      if (n == 0) break;

      call.q = state.q;
      call.q2 = state.q2;
      call.q3 = state.q3;
      call.n = n;
      call.used = used;
      call.length = length;
      call.pos = pos;
      call.prevLenUnits = memory_.prevLenUnits;
      int x = pitches.ChoosePitch(call, 0);
      n = call.n;
      const int q = state.q;

      // d. Rhythm imitation.
      const int rhythmImitation = Param(kGenRhythmImitation);
      if ((rhythmImitation == 2 || (rhythmImitation == 1 && Chance(2))) && model >= 0) {
        const int modelLength =
            noteIndex < kMaxNoteIndex
                ? state.lengths[static_cast<size_t>(model)][static_cast<size_t>(noteIndex)]
                : 0;
        // A note longer than a part note may be would stop the part's track writer.
        n = modelLength > 0 ? modelLength : std::min(length - used, kLongestPartNote);
      }
      // e. Interval imitation.
      const int intervalImitation = Param(kGenIntervalImitation);
      if ((intervalImitation == 2 || (intervalImitation == 1 && Chance(2))) && model >= 0) {
        const auto m = static_cast<size_t>(model);
        const int interval = noteIndex < state.noteCounts[m] && noteIndex < kMaxNoteIndex
                                 ? state.intervals[m][static_cast<size_t>(noteIndex)]
                                 : 0;
        if (interval == kRestInterval) {
          x = 0;
        } else if (interval != kNoPreviousPitch) {
          PitchCall fit = call;
          fit.n = n;
          pitches.SetCall(fit);
          int y = q == 0 ? 0 : q + interval;
          y = pitches.FitPitchToWeights(y);
          y = pitches.FitRange(y);
          y = pitches.Decorate(y);
          if (q != 0 && !call.chord.IsChordToneClass(q) && y != 0 && !call.chord.IsTriadClass(y)) {
            y = pitches.NearestTriadTone(y, +1);
          }
          if (x >= lowest && x <= highest) x = y;
        }
      }
      // f. Clamp to the chord.
      if (used + n > length) n = length - used;
      used += n;
      memory_.prevLenUnits = n / 24;
      // g. Leap limit.
      if (algorithm != static_cast<int>(PitchAlgorithm::StepwiseLine) && x != 0 && q != 0) {
        if (x > q + 12) {
          x -= 12;
        } else if (x < q - 12) {
          x += 12;
        }
      }
      // h. Thinning.
      if (Param(kGenShortLengths) == 1 && Chance(2) && state.thinning < 4) {
        if (x == q) {
          x = 0;
          ++state.thinning;
        } else if (Chance(4)) {
          x = 0;
          ++state.thinning;
        } else {
          state.thinning = 0;
        }
      }
      // i. Range check.
      if (x < 12 || x > 127) x = 0;
      if (x != 0 && (x < lowest || x > highest)) x = 0;
      // j. Rest insertion.
      if (q == 0 || state.q2 != 0 || Chance(4)) {
        if (algorithm == static_cast<int>(PitchAlgorithm::Contour) && density != 1) {
          if (Rand(1, 20 - 2 * density) == 1) x = 0;
        }
        if ((algorithm == static_cast<int>(PitchAlgorithm::Ladder) ||
             algorithm == static_cast<int>(PitchAlgorithm::RepeatingLadder)) &&
            density != 1) {
          if (Rand(1, 10 - density) == 1 || Rand(1, 10 - density) == 2) x = 0;
        }
        if (density == 6 && Chance(7)) x = 0;
        if (density > 6 && Chance(3)) x = 0;
        if (density == 8 && Chance(2)) x = 0;
      }
      // k. Write.
      if (algorithm == static_cast<int>(PitchAlgorithm::IntervalWalk)) {
        for (const PartItem& note : SplitNote(x, n, q)) notes.Append(note);
      } else {
        notes.Append(NoteItem(n, x));
      }
      // l. Remember, and shift the pitches.
      if (noteIndex < kMaxNoteIndex) {
        const auto c = static_cast<size_t>(ci);
        state.lengths[c][static_cast<size_t>(noteIndex)] = n;
        state.intervals[c][static_cast<size_t>(noteIndex)] = q == 0   ? kNoPreviousPitch
                                                             : x == 0 ? kRestInterval
                                                                      : x - q;
        state.noteCounts[c] = noteIndex + 1;
      }
      ++noteIndex;
      state.q3 = state.q2;
      if (algorithm == static_cast<int>(PitchAlgorithm::StepwiseLine)) {
        if (state.q != state.q2) state.q2 = state.q;
        if (x != state.q) state.q = x;
      } else {
        state.q2 = state.q;
        state.q = x;
      }
      // m. The row's last chord ends on its first chord tone.
      if (finalFlag == 0 && lastChord && x != 0 && call.chord.IsChordToneClass(x) &&
          (row == rowCount - 1 || length - used > kLastRowRestLimit)) {
        while (used < length) {
          const int rest = std::min(length - used, kRestItemLimit);
          notes.Append(NoteItem(rest, 0));
          used += rest;
          memory_.prevLenUnits = rest / 24;
        }
        break;
      }
      // n.
      pos += n;
    }
  }
  if (sustain != 0) notes.Append(PedalItem(0));
  return 1;
}

int CCounterMelodyComposer::FlattenRows(CPartList& work) {
  const ComposeInformation& info = engine_.Info();
  work.Clear();
  int last = 0;
  for (int k = 0; k < info.rowOrderCount && k < ComposeInformation::kRowOrderCapacity; ++k) {
    const int row = info.rowOrder[static_cast<size_t>(k)];
    if (row <= 0 || row > info.rowCount || row > ComposeInformation::kMaxRows) continue;
    for (const PartItem& item : info.rowNotes[static_cast<size_t>(row - 1)]) {
      work.Append(item);
      if (item.kind == ItemKind::Note) last = item.value;
    }
  }
  return last;
}

std::vector<int> CCounterMelodyComposer::SplitLengths(int n, int count, int unit) {
  const int k = n / unit;
  std::vector<int> lengths(static_cast<size_t>(count));
  for (int draw = 0; draw < 101; ++draw) {
    int e = k - count + 1;
    int sum = 0;
    for (int& length : lengths) {
      length = unit * Rand(1, e);
      e += 1 - length / unit;
      sum += length;
    }
    if (sum == n) return lengths;
  }
  return {};
}

std::vector<PartItem> CCounterMelodyComposer::SplitNote(int x, int n, int q) {
  const CStyleParams& style = engine_.Style();
  const bool triplet = engine_.TripletFeel();
  std::vector<PartItem> out;
  auto split = [&](std::initializer_list<int> pitches, int unit) {
    // A length the unit does not divide can never be split evenly: the note stays whole.
    if (n % unit != 0) return;
    const std::vector<int> lengths = SplitLengths(n, static_cast<int>(pitches.size()), unit);
    if (lengths.empty()) return;
    size_t i = 0;
    for (int p : pitches) out.push_back(NoteItem(lengths[i++], p));
  };
  if (x >= 12 && n >= 96) {
    const int j1 = style.jumpProbability[1];
    const int j2 = style.jumpProbability[2];
    const bool busy = n == 96 && !triplet && style.partActivity[part_ % 12] >= 80;
    if (n >= 192 && q < 12) {
      if ((Rand(1, 3) == 1 || Rand(0, Param(kGenThreshold)) == 1) &&
          !(style.mode == static_cast<int>(KeyMode::Major) && Chance(2))) {
        // The lower neighbour must not leave the part's range.
        if (x - 1 >= Param(kGenLowest)) split({x, x - 1, x}, 48);
      }
    } else if (n >= 192 && q >= 12 && std::abs(x - q) == 4) {
      if (Rand(0, 200 - j1 - j2) < 100 - j1) split({(q + x) / 2, x}, 48);
    } else if (n < 192 && q >= 12) {
      if (std::abs(x - q) == 4) {
        const int c = (100 - j1) / 2;
        if (Rand(0, c - j2 + 100) < c) split({(q + x) / 2, x}, busy ? 24 : 48);
      } else if (busy) {
        const int v = Rand(1, 9);
        if (v == 1 || v == 2) {
          split({x, x}, 24);
        } else if (v == 3) {
          split({x, x, x}, 24);
        }
      }
    }
  }
  if (out.empty()) out.push_back(NoteItem(n, x));
  return out;
}

// The default counter-melody generator: composes the rows, and for channel 4 lays them out
// in playing order followed by the compose marker. Channel 5 only runs the composer (its
// random draws); the pipeline replaces its result by the melody.
void CPartGenerators::ComposeCounterMelody(CArrangementEngine& engine, int part, CPartList& work) {
  CCounterMelodyComposer composer(engine, part);
  composer.ComposePartRows();
  if (part != 4) return;
  composer.FlattenRows(work);
  PartItem marker;
  marker.kind = ItemKind::Chord;
  marker.length = 0;
  std::memcpy(marker.chordCode, kComposeMarker, 4);
  work.Append(marker);
}

}  // namespace vmp
