// The style record: the complete parameter set with which the arrangement engine
// accompanies a song. A plain fixed-layout record of 22732 bytes; it is copied whole
// (catalogue -> engine) and never field by field. Texts are Shift-JIS, zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmp {

// `partProgram` value of a part that is not played.
inline constexpr int32_t kPartOff = 256;

// Values of `meter`.
enum class Meter : int32_t { FourFour = 0, ThreeFour = 1, SevenEight = 2 };
// Values of `mode` (which knowledge-base set the style uses).
enum class KeyMode : int32_t { Major = 1, Minor = 2 };

inline constexpr int32_t kTripletSubdivision = 3;      // `subdivision`: triplet feel
inline constexpr int32_t kHalfTripletSubdivision = 1;  // `subdivision`: half-note triplets
inline constexpr int32_t kBlueVariant = 6;             // `kbVariant` that changes the set-up
inline constexpr int32_t kFixedBassNote = 10;          // `fixedBassMode`: every bass is 43

// Values of `melodyPartMode`.
enum class MelodyPartMode : int32_t {
  Independent4 = 4,
  CopyGeneration = 6,  // the counter-melody takes the melody's generation parameters
  Independent7 = 7,
  Canon = 8,           // the counter-melody plays the melody one 4/4 bar later
};

// Pattern, bass and drum types that read the style's step grids.
inline constexpr int32_t kGridPatternType = 47;
inline constexpr int32_t kGridBassType = 20;
inline constexpr int32_t kGridDrumType = 28;

// One block of `stepGrids`: 14 rows of 16 steps, 14 voice codes, a 16-step tie row.
inline constexpr int kGridRows = 14;
inline constexpr int kGridSteps = 16;
inline constexpr int kGridVoiceOffset = 224;
inline constexpr int kGridTieOffset = 238;
inline constexpr int kGridBlockInts = 254;
inline constexpr int kGridBlocks = 16;

// Blocks of `stepGrids`.
enum class GridBlock : int { Channel3 = 0, Channel7 = 1, Drums = 2, Bass = 3, Channel3Alternate = 4 };

inline constexpr int kRiffBytes = 96;
inline constexpr int kChordListBytes = 4096;
inline constexpr int kChordListEntryBytes = 6;
inline constexpr int kChordListMaxEntries = 682;  // 682 * 6 + 2 end bytes fit in 4096
inline constexpr int kGenerationEntries = 15;

struct CStyleParams {
  int32_t partProgram[16];           // GM program per channel; kPartOff = not played
  uint8_t partMix[16][16];           // volume, chorus, reverb, 5 controllers, pan, doubling...
  int32_t partOctave[14];
  char nameJa[20];                   // Shift-JIS label in the style list; empty = unlisted
  int32_t targetBars;
  char nameEn[40];
  char description[256];             // Shift-JIS
  int32_t meter;                     // Meter
  int32_t tempoMicros;               // microseconds per quarter note
  int32_t mode;                      // KeyMode
  int32_t scaleType;
  int32_t keyRoot;
  int16_t feel;
  int16_t reserved0;
  int32_t reserved1;
  int32_t subdivision;
  int32_t unisonVelocity;
  int32_t interludeOctave;
  int32_t reserved2[5];
  int32_t snapChordTonesToScale;
  int32_t lengthMode;
  int32_t modulation;
  int32_t outlineMode;
  int32_t fixedBassMode;
  uint8_t riff[kRiffBytes];          // CRiff entries (riff.h)
  int32_t reserved3;
  char customScale[20];              // "xxxx" + 12 weight digits
  int32_t outlineSwitches[4];
  int32_t jumpProbability[8];
  int32_t turnBias[8];
  char patternFile[128];
  char cadenceFile[128];
  int32_t stepGrids[kGridBlocks][kGridBlockInts];
  int32_t gridMode[4];
  int32_t gridContinue[4];
  int32_t gridStrum[4];
  int32_t lengthLockA;
  int32_t lengthLockB;
  int32_t reserved4[11];
  int32_t reserved5;
  int32_t melodyPartMode;
  int32_t patternTypeCh3;
  int32_t kbVariant;
  int32_t drumPatternType;
  int32_t patternTypeCh7;
  int32_t bassPatternType;
  int32_t rhythmPartOn;
  int32_t randomKind;
  int32_t reserved6;
  uint8_t chordList[kChordListBytes];
  int32_t partGeneration[16][kGenerationEntries];
  int32_t partActivity[12];
};

// The fields of a record that the style list shows, with the record's names and types.
struct StyleSummary {
  char nameJa[20];
  char nameEn[40];
  int32_t targetBars;
  int32_t meter;
  int32_t tempoMicros;
  int32_t mode;
  int32_t partProgram[16];
  int32_t patternTypeCh3;
  int32_t patternTypeCh7;
  int32_t bassPatternType;
  int32_t drumPatternType;
};

static_assert(sizeof(CStyleParams) == 22732, "the style record is 22732 bytes");
static_assert(offsetof(CStyleParams, nameJa) == 376);
static_assert(offsetof(CStyleParams, riff) == 776);
static_assert(offsetof(CStyleParams, stepGrids) == 1232);
static_assert(offsetof(CStyleParams, chordList) == 17628);
static_assert(offsetof(CStyleParams, partActivity) == 22684);

// Indices into a channel's `partMix` block.
enum MixByte : int {
  kMixVolume = 0,
  kMixChorus = 1,
  kMixReverb = 2,
  kMixPan = 8,
  kMixDoublingDelay = 9,
  kMixPedal = 10,
};

// Index of the drum activity in `partActivity`.
inline constexpr int kDrumChannel = 9;

}  // namespace vmp
