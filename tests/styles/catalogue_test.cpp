#include "styles/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sjis.h"
#include "styles/detail/style_setup.h"
#include "styles/riff.h"
#include "tests/support/style_fixtures.h"

namespace vmp {
namespace {

// One catalogue for the whole file, built from a fixed seed.
const StyleCatalogue& Built() { return test::BuiltCatalogue<2024>(); }

std::string Utf8(std::string_view sjis) { return SjisToUtf8(sjis); }
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

constexpr int OFF = kPartOff;

struct FullRow {
  int genre, slot;
  const char* nameJa;
  const char* nameEn;
  int bpm, meter, mode;
  const char* files;  // pattern file
  int programs[8];    // channels 1, 2, 3, 4, 5, 7, 9, 15
  int types[3];
  int drums;
  bool triplet;
  int bars;
};

// The rows the style table gives in full.
const FullRow kFullRows[] = {
    {0, 1, "ｱｺｰｽﾃｨｯｸ", "Acoustic", 120, 0, 2, "PATTERN.DB2", {22, 32, 24, OFF, OFF, OFF, 1, 48}, {47, 15, 13}, 1, false, 25},
    {0, 5, "ＡＯＲ", "AOR", 80, 0, 2, "PATTERN.DB2", {52, 32, 1, 30, OFF, 30, 1, 48}, {2, 12, 1}, 9, true, 40},
    {0, 13, "ﾛｶﾋﾞﾘｰ", "Rockabilly", 120, 0, 2, "PATTERN.DB2", {65, 32, 30, OFF, OFF, OFF, 1, 22}, {33, 12, 14}, 23, true, 30},
    {0, 19, "ﾌﾟﾛｸﾞﾚ", "Progressive rock", 120, 2, 2, "PATTERN.DB2", {30, 32, 18, 17, OFF, OFF, 1, 90}, {10, 15, 13}, 20, false, 25},
    {0, 23, "３拍子ﾎﾟｯﾌﾟｽ", "3/4 Pops", 92, 1, 1, "PATTERN.DB", {88, 32, 1, 21, OFF, 89, 1, 22}, {16, 12, 7}, 1, false, 40},
    {1, 1, "演歌", "Enka", 70, 0, 2, "PATTERN.DB2", {65, 32, 26, OFF, OFF, 48, 1, 48}, {22, 24, 11}, 17, true, 30},
    {1, 6, "IslandPops", "Okinawan Pops", 63, 0, 2, "PATTERN.DB2", {22, 32, OFF, 17, OFF, 26, 1, 22}, {47, 47, 9}, 28, false, 30},
    {2, 2, "ｼﾞｬｽﾞｶﾙﾃｯﾄ", "Jazz Quartet", 80, 0, 1, "PATTERN.DB", {65, 32, 26, OFF, OFF, OFF, 1, 73}, {10, 15, 8}, 11, true, 40},
    {2, 3, "ﾌﾞﾙｰｽｶﾙﾃｯﾄ", "Blues Quartet", 120, 0, 1, "PATTERN.DBB", {65, 32, 1, 1, OFF, OFF, 1, 20}, {10, 15, 6}, 11, true, 40},
    {2, 8, "ﾗｸﾞﾀｲﾑ", "Rag Time", 171, 0, 1, "PATTERN.DB", {1, OFF, 1, OFF, OFF, OFF, OFF, 2}, {32, 15, 4}, 1, true, 40},
    {2, 17, "ｼﾞｬｽﾞﾜﾙﾂ", "Jazz Waltz", 150, 1, 1, "PATTERN.DB", {65, 32, 1, 70, OFF, 26, 1, 73}, {60, 10, 23}, 38, false, 32},
    {3, 8, "ﾎﾞﾚﾛ", "Bolero", 60, 1, 1, "PATTERN.DB", {68, 32, 45, 48, OFF, 73, 1, 73}, {47, 50, 3}, 29, true, 40},
    {3, 18, "", "Symphonie", 80, 0, 1, "PATTERN.DB", {48, 43, OFF, 48, OFF, OFF, OFF, 73}, {17, 15, 7}, 1, false, 40},
    {4, 2, "ｱﾌﾘｶ音楽", "African", 92, 0, 1, "PATTERN.DB", {12, 12, OFF, 12, OFF, OFF, 3, 13}, {6, 15, 3}, 7, true, 40},
    {5, 9, "ﾚｹﾞｴ", "Reggae", 75, 0, 1, "PATTERN.DB", {114, 32, 26, 17, OFF, 61, 1, 96}, {47, 47, 20}, 28, true, 40},
    {5, 14, "ﾌﾞﾙｶﾞﾘｱﾝﾎﾞｲｽ", "Bulgarian Voice", 60, 2, 2, "PATTERN.DB2", {52, 52, OFF, OFF, OFF, OFF, OFF, 91}, {47, 55, 21}, 33, false, 30},
    {6, 1, "反戦ﾌｫｰｸ", "Against War Song", 60, 0, 1, "PATTERN.DB", {53, 1, 1, OFF, OFF, OFF, OFF, 22}, {47, 15, 13}, 17, false, 30},
    {7, 1, "ｵﾙｺﾞｰﾙ曲", "Music Box", 80, 0, 1, "PATTERN.DB", {10, 10, 10, OFF, OFF, OFF, OFF, 11}, {4, 15, 3}, 1, false, 16},
    {7, 11, "街角合唱団", "Street Singers", 80, 0, 1, "PATTERN.DB", {53, 53, 53, OFF, OFF, OFF, OFF, 52}, {34, 15, 18}, 1, true, 40},
    {8, 1, "ﾃｸﾉﾀﾞﾝｽ", "Techno Dance", 120, 0, 2, "PATTERN.DB2", {31, 38, 30, 86, 117, 55, 2, 103}, {17, 15, 10}, 13, false, 40},
    {8, 10, "", "", 100, 0, 1, "PATTERN.DB", {11, 32, 1, OFF, OFF, OFF, 1, 11}, {47, 15, 11}, 1, false, 40},
};

TEST(StyleCatalogue, RowsGivenInFullHoldExactlyTheirValues) {
  constexpr int kChannels[8] = {1, 2, 3, 4, 5, 7, 9, 15};
  for (const FullRow& row : kFullRows) {
    SCOPED_TRACE(std::to_string(row.genre) + "." + std::to_string(row.slot));
    const CStyleParams& s = Built().At(row.genre, row.slot);
    EXPECT_EQ(Utf8(StyleNameJa(s)), row.nameJa);
    EXPECT_EQ(StyleNameEn(s), row.nameEn);
    EXPECT_EQ(StyleBpm(s), row.bpm);
    EXPECT_EQ(s.meter, row.meter);
    EXPECT_EQ(s.mode, row.mode);
    std::string pattern = row.files;
    EXPECT_EQ(Field(s.patternFile, 128), pattern);
    EXPECT_EQ(Field(s.cadenceFile, 128), "RESOLUT" + pattern.substr(7));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.partProgram[kChannels[i]], row.programs[i]) << i;
    EXPECT_EQ(s.patternTypeCh3, row.types[0]);
    EXPECT_EQ(s.patternTypeCh7, row.types[1]);
    EXPECT_EQ(s.bassPatternType, row.types[2]);
    EXPECT_EQ(s.drumPatternType, row.drums);
    if (row.triplet) {
      EXPECT_EQ(s.subdivision, 3);
    }
    else {
      EXPECT_NE(s.subdivision, 3);
    }
    EXPECT_EQ(s.targetBars, row.bars);
  }
  // The stored tempo is 60000 / BPM * 1000, except where the table stores another value.
  EXPECT_EQ(Built().At(0, 1).tempoMicros, 500000);
  EXPECT_EQ(Built().At(1, 1).tempoMicros, 850000);
  EXPECT_EQ(Built().At(2, 8).tempoMicros, 350000);
}

TEST(StyleCatalogue, WorkedExampleAcousticCarriesEveryValueItNames) {
  const CStyleParams& s = Built().At(0, 1);
  EXPECT_EQ(Utf8(StyleDescription(s)), "ギターを中心にアコースティックな楽器で演奏する音楽スタイルです。");
  auto mix = [&](int ch) {
    return std::vector<int>{s.partMix[ch][0], s.partMix[ch][1], s.partMix[ch][2]};
  };
  EXPECT_EQ(mix(1), (std::vector<int>{120, 64, 70}));
  EXPECT_EQ(s.partMix[1][kMixDoublingDelay], 4);
  EXPECT_EQ(mix(2), (std::vector<int>{93, 50, 60}));
  EXPECT_EQ(mix(3), (std::vector<int>{100, 90, 100}));
  EXPECT_EQ(mix(4), (std::vector<int>{98, 50, 50}));
  EXPECT_EQ(mix(9), (std::vector<int>{70, 50, 90}));
  EXPECT_EQ(s.partOctave[3], -1);
  EXPECT_EQ(s.partActivity[1], 120);
  EXPECT_EQ(s.outlineMode, 2);
  EXPECT_EQ(std::vector<int>(s.jumpProbability, s.jumpProbability + 8),
            (std::vector<int>{60, 5, 85, 92, 93, 94, 95, 96}));
  EXPECT_EQ(s.kbVariant, 3);
  EXPECT_EQ(s.melodyPartMode, 6);
  EXPECT_EQ(s.gridMode[0], 1);
  EXPECT_EQ(s.gridContinue[0], 1);
  EXPECT_EQ(s.gridStrum[0], 1);
  const std::vector<int> generation{9, 2, 0, 0, 0, 17, 1, 84, 60, 6, 0, 2, 2, 0, 0};
  EXPECT_EQ(std::vector<int>(s.partGeneration[1], s.partGeneration[1] + 15), generation);
  // melodyPartMode 6: the finishing step copies them to the counter-melody.
  EXPECT_EQ(std::vector<int>(s.partGeneration[4], s.partGeneration[4] + 15), generation);
}

TEST(StyleCatalogue, ListsExactlyTheNamedStylesOfEachGenre) {
  auto range = [](int from, int to, std::set<int> skip = {}) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i)
      if (!skip.count(i)) v.push_back(i);
    return v;
  };
  const std::vector<int> expected[kGenreCount] = {
      range(1, 23), range(1, 15), range(1, 22, {10}), range(1, 17), range(1, 23),
      range(1, 17), range(1, 14), range(1, 21),       range(1, 9)};
  size_t total = 0;
  for (int g = 0; g < kGenreCount; ++g) {
    EXPECT_EQ(Built().ListedSlots(g), expected[g]) << "genre " << g;
    total += Built().ListedSlots(g).size();
  }
  EXPECT_EQ(total, 160u);  // 162 styles, two of them unnamed
  EXPECT_TRUE(Built().ListedSlots(-1).empty());
  EXPECT_TRUE(Built().ListedSlots(9).empty());
}

TEST(StyleCatalogue, LookupByJapaneseNameIsPerGenreAndSharedLatinNamesStayDistinct) {
  const StyleCatalogue& c = Built();
  EXPECT_EQ(c.FindSlotByName(4, Utf8ToSjis("祭囃子")), 9);
  EXPECT_EQ(c.FindSlotByName(4, Utf8ToSjis("阿波踊り")), 21);
  EXPECT_EQ(StyleNameEn(c.At(4, 9)), "Matsuri Bayashi");
  EXPECT_EQ(StyleNameEn(c.At(4, 21)), "Matsuri Bayashi");
  EXPECT_EQ(StyleNameEn(c.At(1, 13)), "Pop Rock");
  EXPECT_EQ(StyleNameEn(c.At(2, 21)), "Pop Rock");
  EXPECT_EQ(c.FindSlotByName(2, Utf8ToSjis("ポップロック")), -1);
  EXPECT_EQ(c.FindSlotByName(1, Utf8ToSjis("ポップロック")), 13);
  // The random entry and the unnamed records are never found.
  EXPECT_EQ(c.FindSlotByName(0, Utf8ToSjis("ﾗﾝﾀﾞﾑ海外")), -1);
  EXPECT_EQ(c.FindSlotByName(3, ""), -1);
  // Japanese names are unique within a genre.
  for (int g = 0; g < kGenreCount; ++g) {
    std::set<std::string_view> names;
    for (int slot : c.ListedSlots(g)) EXPECT_TRUE(names.insert(StyleNameJa(c.At(g, slot))).second);
  }
}

TEST(StyleCatalogue, SlotsWithoutAStyleKeepTheCommonDefaults) {
  // A record with the common set-up and the finishing step alone, riff aside.
  CStyleParams reference;
  RandomGenerator generator(1);
  detail::ApplyCommonSetup(reference, generator);
  detail::ApplyFinishingStep(reference);
  const std::string undefined = UndefinedStyleDescription();
  int empty = 0;
  for (int g = 0; g < kGenreCount; ++g) {
    for (int slot = 1; slot < kSlotCount; ++slot) {
      const CStyleParams& s = Built().At(g, slot);
      if (s.nameJa[0] != '\0' || s.nameEn[0] != '\0') continue;
      if (g == 8 && slot == 10) continue;  // defined, but without either name
      ++empty;
      SCOPED_TRACE(std::to_string(g) + "." + std::to_string(slot));
      EXPECT_EQ(StyleDescription(s), undefined);
      EXPECT_EQ(Field(s.patternFile, 128), "PATTERN.DB");
      EXPECT_EQ(Field(s.cadenceFile, 128), "RESOLUT.DB");
      EXPECT_EQ(s.tempoMicros, 750000);
      EXPECT_EQ(StyleBpm(s), 80);
      EXPECT_EQ(s.targetBars, 40);
      CStyleParams copy = s;
      std::memcpy(copy.riff, reference.riff, sizeof copy.riff);
      EXPECT_EQ(std::memcmp(&copy, &reference, sizeof copy), 0);
    }
  }
  EXPECT_EQ(empty, 9 * 23 - 162);
  EXPECT_EQ(Utf8(undefined), "このボタンに音楽スタイルは定義されていません。");
}

TEST(StyleCatalogue, CommonDefaultsAreThoseOfTheRecordTable) {
  CStyleParams s;
  RandomGenerator generator(5);
  detail::ApplyCommonSetup(s, generator);
  EXPECT_EQ(s.partProgram[1], 0);
  for (int ch : {2, 3, 4, 5, 7, 8, 9}) EXPECT_EQ(s.partProgram[ch], kPartOff);
  EXPECT_EQ(s.partProgram[15], 90);
  const int volumes[16] = {0, 100, 100, 115, 100, 60, 0, 115, 100, 100, 0, 0, 0, 0, 0, 0};
  for (int ch = 0; ch < 16; ++ch) {
    const bool mixed = ch >= 1 && ch <= 9 && ch != 6;
    EXPECT_EQ(s.partMix[ch][0], volumes[ch]) << ch;
    for (int b = 1; b <= 8; ++b) EXPECT_EQ(s.partMix[ch][b], mixed ? 64 : 0) << ch << "/" << b;
    EXPECT_EQ(s.partMix[ch][9], 0);
    if (ch < 12) {
      EXPECT_EQ(s.partActivity[ch], mixed ? 100 : 0) << ch;
    }
  }
  const std::vector<int> generation{0, 2, 0, 0, 0, 0, 0, 80, 50, 1, 0, 0, 0, 0, 0};
  for (int ch : {1, 4, 5})
    EXPECT_EQ(std::vector<int>(s.partGeneration[ch], s.partGeneration[ch] + 15), generation);
  EXPECT_EQ(Field(s.customScale, 20), "xxxx909099090909");
  EXPECT_EQ(std::vector<int>(s.turnBias, s.turnBias + 8),
            (std::vector<int>{-25, -25, 0, 10, 20, 30, 40, 50}));
  EXPECT_EQ(std::vector<int>(s.outlineSwitches, s.outlineSwitches + 4),
            (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(s.stepGrids[2][224], 0);
  EXPECT_EQ(s.stepGrids[2][237], 24);
  EXPECT_EQ(s.stepGrids[3][224], 5);
  EXPECT_EQ(s.stepGrids[4][224], 0);
  EXPECT_EQ(s.kbVariant, 7);
  EXPECT_EQ(s.bassPatternType, 10);
  EXPECT_EQ(s.patternTypeCh3, 17);
  EXPECT_EQ(s.patternTypeCh7, 15);
  EXPECT_EQ(s.drumPatternType, 14);
  EXPECT_EQ(s.melodyPartMode, 6);
  EXPECT_EQ(s.feel, 1);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.scaleType, 1);
  EXPECT_EQ(s.unisonVelocity, 38);
  EXPECT_EQ(CRiff::LoadFrom(s.riff).TotalSteps(), 32);  // drawn for 4/4, straight
}

TEST(StyleCatalogue, ChordListHasTargetBarsEntriesOfTheBarLengthOfItsMeter) {
  struct Case {
    int32_t meter, bars, length;
  };
  for (Case c : {Case{0, 40, 384}, Case{1, 32, 288}, Case{2, 25, 336}, Case{7, 3, 336},
                 Case{0, 0, 384}}) {
    CStyleParams s{};
    s.meter = c.meter;
    s.targetBars = c.bars;
    detail::ApplyFinishingStep(s);
    for (int i = 0; i < c.bars; ++i) {
      const uint8_t* e = s.chordList + 6 * i;
      EXPECT_EQ(e[0] * 256 + e[1], c.length);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 2), 4), (i & 4) ? "GMPs" : "CMPS");
    }
    EXPECT_EQ(s.chordList[6 * c.bars], 0);
    EXPECT_EQ(s.chordList[6 * c.bars + 1], 0);
  }
  // A style of 40 bars ends its list at byte 240; the catalogue's 3/4 and 7/8 styles follow
  // their meter.
  const CStyleParams& enka = Built().At(1, 1);
  EXPECT_EQ(enka.chordList[6 * 29 + 1], 384 & 0xFF);
  const CStyleParams& aor = Built().At(0, 5);
  EXPECT_NE(aor.chordList[234], 0);
  EXPECT_EQ(aor.chordList[240], 0);
  EXPECT_EQ(aor.chordList[241], 0);
  EXPECT_EQ(Built().At(2, 17).chordList[0] * 256 + Built().At(2, 17).chordList[1], 288);
  EXPECT_EQ(Built().At(5, 14).chordList[0] * 256 + Built().At(5, 14).chordList[1], 336);
}

TEST(StyleCatalogue, AChordListNeverRunsPastItsField) {
  CStyleParams s{};
  s.targetBars = 100000;
  detail::ApplyFinishingStep(s);
  EXPECT_EQ(s.chordList[6 * 681], 1);
  EXPECT_EQ(s.chordList[4092], 0);
  EXPECT_EQ(s.chordList[4093], 0);
  s.targetBars = -5;
  detail::ApplyFinishingStep(s);
  EXPECT_EQ(s.chordList[0], 0);
}

TEST(StyleCatalogue, BpmIsShownWithIntegerDivisions) {
  struct Case {
    int32_t micros;
    int bpm;
  };
  for (Case c : {Case{850000, 70}, Case{571000, 105}, Case{461000, 130}, Case{500000, 120},
                 Case{750000, 80}}) {
    CStyleParams s{};
    s.tempoMicros = c.micros;
    EXPECT_EQ(StyleBpm(s), c.bpm) << c.micros;
  }
}

TEST(StyleCatalogue, CounterMelodyTakesTheMelodyValuesOnlyInMode6) {
  for (int g = 0; g < kGenreCount; ++g) {
    for (int slot : Built().ListedSlots(g)) {
      const CStyleParams& s = Built().At(g, slot);
      std::vector<int> melody(s.partGeneration[1], s.partGeneration[1] + 15);
      std::vector<int> counter(s.partGeneration[4], s.partGeneration[4] + 15);
      if (s.melodyPartMode == 6) {
        EXPECT_EQ(counter, melody) << g << "." << slot;
      } else {
        EXPECT_EQ(counter, (std::vector<int>{0, 2, 0, 0, 0, 0, 0, 80, 50, 1, 0, 0, 0, 0, 0}))
            << g << "." << slot;
      }
    }
  }
}

// Which styles (genre * 100 + slot) hold a value, over all 216 records.
std::set<int> StylesWhere(bool (*predicate)(const CStyleParams&)) {
  std::set<int> styles;
  for (int g = 0; g < kGenreCount; ++g)
    for (int slot = 1; slot < kSlotCount; ++slot)
      if (predicate(Built().At(g, slot))) styles.insert(g * 100 + slot);
  return styles;
}

TEST(StyleCatalogue, SwitchesSetByFewStylesAreSetByExactlyThose) {
  struct Case {
    const char* what;
    bool (*predicate)(const CStyleParams&);
    std::set<int> styles;
  };
  const Case cases[] = {
      {"kbVariant 6", [](const CStyleParams& s) { return s.kbVariant == 6; },
       {203, 204, 205, 212, 213, 214, 222, 415, 808}},
      {"melodyPartMode 7", [](const CStyleParams& s) { return s.melodyPartMode == 7; },
       {23, 110, 217, 219, 220, 304, 310, 313, 315, 316, 420, 514, 515, 801, 804}},
      {"melodyPartMode 4", [](const CStyleParams& s) { return s.melodyPartMode == 4; },
       {608, 715}},
      {"subdivision 1", [](const CStyleParams& s) { return s.subdivision == 1; },
       {3, 4, 6, 7, 18, 103, 301, 317, 508, 802}},
      {"rhythmPartOn", [](const CStyleParams& s) { return s.rhythmPartOn == 1; },
       {406, 420, 423, 808, 809}},
      {"snapChordTonesToScale", [](const CStyleParams& s) { return s.snapChordTonesToScale == 1; },
       {413, 417, 420, 506, 715, 809}},
      {"outlineMode 2", [](const CStyleParams& s) { return s.outlineMode == 2; },
       {1, 8, 21, 104, 111, 317}},
      {"lengthLockA", [](const CStyleParams& s) { return s.lengthLockA == 1; },
       {104, 406, 415, 420, 423, 516, 808}},
      {"lengthLockB", [](const CStyleParams& s) { return s.lengthLockB == 4; },
       {104, 406, 420, 423, 516, 808}},
      {"melody octave +1", [](const CStyleParams& s) { return s.partOctave[1] == 1; },
       {105, 108, 109, 112, 506, 512, 516, 609, 701, 716}},
      {"bass octave -1", [](const CStyleParams& s) { return s.partOctave[2] == -1; }, {513}},
      {"bass octave +1", [](const CStyleParams& s) { return s.partOctave[2] == 1; },
       {514, 515, 701, 719}},
      {"fixed bass", [](const CStyleParams& s) { return s.fixedBassMode != 0; }, {}},
      {"feel", [](const CStyleParams& s) { return s.feel != 1; }, {}},
      {"unisonVelocity", [](const CStyleParams& s) { return s.unisonVelocity != 38; }, {}},
      {"outlineSwitches",
       [](const CStyleParams& s) {
         return s.outlineSwitches[0] != 1 || s.outlineSwitches[1] != 1 ||
                s.outlineSwitches[2] != 1 || s.outlineSwitches[3] != 1;
       },
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(StylesWhere(c.predicate), c.styles) << c.what;
}

TEST(StyleCatalogue, IntervalWalkTuningOfTheStylesThatChangeIt) {
  struct Case {
    int genre, slot;
    std::vector<int> jump, turn;
  };
  const std::vector<int> plainTurn{-25, -25, 0, 10, 20, 30, 40, 50};
  const Case cases[] = {
      {0, 8, {50, 5, 80, 80, 80, 92, 94, 96}, {-45, -45, -15, 10, 15, 20, 40, 50}},
      {1, 11, {60, 5, 85, 92, 93, 94, 95, 96}, plainTurn},
      {1, 15, {30, 10, 50, 90, 90, 92, 94, 96}, {-25, -25, 10, 10, 20, 30, 40, 50}},
      {3, 17, {30, 10, 60, 85, 95, 95, 98, 95}, {-25, -30, -10, 10, 20, 30, 40, 50}},
      {6, 13, {10, 10, 70, 90, 90, 92, 94, 96}, plainTurn},
      {7, 7, {90, 10, 70, 90, 90, 92, 94, 96}, plainTurn},
      {8, 2, {30, 80, 30, 99, 99, 99, 99, 99}, plainTurn},
      {8, 6, {20, 90, 40, 90, 90, 60, 94, 96}, plainTurn},
      {5, 9, {40, 10, 70, 90, 90, 92, 94, 96}, plainTurn},  // keeps the defaults
  };
  for (const Case& c : cases) {
    const CStyleParams& s = Built().At(c.genre, c.slot);
    EXPECT_EQ(std::vector<int>(s.jumpProbability, s.jumpProbability + 8), c.jump)
        << c.genre << "." << c.slot;
    EXPECT_EQ(std::vector<int>(s.turnBias, s.turnBias + 8), c.turn) << c.genre << "." << c.slot;
  }
}

TEST(StyleCatalogue, SixStylesPlayTheFixedRiff) {
  const uint8_t expected[] = {2, 4, 1, 2, 8, 5, 2, 255, 255, 2, 8, 255, 2, 6, 255, 2, 4, 1, 8,
                              255, 255, 2, 4, 1, 2, 4, 255, 2, 8, 255, 2, 255, 255, 2, 8, 5, 2, 6,
                              255};
  int fixed = 0;
  for (int g = 0; g < kGenreCount; ++g) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const CStyleParams& s = Built().At(g, slot);
      if (std::memcmp(s.riff, expected, sizeof expected) == 0) {
        ++fixed;
        for (size_t i = sizeof expected; i < kRiffBytes; ++i) EXPECT_EQ(s.riff[i], 0);
      }
      // Every riff, drawn or fixed, fills one 4/4 bar.
      EXPECT_EQ(CRiff::LoadFrom(s.riff).TotalSteps(), 32) << g << "." << slot;
    }
  }
  EXPECT_EQ(fixed, 6);
  for (auto [g, slot] : {std::pair{6, 3}, {6, 11}, {7, 10}, {8, 3}, {8, 6}, {8, 7}})
    EXPECT_EQ(std::memcmp(Built().At(g, slot).riff, expected, sizeof expected), 0);
}

TEST(StyleCatalogue, RandomEntriesSetOnlyTheirNamesDescriptionAndKind) {
  const char* names[kGenreCount] = {"ﾗﾝﾀﾞﾑ海外",   "ﾗﾝﾀﾞﾑ国内",   "ﾗﾝﾀﾞﾑｼﾞｬｽﾞ",
                                    "ﾗﾝﾀﾞﾑｸﾗｼｯｸ", "ﾗﾝﾀﾞﾑ民族東", "ﾗﾝﾀﾞﾑ民族西",
                                    "ﾗﾝﾀﾞﾑｹﾞｰﾑ",  "ﾗﾝﾀﾞﾑﾋｰﾘﾝｸﾞ", "ﾗﾝﾀﾞﾑﾃｸﾉ"};
  const char* latin[kGenreCount] = {"Random Pops",   "Random Pops",   "Random Jazz",
                                    "Random Classic", "Random Ethnic", "Random Ethnic",
                                    "Random Game",   "Random Healing", "Random Techno"};
  for (int g = 0; g < kGenreCount; ++g) {
    const CStyleParams& s = Built().At(g, 0);
    EXPECT_EQ(Utf8(StyleNameJa(s)), names[g]);
    EXPECT_EQ(StyleNameEn(s), latin[g]);
    EXPECT_EQ(s.randomKind, g + 1);
    EXPECT_EQ(s.tempoMicros, 750000);
    EXPECT_EQ(s.patternTypeCh3, 17);
  }
  EXPECT_EQ(Utf8(StyleDescription(Built().At(1, 0))),
            "ジャズ風の音楽スタイルを自動生成し、演奏します。");
  EXPECT_EQ(Utf8(StyleDescription(Built().At(0, 0))),
            "毎回異なる音楽スタイルをランダムに生成し、演奏します。生成される音楽スタイルをファイルに"
            "書き出すように設定しておけば、後で読み込んで使用することもできます。");
  for (int g = 0; g < kGenreCount; ++g)
    for (int slot = 1; slot < kSlotCount; ++slot) EXPECT_EQ(Built().At(g, slot).randomKind, 0);
}

TEST(StyleCatalogue, EveryNamedStyleHasAWholeDescriptionAndValuesInRange) {
  std::set<int32_t> scaleTypes{1, 2, 3, 5, 6, 7, 11, 13, 19, 25};
  for (int g = 0; g < kGenreCount; ++g) {
    for (int slot : Built().ListedSlots(g)) {
      SCOPED_TRACE(std::to_string(g) + "." + std::to_string(slot));
      const CStyleParams& s = Built().At(g, slot);
      std::string description = Utf8(StyleDescription(s));
      EXPECT_NE(StyleDescription(s), UndefinedStyleDescription());
      ASSERT_GE(description.size(), 3u);
      EXPECT_EQ(description.substr(description.size() - 3), "。");  // not cut short
      EXPECT_EQ(Utf8ToSjis(Utf8(StyleNameJa(s))), StyleNameJa(s));
      EXPECT_TRUE(s.kbVariant >= 1 && s.kbVariant <= 10);
      EXPECT_TRUE(scaleTypes.count(s.scaleType));
      EXPECT_TRUE(s.meter >= 0 && s.meter <= 2);
      EXPECT_TRUE(s.drumPatternType >= 1 && s.drumPatternType <= 40);
      EXPECT_TRUE(s.bassPatternType >= 1 && s.bassPatternType <= 23);
      for (int32_t type : {s.patternTypeCh3, s.patternTypeCh7})
        EXPECT_TRUE(type >= 1 && type <= 62 && type != 48) << type;
      for (int ch = 0; ch < 16; ++ch) {
        EXPECT_TRUE(s.partProgram[ch] == kPartOff || (s.partProgram[ch] >= 0 && s.partProgram[ch] < 134));
        for (int b = 0; b < 9; ++b) EXPECT_LE(s.partMix[ch][b], 127);
        EXPECT_LE(s.partMix[ch][kMixDoublingDelay], 32);
      }
      for (int ch = 0; ch < 14; ++ch) EXPECT_TRUE(s.partOctave[ch] >= -2 && s.partOctave[ch] <= 2);
      for (int ch : {1, 2, 3, 4, 5, 7, 8, 9}) {
        EXPECT_TRUE(s.partActivity[ch] >= 20 && s.partActivity[ch] <= 160);
        EXPECT_EQ(s.partActivity[ch] % 20, 0);
      }
      const int32_t* gen = s.partGeneration[1];
      EXPECT_TRUE(gen[7] >= 48 && gen[7] <= 115);
      EXPECT_TRUE(gen[8] >= 24 && gen[8] <= 84);
      EXPECT_LT(gen[8], gen[7]);
      EXPECT_EQ(gen[3], 0);
      EXPECT_EQ(gen[14], 0);
      EXPECT_EQ(Field(s.cadenceFile, 128).substr(7), Field(s.patternFile, 128).substr(7));
    }
  }
}

TEST(StyleCatalogue, DecorationModeIsSetByTheNamedStyles) {
  auto decoration = [](int value) {
    std::set<int> styles;
    for (int g = 0; g < kGenreCount; ++g)
      for (int slot : Built().ListedSlots(g))
        if (Built().At(g, slot).partGeneration[1][10] == value) styles.insert(g * 100 + slot);
    return styles;
  };
  EXPECT_EQ(decoration(2), (std::set<int>{207, 209, 217, 219, 220, 305, 708}));
  EXPECT_EQ(decoration(1), (std::set<int>{13, 16}));
}

// Channel 1's generation values over the listed styles: how many styles hold each value of
// an entry (entries 7 and 8, the pitch range, by their bounds and commonest values).
TEST(StyleCatalogue, MelodyGenerationValuesFollowTheirDistribution) {
  std::map<int, std::map<int, int>> counts;  // entry -> value -> styles
  int styles = 0;
  for (int g = 0; g < kGenreCount; ++g) {
    for (int slot : Built().ListedSlots(g)) {
      ++styles;
      for (int e = 0; e < 15; ++e) ++counts[e][Built().At(g, slot).partGeneration[1][e]];
    }
  }
  ASSERT_EQ(styles, 160);
  const std::map<int, std::map<int, int>> expected = {
      {0, {{9, 95}, {10, 36}, {0, 26}, {4, 1}, {6, 1}, {7, 1}}},
      {1, {{1, 65}, {2, 27}, {5, 21}, {8, 15}, {7, 10}, {3, 8}, {6, 6}, {4, 4}, {9, 3}, {10, 1}}},
      {2, {{0, 126}, {1, 34}}},
      {3, {{0, 160}}},
      {4, {{0, 123}, {1, 12}, {11, 10}, {3, 3}, {18, 3}, {6, 2}, {4, 1}, {7, 1}, {14, 1},
           {15, 1}, {16, 1}, {17, 1}, {19, 1}}},
      {5, {{0, 88}, {5, 57}, {13, 3}, {17, 3}, {21, 3}, {9, 1}, {10, 1}, {12, 1}, {19, 1},
           {20, 1}, {22, 1}}},
      {6, {{0, 110}, {1, 50}}},
      {9, {{1, 79}, {6, 55}, {5, 12}, {4, 9}, {2, 2}, {3, 2}, {7, 1}}},
      {10, {{0, 151}, {2, 7}, {1, 2}}},
      {11, {{0, 152}, {1, 4}, {2, 4}}},
      {12, {{0, 153}, {1, 3}, {2, 4}}},
      {13, {{0, 159}, {1, 1}}},
      {14, {{0, 160}}},
  };
  for (const auto& [entry, values] : expected) EXPECT_EQ(counts[entry], values) << "entry " << entry;

  const struct {
    int entry, lowest, highest, commonest, commonestCount, mostFrom, mostTo;
  } ranges[] = {{7, 48, 115, 84, 60, 78, 88}, {8, 24, 84, 60, 58, 48, 63}};
  for (const auto& r : ranges) {
    const std::map<int, int>& values = counts[r.entry];
    EXPECT_EQ(values.begin()->first, r.lowest) << "entry " << r.entry;
    EXPECT_EQ(values.rbegin()->first, r.highest) << "entry " << r.entry;
    EXPECT_EQ(values.at(r.commonest), r.commonestCount) << "entry " << r.entry;
    int most = 0;
    for (const auto& [value, n] : values) {
      if (value >= r.mostFrom && value <= r.mostTo) most += n;
    }
    EXPECT_GT(most, styles * 3 / 4) << "entry " << r.entry;
  }
}

TEST(StyleCatalogue, StylesPlayWithTheInstrumentsAndMeterOfTheirNames) {
  const StyleCatalogue& c = Built();
  // Koto and shakuhachi; a reggae band with organ, guitar and brass; waltzes in 3/4.
  EXPECT_EQ(c.At(4, 7).partProgram[1], 77);
  EXPECT_EQ(c.At(4, 7).partProgram[3], 107);
  EXPECT_EQ(c.At(5, 9).partProgram[4], 17);
  for (auto [g, slot] : {std::pair{0, 23}, {2, 17}, {3, 8}, {3, 12}, {3, 16}, {5, 4}})
    EXPECT_EQ(c.At(g, slot).meter, 1) << g << "." << slot;
  // 7/8 only where the table says so.
  EXPECT_EQ(StylesWhere([](const CStyleParams& s) { return s.meter == 2; }),
            (std::set<int>{19, 514}));
}

TEST(StyleCatalogue, BuildingIsRepeatableWithTheSameSeed) {
  auto a = std::make_unique<StyleCatalogue>();
  auto b = std::make_unique<StyleCatalogue>();
  RandomGenerator ga(77), gb(77), gc(78);
  a->Build(ga);
  b->Build(gb);
  EXPECT_EQ(std::memcmp(&a->At(0, 0), &b->At(0, 0), sizeof(CStyleParams) * 9 * 24), 0);
  b->Build(gc);
  int differentRiffs = 0;
  for (int g = 0; g < kGenreCount; ++g)
    for (int slot = 0; slot < kSlotCount; ++slot)
      differentRiffs += std::memcmp(a->At(g, slot).riff, b->At(g, slot).riff, kRiffBytes) != 0;
  EXPECT_GT(differentRiffs, 150);
}

TEST(StyleCatalogue, MakeStyleCurrentCopiesTheRecordAndRunsTheKeySetUp) {
  const StyleCatalogue& c = Built();
  MakeStyleCurrent(c.At(0, 1));  // minor, 4/4, PATTERN.DB2
  EXPECT_EQ(std::memcmp(&CurrentStyle(), &c.At(0, 1), sizeof(CStyleParams)), 0);
  EXPECT_STREQ(EngineKnowledgeBase().homeChordCode, "AmPs");
  EXPECT_STREQ(EngineKnowledgeBase().timeChartFile, "TIMECHT.DB2");
  CurrentStyle().tempoMicros = 1;  // a run's override stays in the copy
  EXPECT_EQ(c.At(0, 1).tempoMicros, 500000);

  MakeStyleCurrent(c.At(2, 3));  // major, blues files
  EXPECT_STREQ(EngineKnowledgeBase().homeChordCode, "CMPs");
  EXPECT_STREQ(EngineKnowledgeBase().cadenceTimeChartFile, "RESTIME.DB");
  MakeStyleCurrent(c.At(2, 17));  // major, 3/4
  EXPECT_STREQ(EngineKnowledgeBase().homeChordCode, "CMPS");
  EXPECT_STREQ(EngineKnowledgeBase().timeChartFile, "TIMECHT3.DB");
}

TEST(StyleCatalogue, ProcessWideCatalogueIsBuiltFromTheGivenGenerator) {
  RandomGenerator generator(2024);
  BuildStyleCatalogue(generator);
  EXPECT_EQ(std::memcmp(&Catalogue().At(0, 0), &Built().At(0, 0), sizeof(CStyleParams) * 216), 0);
  EXPECT_EQ(Catalogue().Find(9, 0), nullptr);
  EXPECT_EQ(Catalogue().Find(0, 24), nullptr);
  EXPECT_EQ(Catalogue().Find(-1, 3), nullptr);
  EXPECT_EQ(Utf8(GenreName(6)), "ｹﾞｰﾑ音楽 / ｻｳﾝﾄﾞﾄﾗｯｸ");
  EXPECT_EQ(Utf8(GenreName(0)), "ﾎﾟｯﾌﾟｽ(海外)");
  EXPECT_EQ(GenreName(9), nullptr);
}

TEST(StyleCatalogue, TextsAreCutOnlyAtCharacterBoundaries) {
  char field[6];
  EXPECT_FALSE(detail::StoreSjis(field, "日本語"));  // 6 bytes do not fit with the zero
  EXPECT_EQ(Utf8(field), "日本");
  EXPECT_TRUE(detail::StoreSjis(field, "ｱｲｳ"));
  EXPECT_EQ(std::string(field), "\xB1\xB2\xB3");
  EXPECT_FALSE(detail::StoreSjis(field, "ｱｲｳｴ日"));
  EXPECT_EQ(Utf8(field), "ｱｲｳｴ");
}

}  // namespace
}  // namespace vmp

namespace vmp {
namespace {

// Records are set up when first asked for, but hold exactly what setting up all 216 in
// catalogue order gives, whatever order they are read in, and however (At or CopyRecord);
// the listed fields read from the style table alone are the record's.
TEST(StyleCatalogue, RecordsSetUpOnUseEqualTheWholeTableBuiltInOrder) {
  constexpr uint32_t kSeed = 77;
  auto eager = std::make_unique<CStyleParams[]>(kGenreCount * kSlotCount);
  RandomGenerator generator(kSeed);
  for (int g = 0; g < kGenreCount; ++g) {
    for (int s = 0; s < kSlotCount; ++s) {
      CStyleParams& style = eager[g * kSlotCount + s];
      detail::ApplyCommonSetup(style, generator);
      if (s == 0) {
        detail::ApplyRandomEntry(style, g);
      } else {
        detail::ApplyStyleRoutine(style, g, s);
      }
      detail::ApplyFinishingStep(style);
    }
  }
  auto forward = std::make_unique<StyleCatalogue>();
  auto backward = std::make_unique<StyleCatalogue>();
  auto copied = std::make_unique<StyleCatalogue>();
  for (StyleCatalogue* c : {forward.get(), backward.get(), copied.get()}) {
    RandomGenerator g(kSeed);
    c->Build(g);
  }
  auto scratch = std::make_unique<CStyleParams>();
  for (int i = 0; i < kGenreCount * kSlotCount; ++i) {
    const int back = kGenreCount * kSlotCount - 1 - i;
    const CStyleParams& want = eager[i];
    EXPECT_EQ(std::memcmp(&forward->At(i / kSlotCount, i % kSlotCount), &want, sizeof want), 0) << i;
    EXPECT_EQ(std::memcmp(&backward->At(back / kSlotCount, back % kSlotCount), &eager[back],
                          sizeof want), 0) << back;
    copied->CopyRecord(i / kSlotCount, i % kSlotCount, *scratch);
    EXPECT_EQ(std::memcmp(scratch.get(), &want, sizeof want), 0) << i;
    const StyleSummary summary = StyleCatalogue::Summary(i / kSlotCount, i % kSlotCount);
    const StyleSummary wanted = SummaryOf(want);
    EXPECT_EQ(std::memcmp(&summary, &wanted, sizeof summary), 0) << i;
  }
  // A record in use copies as it stands.
  copied->CopyRecord(5, 9, *scratch);
  EXPECT_EQ(std::memcmp(scratch.get(), &copied->At(5, 9), sizeof *scratch), 0);

  // Before Build every record reads as zero; a new Build sets them up again.
  auto fresh = std::make_unique<StyleCatalogue>();
  const CStyleParams zero{};
  EXPECT_EQ(std::memcmp(&fresh->At(1, 3), &zero, sizeof zero), 0);
  RandomGenerator again(kSeed);
  fresh->Build(again);
  EXPECT_EQ(std::memcmp(&fresh->At(1, 3), &eager[1 * kSlotCount + 3], sizeof zero), 0);
}

}  // namespace
}  // namespace vmp
