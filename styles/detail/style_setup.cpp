#include "styles/detail/style_setup.h"

#include <algorithm>
#include <cstring>

#include "platform/sjis.h"
#include "styles/knowledge_base.h"
#include "styles/riff.h"

namespace vmp::detail {
namespace {

constexpr int kChannelCount = 16;

// Channels whose mix and activity the common set-up fills.
constexpr int kMixedChannels[] = {1, 2, 3, 4, 5, 7, 8, 9};
constexpr uint8_t kDefaultVolume[kChannelCount] = {0, 100, 100, 115, 100, 60, 0, 115,
                                                    100, 100, 0, 0, 0, 0, 0, 0};

constexpr int32_t kDefaultJump[8] = {40, 10, 70, 90, 90, 92, 94, 96};
constexpr int32_t kDefaultTurn[8] = {-25, -25, 0, 10, 20, 30, 40, 50};
constexpr int32_t kDefaultMelodyGeneration[kGenerationEntries] = {0, 2, 0, 0, 0, 0, 0, 80,
                                                                  50, 1, 0, 0, 0, 0, 0};
constexpr int32_t kCommonVoiceCodes[kGridRows] = {5, 6, 7, 8, 9, 10, 11, 12,
                                                  13, 14, 15, 16, 17, 18};
constexpr int32_t kCommonDrumCodes[kGridRows] = {0, 1, 3, 4, 5, 7, 9, 10, 11, 14, 15, 16, 19, 24};

int32_t* Block(CStyleParams& style, GridBlock block) {
  return style.stepGrids[static_cast<int>(block)];
}

struct RandomEntry {
  const char* nameJa;
  const char* nameEn;
  const char* description;
};

// Slot 0 of each genre, by genre.
constexpr RandomEntry kRandomEntries[] = {
    {"ﾗﾝﾀﾞﾑ海外", "Random Pops",
     "毎回異なる音楽スタイルをランダムに生成し、演奏します。生成される音楽スタイルをファイルに"
     "書き出すように設定しておけば、後で読み込んで使用することもできます。"},
    {"ﾗﾝﾀﾞﾑ国内", "Random Pops", "ジャズ風の音楽スタイルを自動生成し、演奏します。"},
    {"ﾗﾝﾀﾞﾑｼﾞｬｽﾞ", "Random Jazz", "ジャズ風の音楽スタイルを自動生成して演奏します。"},
    {"ﾗﾝﾀﾞﾑｸﾗｼｯｸ", "Random Classic", "ｸﾗｼｯｸ風の音楽スタイルを自動生成して演奏します。"},
    {"ﾗﾝﾀﾞﾑ民族東", "Random Ethnic", "自動で民族音楽を生成し、演奏します。"},
    {"ﾗﾝﾀﾞﾑ民族西", "Random Ethnic", "自動で民族音楽を生成し、演奏します。"},
    {"ﾗﾝﾀﾞﾑｹﾞｰﾑ", "Random Game", "自動でゲーム音楽を生成し、演奏します。"},
    {"ﾗﾝﾀﾞﾑﾋｰﾘﾝｸﾞ", "Random Healing", "ヒーリング音楽を自動生成して演奏します。"},
    {"ﾗﾝﾀﾞﾑﾃｸﾉ", "Random Techno", "テクノ風の音楽スタイルを自動生成して演奏します。"},
};

}  // namespace

bool StoreSjis(char* field, size_t size, std::string_view utf8) {
  const std::string sjis = Utf8ToSjis(utf8);
  size_t n = 0;
  // Take whole characters only, leaving room for the zero.
  while (n < sjis.size()) {
    size_t width = IsSjisLeadByte(static_cast<unsigned char>(sjis[n])) ? 2 : 1;
    if (n + width > size - 1) break;
    n += width;
  }
  std::memset(field, 0, size);
  std::memcpy(field, sjis.data(), n);
  return n == sjis.size();
}

void StoreText(char* field, size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void ApplyCommonSetupBeforeRiff(CStyleParams& style) {
  std::memset(&style, 0, sizeof style);
  static const std::string undefined =
      Utf8ToSjis("このボタンに音楽スタイルは定義されていません。");
  StoreText(style.description, undefined);
  std::fill(std::begin(style.outlineSwitches), std::end(style.outlineSwitches), 1);
  std::copy(std::begin(kDefaultJump), std::end(kDefaultJump), style.jumpProbability);
  std::copy(std::begin(kDefaultTurn), std::end(kDefaultTurn), style.turnBias);
  for (GridBlock block : {GridBlock::Channel3, GridBlock::Channel7, GridBlock::Bass}) {
    std::copy(std::begin(kCommonVoiceCodes), std::end(kCommonVoiceCodes),
              Block(style, block) + kGridVoiceOffset);
  }
  std::copy(std::begin(kCommonDrumCodes), std::end(kCommonDrumCodes),
            Block(style, GridBlock::Drums) + kGridVoiceOffset);
  style.scaleType = 1;
  StoreText(style.customScale, "xxxx909099090909");
  style.partProgram[1] = 0;
  for (int channel : {2, 3, 4, 5, 7, 8, 9}) style.partProgram[channel] = kPartOff;
  style.partProgram[15] = 90;
  style.kbVariant = 7;
  style.bassPatternType = 10;
  style.tempoMicros = 750000;
  style.targetBars = 40;
  StoreText(style.patternFile, kb::kPattern);
  StoreText(style.cadenceFile, kb::kCadence);
  style.patternTypeCh3 = 17;
  style.mode = static_cast<int32_t>(KeyMode::Major);
  style.drumPatternType = 14;
  style.melodyPartMode = static_cast<int32_t>(MelodyPartMode::CopyGeneration);
  for (int channel : kMixedChannels) {
    std::fill(style.partMix[channel] + 1, style.partMix[channel] + 9, uint8_t{64});
    style.partMix[channel][kMixVolume] = kDefaultVolume[channel];
  }
  style.feel = 1;
  for (int channel : {1, 4, 5}) {
    std::copy(std::begin(kDefaultMelodyGeneration), std::end(kDefaultMelodyGeneration),
              style.partGeneration[channel]);
  }
  style.patternTypeCh7 = 15;
}

void ApplyCommonSetupAfterRiff(CStyleParams& style) {
  style.unisonVelocity = 38;
  for (int channel : kMixedChannels) style.partActivity[channel] = 100;
}

void ApplyCommonSetup(CStyleParams& style, RandomGenerator& generator) {
  ApplyCommonSetupBeforeRiff(style);
  // The riff is drawn for 4/4 without triplet feel: the style's own values come later.
  GenerateRiff(style, generator).StoreInto(style.riff);
  ApplyCommonSetupAfterRiff(style);
}

void ApplyFinishingStep(CStyleParams& style) {
  const int length = style.meter == static_cast<int32_t>(Meter::FourFour)    ? 384
                     : style.meter == static_cast<int32_t>(Meter::ThreeFour) ? 288
                                                                             : 336;
  const int count = std::clamp<int>(style.targetBars, 0, kChordListMaxEntries);
  std::memset(style.chordList, 0, sizeof style.chordList);
  for (int i = 0; i < count; ++i) {
    uint8_t* entry = style.chordList + kChordListEntryBytes * i;
    entry[0] = static_cast<uint8_t>(length >> 8);
    entry[1] = static_cast<uint8_t>(length & 0xFF);
    std::memcpy(entry + 2, (i & 4) ? "GMPs" : "CMPS", 4);
  }
  // The two end bytes after the last entry are already zero.
  if (style.melodyPartMode == static_cast<int32_t>(MelodyPartMode::CopyGeneration)) {
    std::copy(std::begin(style.partGeneration[1]), std::end(style.partGeneration[1]),
              style.partGeneration[4]);
  }
}

void ApplyRandomEntry(CStyleParams& style, int genre) {
  if (genre < 0 || genre >= static_cast<int>(std::size(kRandomEntries))) return;
  const RandomEntry& entry = kRandomEntries[genre];
  StoreSjis(style.nameJa, entry.nameJa);
  StoreText(style.nameEn, entry.nameEn);
  StoreSjis(style.description, entry.description);
  style.randomKind = genre + 1;
}

void ApplyRandomEntrySummary(StyleSummary& summary, int genre) {
  if (genre < 0 || genre >= static_cast<int>(std::size(kRandomEntries))) return;
  StoreSjis(summary.nameJa, kRandomEntries[genre].nameJa);
  StoreText(summary.nameEn, kRandomEntries[genre].nameEn);
}

// ---- Grid writing ----------------------------------------------------------------------

void SetVoiceCodes(CStyleParams& style, GridBlock block, std::initializer_list<int> codes) {
  int32_t* voices = Block(style, block) + kGridVoiceOffset;
  int row = 0;
  for (int code : codes) {
    if (row == kGridRows) break;
    voices[row++] = code;
  }
}

void SetDrumNotes(CStyleParams& style, std::initializer_list<int> notes) {
  int32_t* voices = Block(style, GridBlock::Drums) + kGridVoiceOffset;
  int row = 0;
  for (int note : notes) {
    if (row == kGridRows) break;
    voices[row++] = note - 35;
  }
}

namespace {

void WriteSteps(int32_t* cells, const char* steps) {
  for (int s = 0; s < kGridSteps && steps[s] != '\0'; ++s) cells[s] = steps[s] == 'x' ? 1 : 0;
}

void WriteRows(int32_t* grid, const int32_t* voices, std::initializer_list<GridLine> lines,
               int voiceShift) {
  for (const GridLine& line : lines) {
    for (int row = 0; row < kGridRows; ++row) {
      if (voices[row] + voiceShift == line.voice) {
        WriteSteps(grid + kGridSteps * row, line.steps);
        break;
      }
    }
  }
}

}  // namespace

void WriteGrid(CStyleParams& style, GridBlock block, GridBlock voiceBlock,
               std::initializer_list<GridLine> lines, const char* tie) {
  int32_t* grid = Block(style, block);
  WriteRows(grid, Block(style, voiceBlock) + kGridVoiceOffset, lines, 0);
  if (tie) WriteSteps(grid + kGridTieOffset, tie);
}

void WriteDrumGrid(CStyleParams& style, std::initializer_list<GridLine> lines) {
  int32_t* grid = Block(style, GridBlock::Drums);
  WriteRows(grid, grid + kGridVoiceOffset, lines, 35);
}

}  // namespace vmp::detail
