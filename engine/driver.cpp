// The arrangement driver: parameter set-up, the passes that prepare chord rows, bar count
// and drum sections inside the length window, knowledge-base loading, and the hand-over to
// the generation pipeline.
//
// A pass rebuilds everything from the song's segment table; chord records draw random
// octaves, so passes differ. A song whose length misses the window is prepared five times
// and the last pass is used.
#include <algorithm>
#include <cstring>

#include "common/gene.h"
#include "common/services.h"
#include "engine/engine.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"

namespace vmp {

void ComposeInformation::Clear() {
  for (int r = 0; r < kMaxRows; ++r) {
    rowChords[static_cast<size_t>(r)].Clear();
    rowNotes[static_cast<size_t>(r)].Clear();
  }
  rowCount = 0;
  workList.Clear();
  interludeList.Clear();
  drumSections.Clear();
  rowOrder.fill(0);
  rowOrderCount = 0;
}

CArrangementEngine::CArrangementEngine()
    : ownStyle_(std::make_unique<CStyleParams>()),
      ownBase_(std::make_unique<CKnowledgeBase>()),
      ownRandom_(std::make_unique<RandomGenerator>()),
      style_(ownStyle_.get()),
      base_(ownBase_.get()),
      random_(ownRandom_.get()),
      info_(std::make_unique<ComposeInformation>()),
      input_(std::make_unique<SongInput>()),
      chordWeights_(std::make_unique<CChordWeightTable>()),
      builtInGenerators_(std::make_unique<CPartGenerators>()),
      generators_(builtInGenerators_.get()) {
  KeepFreedMemory();  // each run frees what the next one allocates again
  chordWeights_->Build();
}

CArrangementEngine::CArrangementEngine(CStyleParams& style, CKnowledgeBase& base,
                                       RandomGenerator& generator)
    : style_(&style),
      base_(&base),
      random_(&generator),
      info_(std::make_unique<ComposeInformation>()),
      input_(std::make_unique<SongInput>()),
      chordWeights_(std::make_unique<CChordWeightTable>()),
      builtInGenerators_(std::make_unique<CPartGenerators>()),
      generators_(builtInGenerators_.get()) {
  KeepFreedMemory();  // each run frees what the next one allocates again
  chordWeights_->Build();
}

CArrangementEngine::~CArrangementEngine() = default;

CArrangementEngine& Engine() {
  static CArrangementEngine engine(CurrentStyle(), EngineKnowledgeBase(), ProcessRandom());
  return engine;
}

void CArrangementEngine::SetPartGenerators(CPartGenerators* generators) {
  generators_ = generators ? generators : builtInGenerators_.get();
}

int CArrangementEngine::BeatsPerBar() const {
  return Style().meter == static_cast<int32_t>(Meter::ThreeFour) ? 3 : 4;
}

int CArrangementEngine::BarTicks() const {
  switch (Style().meter) {
    case static_cast<int32_t>(Meter::ThreeFour): return 288;
    case static_cast<int32_t>(Meter::SevenEight): return 336;
    default: return 384;
  }
}

bool CArrangementEngine::TripletFeel() const {
  return Style().subdivision == kTripletSubdivision;
}

void CArrangementEngine::Progress(ProgressCallback progress) {
  if (progress) progress();
}

void CArrangementEngine::SetArrangeParameters(int melodyProgram, int bpm, int programCh3,
                                              int programCh7, int feel, int keepDoubling) {
  CStyleParams& style = Style();
  SetUpMajorKnowledgeBase(style, KnowledgeBase());
  // Length adjustment, the second composition pass and modulation stay off; channel 1
  // plays the song's melody; the file is written.
  style.modulation = 0;
  songBasedMelody_ = true;
  if (keepDoubling == 0) {
    for (int channel : {1, 2, 3, 4, 5, 7, 8, 9}) style.partMix[channel][kMixDoublingDelay] = 0;
  }
  style.partProgram[8] = kPartOff;
  if (style.scaleType == 7) style.scaleType = 1;
  style.partProgram[1] = melodyProgram;
  if (bpm == 0) {
    ReportGene(gene::kTempoConversion);
  } else {
    style.tempoMicros = 60000 / bpm * 1000;
  }
  if (programCh3 >= 0) style.partProgram[3] = programCh3;
  if (programCh7 >= 0) style.partProgram[7] = programCh7;
  style.feel = static_cast<int16_t>(feel);
}

void CArrangementEngine::LoadKnowledge() {
  const std::string folder = knowledgeFolder_.empty() ? ProgramFolder() : knowledgeFolder_;
  LoadKnowledgeBases(Style(), KnowledgeBase(), folder);
  chordWeights_->Build();
}

void CArrangementEngine::BuildChordRows() {
  ComposeInformation& info = Info();
  for (int r = 0; r < ComposeInformation::kMaxRows; ++r) info.rowChords[static_cast<size_t>(r)].Clear();
  info.rowCount = 0;
  info.rowOrderCount = 0;
  const SongInput& in = Input();
  for (int s = 0; s <= kMaxSegments; ++s) {
    const ChordSegment segment = in.Segment(s);
    if (segment[0] == 0 && segment[1] == 0) break;
    if (s % 4 == 0) {
      if (info.rowCount >= ComposeInformation::kMaxRows ||
          info.rowOrderCount >= ComposeInformation::kRowOrderCapacity) {
        ReportEngineError(zoac::kEditInit);
        return;
      }
      ++info.rowCount;
      info.rowOrder[static_cast<size_t>(info.rowOrderCount++)] = info.rowCount;
    }
    const auto& digits = in.bassDigits[static_cast<size_t>(std::min(s, kMaxSegments - 1))];
    const char bass[3] = {digits[0], digits[1], 0};
    const CChordRecord record = MakeChordRecord(segment, bass);
    PartItem item;
    item.kind = ItemKind::Chord;
    item.length = record.duration;
    std::memcpy(item.chordCode, record.chordCode, 4);
    std::memcpy(item.bassDigits, record.bassDigits, 2);
    info.rowChords[static_cast<size_t>(info.rowCount - 1)].Append(item);
    if (s + 1 >= kMaxSegments + 1) {
      ReportEngineError(zoac::kEditInit);
      return;
    }
  }
}

int CArrangementEngine::CountBars() {
  ComposeInformation& info = Info();
  info.chords.clear();
  info.chordCount = 0;
  int64_t total = 0;
  for (int k = 0; k < info.rowOrderCount; ++k) {
    const int row = info.rowOrder[static_cast<size_t>(k)];
    if (row <= 0) ReportEngineError(zoac::kChordProgression);
    if (row <= 0 || row > info.rowCount) continue;  // never read outside the rows
    const CPartList& items = info.rowChords[static_cast<size_t>(row - 1)];
    for (const PartItem& item : items) {
      ChordSegment segment{};
      segment[0] = static_cast<uint8_t>((item.length >> 8) & 0xFF);
      segment[1] = static_cast<uint8_t>(item.length & 0xFF);
      std::memcpy(segment.data() + 2, item.chordCode, 4);
      const char bass[3] = {item.bassDigits[0], item.bassDigits[1], 0};
      CChordRecord record = MakeChordRecord(segment, bass);
      if (info.chordCount >= ComposeInformation::kMaxChords) {
        ShowMessage(kComposeInformationErrorText);
        continue;
      }
      total += record.duration;
      info.chords.push_back(record);
      ++info.chordCount;
    }
  }
  return static_cast<int>(total / kTicksPerQuarter);
}

void CArrangementEngine::BuildDrumSections() {
  ComposeInformation& info = Info();
  info.drumSections.Clear();
  for (int k = 0; k < info.rowOrderCount; ++k) {
    const int row = info.rowOrder[static_cast<size_t>(k)];
    if (row <= 0 || row > info.rowCount) {
      ReportEngineError(zoac::kDrumSections);
      continue;
    }
    const CPartList& items = info.rowChords[static_cast<size_t>(row - 1)];
    for (int j = 0; j < items.Count(); ++j) {
      PartItem label;
      label.kind = ItemKind::SectionLabel;
      label.length = items[j].length;
      label.label[0] = static_cast<char>('A' + (row - 1));
      label.label[1] = j + 1 == items.Count() ? 'E' : 'X';
      label.label[2] = 'X';
      label.label[3] = 'X';
      info.drumSections.Append(label);
    }
  }
}

int CArrangementEngine::ArrangeSong(const std::string& outputPath, ProgressCallback progress) {
  Progress(progress);
  LoadKnowledge();
  Progress(progress);

  const CStyleParams& style = Style();
  const int lower = std::max(style.targetBars - 2, 5);
  const int upper = style.targetBars + 2;
  int retries = 0;
  passCount_ = 0;
  ComposeInformation& info = Info();
  for (;;) {
    Progress(progress);
    info.Clear();
    ++passCount_;
    BuildChordRows();
    info.computedBars = CountBars() / BeatsPerBar();

    // The melody part plays the song's sung line after a home-chord marker; the interlude
    // part plays its instrumental notes the same way, when it has any.
    info.workList.Clear();
    for (const PartItem& item : Input().melodyList) info.workList.Append(item);
    PartItem marker;
    marker.kind = ItemKind::Chord;
    marker.length = 0;
    std::memcpy(marker.chordCode, "CMPS", 4);
    info.workList.Insert(0, marker);
    const CPartList& played = Input().instrumentalList;
    if (std::any_of(played.begin(), played.end(), [](const PartItem& item) { return item.value > 0; })) {
      info.interludeList.Append(marker);
      for (const PartItem& item : played) info.interludeList.Append(item);
    }
    Progress(progress);

    BuildDrumSections();

    if (retries > 3) break;
    ++retries;
    if (style.lengthLockA != 0) break;
    if (info.computedBars + 2 >= lower && info.computedBars + 2 <= upper) break;
  }
  GenerateArrangement(outputPath, progress, kLongestMelodyNote);
  return 1;
}

}  // namespace vmp
