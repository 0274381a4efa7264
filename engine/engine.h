// The arrangement engine: turns one song and the current style into a format-1 Standard
// MIDI File at 96 ticks per quarter note.
//
// The engine is single-shot and not re-entrant: one arrangement at a time, on the thread
// of the arrangement run. It is one object that holds the whole run state (style copy,
// knowledge base, random generator, compose information, song tables, chord weights), so
// that a test can build, run and throw away an engine; the program uses Engine().
//
// A run: the caller makes the style current, sets `meter`, calls LoadSongIntoEngine,
// SetArrangeParameters, sets the key and the interlude part, then ArrangeSong. ArrangeSong
// prepares the chord rows up to five times (the length window), then GenerateArrangement
// writes the conductor track and one track per part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/random.h"
#include "engine/chord_record.h"
#include "engine/counter_melody.h"
#include "engine/part_list.h"
#include "engine/weights.h"
#include "styles/knowledge_base.h"
#include "styles/style_params.h"

namespace vmp {

class CSongData;
class CMidiTrack;
class CMidiFile1;
class CArrangementEngine;

inline constexpr int kTicksPerQuarter = 96;
inline constexpr int kTrackBytes = 196608;
// The sequence and the format-0 working copy of the clean-up passes; each track of the
// sequence holds half.
inline constexpr int kSequenceBytes = 2 * kTrackBytes;
inline constexpr int kLongestSongNote = 384;     // the song input's long-note cut
inline constexpr int kLongestMelodyNote = 1536;  // melody and interlude lists
inline constexpr int kLongestPartNote = 384;     // channels 4 and 5

// Called between steps so that the caller can update its display (may be null).
using ProgressCallback = void (*)();

// The engine's state record, cleared at the start of every pass.
struct ComposeInformation {
  static constexpr int kMaxRows = 200;
  static constexpr int kMaxChords = 1000;
  static constexpr int kRowOrderCapacity = 1024;

  int rowCount = 0;
  std::array<CPartList, kMaxRows> rowChords;
  std::array<CPartList, kMaxRows> rowNotes;
  CPartList workList;
  CPartList interludeList;  // the instrumental notes, empty when the song has none
  CPartList drumSections;
  std::vector<CChordRecord> chords;  // at most kMaxChords, in time order
  int chordCount = 0;
  std::array<int, kRowOrderCapacity> rowOrder{};
  int rowOrderCount = 0;
  int computedBars = 0;

  void Clear();
};

// The song as the engine reads it (filled by LoadSongIntoEngine).
struct SongInput {
  CPartList sungList;
  CPartList instrumentalList;
  CPartList melodyList;  // a copy of the sung list
  std::array<uint8_t, kSegmentTableBytes> segments{};
  int segmentCount = 0;  // not counting the terminating segment
  std::array<std::array<char, 2>, kMaxSegments> bassDigits{};

  ChordSegment Segment(int index) const;
};

// Where the generators of the pattern parts, the bass, the drums and the counter-melody
// plug in. Each writes into a track that already holds its set-up events and a null note
// at tick 0 (or, for the counter-melody, fills the work list). The defaults add nothing.
class CPartGenerators {
 public:
  virtual ~CPartGenerators() = default;
  // Channels 3 and 7.
  virtual void GeneratePattern(CArrangementEngine& engine, CMidiTrack& track, int channel,
                               int patternType, int activity, const CPartList& mergedMelody);
  // Channel 2.
  virtual void GenerateBass(CArrangementEngine& engine, CMidiTrack& track, int bassType,
                            int activity);
  // Channel 9, over the drum sections.
  virtual void GenerateDrums(CArrangementEngine& engine, CMidiTrack& track,
                             const CPartList& sections, int drumType, int activity);
  // Parts 4 and 5: composes into the work list (part 5's result is replaced by the melody).
  virtual void ComposeCounterMelody(CArrangementEngine& engine, int part, CPartList& work);
};

class CArrangementEngine {
 public:
  // An engine with its own style, knowledge base and generator (tests, tools).
  CArrangementEngine();
  // An engine working on the given process-wide state (the program's engine).
  CArrangementEngine(CStyleParams& style, CKnowledgeBase& base, RandomGenerator& generator);
  ~CArrangementEngine();
  CArrangementEngine(const CArrangementEngine&) = delete;
  CArrangementEngine& operator=(const CArrangementEngine&) = delete;

  CStyleParams& Style() { return *style_; }
  const CStyleParams& Style() const { return *style_; }
  CKnowledgeBase& KnowledgeBase() { return *base_; }
  RandomGenerator& Random() { return *random_; }
  ComposeInformation& Info() { return *info_; }
  const SongInput& Input() const { return *input_; }
  const CChordWeightTable& ChordWeights() const { return *chordWeights_; }
  // The counter-melody generators' memories, kept for the engine's life.
  CounterMelodyMemory& CounterMemory() { return counterMemory_; }

  // Folder of the knowledge-base files (default: the program folder).
  void SetKnowledgeFolder(std::string folder) { knowledgeFolder_ = std::move(folder); }
  // Installs the part generators (nullptr: the built-in ones that add nothing).
  void SetPartGenerators(CPartGenerators* generators);

  // Uniform integer of the closed range between a and b, in either order.
  int RandomBetween(int a, int b) { return vmp::RandomBetween(*random_, a, b); }

  // ---- Song input ----
  void LoadSongIntoEngine(const CSongData& song, int bars, int beatsPerBar, int longestNote);
  // `bassDigits` null or empty: no bass offset.
  CChordRecord MakeChordRecord(const ChordSegment& segment, const char* bassDigits);

  // ---- Driver ----
  void SetArrangeParameters(int melodyProgram, int bpm, int programCh3, int programCh7,
                            int feel, int keepDoubling);
  // Writes the file to `outputPath`; an empty path writes nothing (LastImage() holds it).
  int ArrangeSong(const std::string& outputPath, ProgressCallback progress);
  // Steps of ArrangeSong, public for tests.
  void LoadKnowledge();
  void BuildChordRows();
  int CountBars();  // fills `chords`; returns the total length in beats
  void BuildDrumSections();
  int PassCount() const { return passCount_; }
  int BeatsPerBar() const;
  int BarTicks() const;
  bool TripletFeel() const;

  // ---- Weights ----
  WeightString KeyScale() const;
  WeightString ChordScale(std::string_view code) const;

  // ---- Pipeline ----
  void GenerateArrangement(const std::string& outputPath, ProgressCallback progress,
                           int longestNote);
  // The file image of the last GenerateArrangement (also saved to a path given).
  const std::vector<uint8_t>& LastImage() const { return lastImage_; }
  void AddPartNote(CMidiTrack& track, int channel, int delta, int note, int velocity,
                   int duration);
  void WritePartSetup(CMidiTrack& track, int channel, int program);
  void FinishPartTrack(CMidiTrack& track);
  void BuildConductorTrack(CMidiTrack& track);
  // The melody and the instrumental melody merged in time.
  void MergedMelodyList(CPartList& out) const;
  void FillRhythmPulse(CPartList& out);

  // ---- Part track writer ----
  // Parts 1, 4, 5, 6 and 15 (the part number is the channel). Clears the list.
  void WritePartTrack(CPartList& list, CMidiTrack& track, int part, int longestNote);

 private:
  struct Ornament;
  int WriteOrnamentedNote(Ornament& o);
  void ApplyExpression(CMidiTrack& track, int part, int selector);
  void ApplyMelodyEffects(CMidiTrack& track);
  void AddPassingTones(CMidiTrack& track, int channel);
  void MakeMelodyDouble(const CMidiTrack& melody, CMidiTrack& twin);
  void RunCleanUpPasses(std::unique_ptr<CMidiFile1>& song);
  bool ProgramChangeFor(CMidiTrack& track, int channel, int program);
  void Progress(ProgressCallback progress);

  std::unique_ptr<CStyleParams> ownStyle_;
  std::unique_ptr<CKnowledgeBase> ownBase_;
  std::unique_ptr<RandomGenerator> ownRandom_;
  CStyleParams* style_;
  CKnowledgeBase* base_;
  RandomGenerator* random_;
  std::unique_ptr<ComposeInformation> info_;
  std::unique_ptr<SongInput> input_;
  std::unique_ptr<CChordWeightTable> chordWeights_;
  std::unique_ptr<CPartGenerators> builtInGenerators_;
  CPartGenerators* generators_;
  std::string knowledgeFolder_;
  std::vector<uint8_t> lastImage_;
  CounterMelodyMemory counterMemory_;
  int passCount_ = 0;
  int ornamentOverride_ = -1;  // the melody's ornament selector while writing parts 4, 5
  bool melodyEffectsAsked_ = false;
  bool songBasedMelody_ = false;
};

// The program's engine, on CurrentStyle(), EngineKnowledgeBase() and ProcessRandom().
CArrangementEngine& Engine();

// Texts shown by the engine outside its ZOAC table.
inline constexpr const char* kChordNameErrorText = "ZUZAdiz::ErrorMsg";
inline constexpr const char* kComposeInformationErrorText = "ComposeInformation::ErrorMsg";
inline constexpr const char* kMelodyEffectQuestion =
    "長管効果かサイレン効果を使用しています。\n"
    "ZOAでファイルの作成はできますが、再生はできないかもしれません。使用しますか？";

}  // namespace vmp
