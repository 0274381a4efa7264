// The style routine: writes a style's row, the switches that only a few styles change, its
// interval-walk tuning, its grids and its extra steps over the common defaults.
#include <algorithm>
#include <array>
#include <initializer_list>

#include "styles/detail/style_extras.h"
#include "styles/detail/style_rows.h"
#include "styles/detail/style_setup.h"
#include "styles/knowledge_base.h"
#include "styles/riff.h"

namespace vmp::detail {
namespace {

struct Slot {
  int genre;
  int slot;
};

bool Holds(std::initializer_list<Slot> slots, int genre, int slot) {
  return std::any_of(slots.begin(), slots.end(),
                     [&](const Slot& s) { return s.genre == genre && s.slot == slot; });
}

// ---- Switches set by few styles ----------------------------------------------------------

void ApplySwitches(CStyleParams& s, int g, int n) {
  if (Holds({{0, 23}, {1, 10}, {2, 17}, {2, 19}, {2, 20}, {3, 4}, {3, 10}, {3, 13}, {3, 15},
             {3, 16}, {4, 20}, {5, 14}, {5, 15}, {8, 1}, {8, 4}},
            g, n))
    s.melodyPartMode = static_cast<int32_t>(MelodyPartMode::Independent7);
  if (Holds({{6, 8}, {7, 15}}, g, n))
    s.melodyPartMode = static_cast<int32_t>(MelodyPartMode::Independent4);
  if (Holds({{0, 3}, {0, 4}, {0, 6}, {0, 7}, {0, 18}, {1, 3}, {3, 1}, {3, 17}, {5, 8}, {8, 2}},
            g, n))
    s.subdivision = kHalfTripletSubdivision;
  if (Holds({{4, 6}, {4, 20}, {4, 23}, {8, 8}, {8, 9}}, g, n)) s.rhythmPartOn = 1;
  if (Holds({{4, 13}, {4, 17}, {4, 20}, {5, 6}, {7, 15}, {8, 9}}, g, n))
    s.snapChordTonesToScale = 1;
  if (Holds({{0, 1}, {0, 8}, {0, 21}, {1, 4}, {1, 11}, {3, 17}}, g, n)) s.outlineMode = 2;
  if (Holds({{1, 4}, {4, 6}, {4, 15}, {4, 20}, {4, 23}, {5, 16}, {8, 8}}, g, n))
    s.lengthLockA = 1;
  if (Holds({{1, 4}, {4, 6}, {4, 20}, {4, 23}, {5, 16}, {8, 8}}, g, n)) s.lengthLockB = 4;
  // Octave shifts of the melody (it then gets its octave-up copy) and of the bass.
  if (Holds({{1, 5}, {1, 8}, {1, 9}, {1, 12}, {5, 6}, {5, 12}, {5, 16}, {6, 9}, {7, 1}, {7, 16}},
            g, n))
    s.partOctave[1] = 1;
  if (Holds({{5, 13}}, g, n)) s.partOctave[2] = -1;
  if (Holds({{5, 14}, {5, 15}, {7, 1}, {7, 19}}, g, n)) s.partOctave[2] = 1;
}

// ---- Interval-walk tuning ------------------------------------------------------------------

// Up to four styles per tuning; unused places are slot 0, which no style routine serves.
struct Tuning {
  Slot styles[4];
  int32_t jump[8];
  int32_t turn[8];
};

const Tuning kTunings[] = {
    {{{0, 1}, {0, 21}, {1, 11}}, {60, 5, 85, 92, 93, 94, 95, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{0, 2}}, {90, 40, 10, 90, 90, 92, 94, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{0, 4}, {1, 3}}, {40, 0, 100, 100, 100, 100, 100, 100}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{0, 6}}, {40, 5, 80, 95, 90, 92, 94, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{0, 7}, {1, 15}}, {30, 10, 50, 90, 90, 92, 94, 96}, {-25, -25, 10, 10, 20, 30, 40, 50}},
    {{{0, 8}}, {50, 5, 80, 80, 80, 92, 94, 96}, {-45, -45, -15, 10, 15, 20, 40, 50}},
    {{{0, 17}, {1, 14}}, {30, 10, 50, 90, 90, 92, 94, 96}, {-25, -25, -5, 10, 20, 30, 40, 50}},
    {{{1, 1}, {1, 8}, {6, 12}, {6, 13}}, {10, 10, 70, 90, 90, 92, 94, 96},
     {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{1, 6}}, {80, 10, 90, 95, 30, 95, 95, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{1, 10}, {8, 6}}, {20, 90, 40, 90, 90, 60, 94, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{2, 8}}, {90, 10, 50, 80, 90, 92, 94, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{3, 4}, {3, 15}, {7, 2}, {7, 7}}, {90, 10, 70, 90, 90, 92, 94, 96},
     {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{3, 8}}, {80, 10, 70, 90, 90, 92, 94, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{3, 17}}, {30, 10, 60, 85, 95, 95, 98, 95}, {-25, -30, -10, 10, 20, 30, 40, 50}},
    {{{6, 3}, {6, 11}}, {45, 5, 70, 90, 85, 92, 94, 96}, {-25, -30, 0, 10, 20, 30, 40, 50}},
    {{{7, 3}}, {40, 20, 70, 30, 90, 92, 94, 96}, {-25, -25, 0, 10, 20, 30, 40, 50}},
    {{{7, 4}}, {90, 10, 10, 90, 90, 92, 94, 96}, {-25, -25, -10, 10, 20, 30, 40, 50}},
    {{{8, 2}}, {30, 80, 30, 99, 99, 99, 99, 99}, {-25, -25, 0, 10, 20, 30, 40, 50}},
};

void ApplyTuning(CStyleParams& s, int g, int n) {
  for (const Tuning& tuning : kTunings) {
    if (std::any_of(std::begin(tuning.styles), std::end(tuning.styles),
                    [&](const Slot& s) { return s.slot != 0 && s.genre == g && s.slot == n; })) {
      std::copy(std::begin(tuning.jump), std::end(tuning.jump), s.jumpProbability);
      std::copy(std::begin(tuning.turn), std::end(tuning.turn), s.turnBias);
      return;
    }
  }
}

// ---- Mixes ---------------------------------------------------------------------------------

struct ChannelMix {
  uint8_t volume, chorus, reverb, pan;
  int32_t activity;
};
// Channels 1, 2, 3, 4, 5, 7, 9.
constexpr int kMixChannels[7] = {1, 2, 3, 4, 5, 7, 9};

struct MixPreset {
  Mix mix;
  ChannelMix channels[7];
  uint8_t counterMelodyPedal;  // sustain pedal of the counter-melody (channel 4), 0 = none
};

constexpr MixPreset kMixes[] = {
    {Mix::Band,
     {{110, 40, 60, 64, 100}, {105, 0, 30, 64, 100}, {100, 50, 60, 44, 100}, {90, 40, 60, 84, 100},
      {70, 30, 50, 70, 100}, {95, 50, 60, 84, 100}, {100, 0, 40, 64, 100}},
     0},
    {Mix::Acoustic,
     {{110, 50, 70, 64, 100}, {95, 30, 50, 64, 100}, {100, 70, 80, 48, 100}, {90, 50, 70, 80, 100},
      {70, 40, 60, 70, 100}, {90, 60, 70, 80, 80}, {80, 30, 70, 64, 80}},
     0},
    {Mix::Jazz,
     {{105, 30, 60, 64, 100}, {105, 0, 40, 58, 100}, {95, 30, 60, 44, 80}, {90, 30, 60, 84, 100},
      {70, 30, 50, 70, 100}, {90, 30, 60, 84, 80}, {85, 0, 60, 70, 80}},
     0},
    {Mix::Orchestra,
     {{110, 40, 90, 64, 100}, {100, 20, 80, 70, 100}, {100, 40, 90, 48, 100}, {95, 40, 90, 80, 100},
      {75, 40, 80, 70, 100}, {95, 40, 90, 84, 100}, {90, 0, 80, 64, 100}},
     0},
    {Mix::Piano,
     {{110, 20, 70, 64, 100}, {95, 0, 60, 64, 100}, {100, 20, 70, 60, 100}, {90, 20, 70, 68, 100},
      {70, 20, 60, 64, 100}, {90, 20, 70, 68, 100}, {80, 0, 60, 64, 80}},
     127},
    {Mix::Ethnic,
     {{110, 30, 80, 64, 100}, {100, 0, 60, 64, 100}, {100, 40, 80, 46, 100}, {90, 40, 80, 82, 100},
      {100, 0, 70, 64, 100}, {90, 40, 80, 82, 100}, {100, 0, 70, 64, 100}},
     0},
    {Mix::Healing,
     {{105, 80, 110, 64, 100}, {90, 40, 90, 64, 80}, {95, 80, 110, 48, 80}, {85, 80, 110, 80, 80},
      {65, 60, 100, 70, 80}, {85, 90, 120, 80, 80}, {70, 30, 100, 64, 60}},
     127},
    {Mix::Techno,
     {{105, 80, 60, 64, 100}, {110, 0, 30, 64, 120}, {95, 70, 60, 40, 100}, {90, 70, 60, 88, 100},
      {80, 40, 50, 64, 100}, {90, 80, 70, 88, 100}, {110, 0, 30, 64, 120}},
     0},
};

// The five sound controllers of a part (mix bytes 3 to 7, sent as CC74 brightness, CC73
// attack, CC75 decay, CC72 release and CC71 resonance; 64 is not sent), for the ensembles
// whose sound calls for them.
struct SoundShape {
  Mix mix;
  int channel;
  uint8_t bytes[5];
};
constexpr int kFirstSoundByte = 3;

constexpr SoundShape kSoundShapes[] = {
    {Mix::Techno, 1, {96, 64, 64, 64, 84}},    // a bright, resonant synthesiser lead
    {Mix::Techno, 3, {88, 56, 64, 56, 76}},    // tight, bright accompaniment
    {Mix::Techno, 7, {80, 64, 64, 72, 72}},
    {Mix::Healing, 1, {60, 72, 64, 88, 64}},   // a soft onset and a long tail
    {Mix::Healing, 7, {48, 100, 64, 104, 64}}, // a dark pad that swells in and fades slowly
    {Mix::Orchestra, 7, {56, 80, 64, 84, 64}}, // bowed strings: slower attack, longer release
    {Mix::Jazz, 3, {52, 64, 64, 64, 64}},      // mellow comping
};

void ApplyMix(CStyleParams& s, Mix mix) {
  for (const SoundShape& shape : kSoundShapes) {
    if (shape.mix != mix) continue;
    std::copy(std::begin(shape.bytes), std::end(shape.bytes),
              s.partMix[shape.channel] + kFirstSoundByte);
  }
  for (const MixPreset& preset : kMixes) {
    if (preset.mix != mix) continue;
    for (int i = 0; i < 7; ++i) {
      const int channel = kMixChannels[i];
      uint8_t* block = s.partMix[channel];
      block[kMixVolume] = preset.channels[i].volume;
      block[kMixChorus] = preset.channels[i].chorus;
      block[kMixReverb] = preset.channels[i].reverb;
      block[kMixPan] = preset.channels[i].pan;
      s.partActivity[channel] = preset.channels[i].activity;
    }
    s.partMix[4][kMixPedal] = preset.counterMelodyPedal;
    return;
  }
}

// ---- The row -------------------------------------------------------------------------------

// The first row of a genre and slot; nullptr when none.
const StyleRow* FindRow(int genre, int slot) {
  // The rows of the genres and slots the catalogue has, indexed once: a listing looks up
  // every slot, and a search through the table for each would cost more than the rest.
  constexpr int kGenres = 9, kSlots = 24;
  using Index = std::array<std::array<const StyleRow*, kSlots>, kGenres>;
  static const Index index = [] {
    Index rows{};
    for (const StyleRow& row : StyleRows()) {
      if (row.genre < 0 || row.genre >= kGenres || row.slot < 0 || row.slot >= kSlots) continue;
      const StyleRow*& entry = rows[size_t(row.genre)][size_t(row.slot)];
      if (!entry) entry = &row;
    }
    return rows;
  }();
  if (genre >= 0 && genre < kGenres && slot >= 0 && slot < kSlots) {
    return index[size_t(genre)][size_t(slot)];
  }
  for (const StyleRow& row : StyleRows()) {
    if (row.genre == genre && row.slot == slot) return &row;
  }
  return nullptr;
}

// The fields of the row that the style list shows (a record or its summary); no later
// set-up step changes them.
template <typename Fields>
void ApplyListedFields(Fields& s, const StyleRow& row) {
  StoreSjis(s.nameJa, row.nameJa);
  StoreText(s.nameEn, row.nameEn);
  s.targetBars = row.bars;
  s.meter = static_cast<int32_t>(row.meter);
  s.tempoMicros = row.tempoMicros;
  s.mode = static_cast<int32_t>(row.mode);
  for (int i = 0; i < 8; ++i) s.partProgram[kRowChannels[i]] = row.programs[i];
  s.patternTypeCh3 = row.types[0];
  s.patternTypeCh7 = row.types[1];
  s.bassPatternType = row.types[2];
  s.drumPatternType = row.drums;
}

void ApplyRow(CStyleParams& s, const StyleRow& row) {
  ApplyListedFields(s, row);
  if (row.description) StoreSjis(s.description, row.description);
  switch (row.files) {
    case Files::DB:
      StoreText(s.patternFile, kb::kPattern);
      StoreText(s.cadenceFile, kb::kCadence);
      break;
    case Files::DB2:
      StoreText(s.patternFile, kb::kPatternMinor);
      StoreText(s.cadenceFile, kb::kCadenceMinor);
      break;
    case Files::DBB:
      StoreText(s.patternFile, kb::kPatternBlues);
      StoreText(s.cadenceFile, kb::kCadenceBlues);
      break;
  }
  s.subdivision = row.feel == Feel::Triplet ? kTripletSubdivision : 0;
  s.kbVariant = row.kbVariant;
  ApplyMix(s, row.mix);
  std::copy(row.generation.begin(), row.generation.end(), s.partGeneration[1]);
}

}  // namespace

bool ApplyStyleSummary(StyleSummary& summary, int genre, int slot) {
  const StyleRow* row = FindRow(genre, slot);
  if (!row) return false;
  ApplyListedFields(summary, *row);
  return true;
}

bool ApplyStyleRoutine(CStyleParams& style, int genre, int slot) {
  const StyleRow* row = FindRow(genre, slot);
  if (!row) return false;
  ApplyRow(style, *row);
  ApplySwitches(style, genre, slot);
  ApplyTuning(style, genre, slot);
  ApplyStyleGrids(style, genre, slot);
  if (row->extra) row->extra(style);
  return true;
}

// ---- Extra steps ---------------------------------------------------------------------------

namespace {

void SetMix(CStyleParams& s, int channel, uint8_t volume, uint8_t chorus, uint8_t reverb) {
  s.partMix[channel][kMixVolume] = volume;
  s.partMix[channel][kMixChorus] = chorus;
  s.partMix[channel][kMixReverb] = reverb;
}

// customScale: "xxxx" and weight 9 on the named pitch classes (from C), 0 elsewhere.
void SetScale(CStyleParams& s, std::initializer_list<int> pitchClasses) {
  char text[17] = "xxxx000000000000";
  for (int pc : pitchClasses) text[4 + pc] = '9';
  StoreText(s.customScale, text);
}

}  // namespace

void AcousticMix(CStyleParams& s) {
  SetMix(s, 1, 120, 64, 70);
  s.partMix[1][kMixDoublingDelay] = 4;
  SetMix(s, 2, 93, 50, 60);
  SetMix(s, 3, 100, 90, 100);
  SetMix(s, 4, 98, 50, 50);
  SetMix(s, 9, 70, 50, 90);
  s.partOctave[3] = -1;
  s.partActivity[1] = 120;
}

void PentatonicScale(CStyleParams& s) { SetScale(s, {0, 2, 4, 7, 9}); }
void RyukyuScale(CStyleParams& s) { SetScale(s, {0, 4, 5, 7, 11}); }
void JapaneseYoScale(CStyleParams& s) { SetScale(s, {0, 2, 5, 7, 9}); }
// The in scale on A (the minor knowledge base's home): A, B flat, D, E, F.
void JapaneseInScale(CStyleParams& s) { SetScale(s, {2, 4, 5, 9, 10}); }
// Hijaz on A: A, B flat, C sharp, D, E, F, G.
void ArabianScale(CStyleParams& s) { SetScale(s, {1, 2, 4, 5, 7, 9, 10}); }

void FixedRiff(CStyleParams& s) {
  constexpr int N = kNoTone;
  CRiff riff;
  const CRiffEntry entries[] = {{2, 4, 1}, {2, 8, 5}, {2, N, N}, {2, 8, N}, {2, 6, N},
                                {2, 4, 1}, {8, N, N}, {2, 4, 1}, {2, 4, N}, {2, 8, N},
                                {2, N, N}, {2, 8, 5}, {2, 6, N}};
  for (const CRiffEntry& entry : entries) riff.entries[riff.count++] = entry;
  riff.StoreInto(s.riff);
}

}  // namespace vmp::detail
