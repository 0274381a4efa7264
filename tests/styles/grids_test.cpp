// The step grids of the styles, cell for cell, written in the notation of the style data:
// the rows that hold a hit ("voice V" or, for drums, "note N", then 16 steps) and the tie row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "styles/catalogue.h"
#include "tests/support/style_fixtures.h"

namespace vmp {
namespace {

const StyleCatalogue& Built() { return test::BuiltCatalogue<9>(); }

std::string Steps(const int32_t* cells) {
  std::string text;
  for (int s = 0; s < kGridSteps; ++s) text += cells[s] == 1 ? 'x' : cells[s] == 0 ? '-' : '?';
  return text;
}

// Rows with a hit, named by the voice codes of `voiceBlock`, then the tie row when not empty.
std::vector<std::string> Render(const CStyleParams& s, GridBlock block, GridBlock voiceBlock) {
  const int32_t* grid = s.stepGrids[static_cast<int>(block)];
  const int32_t* voices = s.stepGrids[static_cast<int>(voiceBlock)] + kGridVoiceOffset;
  const bool drums = block == GridBlock::Drums;
  std::vector<std::string> lines;
  for (int row = 0; row < kGridRows; ++row) {
    std::string steps = Steps(grid + kGridSteps * row);
    if (steps == std::string(16, '-')) continue;
    lines.push_back((drums ? "note " + std::to_string(voices[row] + 35)
                           : "voice " + std::to_string(voices[row])) +
                    " " + steps);
  }
  std::string tie = Steps(grid + kGridTieOffset);
  if (!drums && tie != std::string(16, '-')) lines.push_back("tie " + tie);
  return lines;
}

std::vector<std::string> Channel3(const CStyleParams& s) {
  return Render(s, GridBlock::Channel3, GridBlock::Channel3);
}
std::vector<std::string> Alternate(const CStyleParams& s) {
  return Render(s, GridBlock::Channel3Alternate, GridBlock::Channel3);
}
std::vector<std::string> Channel7(const CStyleParams& s) {
  return Render(s, GridBlock::Channel7, GridBlock::Channel3);
}
std::vector<std::string> Bass(const CStyleParams& s) {
  return Render(s, GridBlock::Bass, GridBlock::Bass);
}
std::vector<std::string> Drums(const CStyleParams& s) {
  return Render(s, GridBlock::Drums, GridBlock::Drums);
}
std::vector<int> Voices(const CStyleParams& s, GridBlock block) {
  const int32_t* v = s.stepGrids[static_cast<int>(block)] + kGridVoiceOffset;
  return std::vector<int>(v, v + kGridRows);
}
const std::vector<int> kCommonVoices{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
const std::vector<int> kCommonDrums{0, 1, 3, 4, 5, 7, 9, 10, 11, 14, 15, 16, 19, 24};
using Lines = std::vector<std::string>;

TEST(StyleGrids, AcousticCyclesThroughItsGridAndTheAlternateInGridMode1) {
  const CStyleParams& s = Built().At(0, 1);
  EXPECT_EQ((std::vector<int>{s.gridMode[0], s.gridContinue[0], s.gridStrum[0]}),
            (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Voices(s, GridBlock::Channel3), kCommonVoices);
  EXPECT_EQ(Channel3(s), (Lines{"voice 9 xx--xxxx--xx--xx", "voice 11 xx--xxxx--xx--xx",
                                "voice 13 xx--xxxx--xx--xx", "tie -x---xxx---x---x"}));
  EXPECT_EQ(Alternate(s), (Lines{"voice 9 xxxxxxxx----xxxx", "voice 11 xxxxxxxx----xxxx",
                                 "voice 13 xxxxxxxx----xxxx", "tie xx-xxx-x-----xxx"}));
  EXPECT_TRUE(Channel7(s).empty());
  EXPECT_TRUE(Bass(s).empty());
}

TEST(StyleGrids, ElectricPianoPopsVoicesItsFirstRowsAnOctaveDown) {
  const CStyleParams& s = Built().At(0, 8);
  EXPECT_EQ(s.gridMode[0], 2);
  EXPECT_EQ(s.gridContinue[1] + s.gridStrum[1], 0);
  EXPECT_EQ(Voices(s, GridBlock::Channel3),
            (std::vector<int>{2, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(Channel3(s), (Lines{"voice 2 ----xxx---xx----", "voice 4 ----xxx---xxxx--",
                                "voice 7 x-x-xxx-x-xxxxxx", "voice 9 x-x-----x---xxxx",
                                "voice 11 x-x-----x-----xx", "tie x----xx----x-x-x"}));
  EXPECT_EQ(Channel7(s), (Lines{"voice 7 xx--------xx--xx", "voice 9 xx--------xx--xx",
                                "voice 11 xx--------xx--xx", "tie -x---------x---x"}));
  EXPECT_EQ(Alternate(s), (Lines{"voice 7 --xxxx----------", "voice 9 xxxxxxxxxxxxxxxx",
                                 "voice 11 xxxxxxxxxxxxxxxx", "voice 14 xx----xxxxxxx-xx",
                                 "tie xx-x---xxx-x---x"}));
  EXPECT_EQ(Voices(s, GridBlock::Bass), kCommonVoices);
  EXPECT_EQ(Bass(s), (Lines{"voice 7 x---x-x---x---xx", "voice 11 --------x---x---",
                            "tie x--------------x"}));
}

TEST(StyleGrids, EmptyGridsMakeEveryStepARest) {
  // 1.4 and 6.7 select type 47 on channel 7 with an empty grid; 4.8 bass type 20 with an
  // empty bass grid; 4.20, 5.14 and 1.6 an empty channel-3 grid; 7.3 empty drums.
  EXPECT_EQ(Built().At(1, 4).patternTypeCh7, 47);
  EXPECT_TRUE(Channel7(Built().At(1, 4)).empty());
  EXPECT_TRUE(Channel7(Built().At(6, 7)).empty());
  EXPECT_EQ(Built().At(4, 8).bassPatternType, 20);
  EXPECT_TRUE(Bass(Built().At(4, 8)).empty());
  for (auto [g, slot] : {std::pair{4, 20}, {5, 14}, {1, 6}}) {
    EXPECT_EQ(Built().At(g, slot).patternTypeCh3, 47);
    EXPECT_TRUE(Channel3(Built().At(g, slot)).empty()) << g << "." << slot;
  }
  EXPECT_EQ(Built().At(7, 3).drumPatternType, 28);
  EXPECT_TRUE(Drums(Built().At(7, 3)).empty());
}

TEST(StyleGrids, GridsTheStylesShare) {
  const Lines offbeat{"voice 7 --x---x---x---x-", "voice 9 --x---x---x---x-",
                      "voice 11 --x---x---x---x-"};
  EXPECT_EQ(Channel7(Built().At(0, 14)), offbeat);
  EXPECT_EQ(Built().At(0, 14).gridStrum[1], 1);
  EXPECT_EQ(Channel7(Built().At(1, 6)), offbeat);
  EXPECT_EQ(Channel3(Built().At(1, 9)), offbeat);
  EXPECT_EQ(Channel3(Built().At(5, 8)), offbeat);
  EXPECT_EQ(Bass(Built().At(0, 14)), Bass(Built().At(0, 8)));
  EXPECT_EQ(Bass(Built().At(0, 15)), Bass(Built().At(0, 8)));
  for (auto [g, slot] : {std::pair{0, 11}, {1, 11}}) {
    const CStyleParams& s = Built().At(g, slot);
    EXPECT_EQ((std::vector<int>{s.gridMode[0], s.gridContinue[0], s.gridStrum[0]}),
              (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(Channel3(s), (Lines{"voice 7 xxxxx-xxx-x-x-xx", "voice 9 xxxxx-xxx-x-x-xx",
                                  "tie xx-x---x-------x"}));
    EXPECT_EQ(Alternate(s), (Lines{"voice 7 ----xx--x-xx--x-", "voice 9 ----xx--x-xx--x-",
                                   "voice 11 --------x-xx--x-", "voice 12 ----xx----------",
                                   "tie xx---x-----x----"}));
  }
  const Lines march{"voice 11 ----x-------x---", "voice 14 x-------x-------"};
  EXPECT_EQ(Bass(Built().At(3, 17)), march);
  EXPECT_EQ(Bass(Built().At(5, 8)), march);
  EXPECT_EQ(Channel3(Built().At(7, 7)), Channel3(Built().At(7, 2)));
  EXPECT_EQ(Bass(Built().At(8, 8)), Bass(Built().At(8, 7)));
  EXPECT_EQ(Channel3(Built().At(6, 7)), Channel3(Built().At(1, 4)));
  EXPECT_EQ(Bass(Built().At(6, 7)), (Lines{"voice 7 x-x-----x-------", "voice 11 ----x-------x---",
                                           "voice 12 ------x-------x-"}));
}

TEST(StyleGrids, BoleroIsATripletWaltzWithAThreeVoiceGrid) {
  const CStyleParams& s = Built().At(3, 8);
  EXPECT_EQ(s.meter, 1);
  EXPECT_EQ(s.subdivision, 3);
  EXPECT_EQ(Channel3(s), (Lines{"voice 7 x---------------", "voice 11 ------x---------",
                                "voice 18 ---x------------"}));
}

TEST(StyleGrids, DrumGridsSoundTheNotesOfTheirVoiceRows) {
  // Bon Odori: the first voice code 32 makes its first row sound note 67.
  const CStyleParams& bon = Built().At(4, 6);
  EXPECT_EQ(bon.stepGrids[2][kGridVoiceOffset], 32);
  EXPECT_EQ(Drums(bon), (Lines{"note 67 ----------xxx-x-"}));
  EXPECT_EQ(Drums(Built().At(4, 23)), Drums(bon));
  const CStyleParams& reggae = Built().At(5, 9);
  EXPECT_EQ(Drums(reggae), (Lines{"note 35 x-----x---------", "note 70 xxx-xx-xx-x-----",
                                  "note 65 ---x-----x-x----", "note 66 ------x---------"}));
  EXPECT_EQ(Drums(Built().At(8, 8)),
            (Lines{"note 56 ----------xxx-x-", "note 36 x---x---x---x---",
                   "note 42 xx-x-xx-xxx--xx-", "note 46 --x--------x---x"}));
  EXPECT_EQ(Drums(Built().At(5, 15)),
            (Lines{"note 56 ----x--x----x---", "note 54 x-------x-------"}));
  EXPECT_EQ(Drums(Built().At(7, 5)), (Lines{"note 81 ----x-------x---"}));
  EXPECT_EQ(Drums(Built().At(1, 3)),
            (Lines{"note 35 x-x-x---x-x-xxxx", "note 38 ------x-------x-",
                   "note 42 x-x-xxx-x-x-xxxx"}));
  EXPECT_EQ(Voices(Built().At(1, 3), GridBlock::Drums), kCommonDrums);
}

TEST(StyleGrids, ReggaeAndEthnicGuitarFullGrids) {
  const CStyleParams& reggae = Built().At(5, 9);
  EXPECT_EQ(Channel3(reggae), (Lines{"voice 7 --x--x--x--x----", "voice 9 --x--x--x--x----",
                                     "voice 11 --x--x--x--x----"}));
  EXPECT_EQ(Channel7(reggae), (Lines{"voice 11 ---------xxx----", "voice 14 ---------xxx----"}));
  EXPECT_EQ(Bass(reggae), (Lines{"voice 7 x-xx-xx-xx-x----"}));
  const CStyleParams& guitar = Built().At(5, 6);
  EXPECT_EQ(Voices(guitar, GridBlock::Channel3),
            (std::vector<int>{5, 6, 7, 8, 9, 10, 4, 12, 13, 0, 15, 16, 17, 18}));
  EXPECT_EQ(Channel3(guitar), (Lines{"voice 7 ----x-x-----xxx-", "voice 9 ----x-x-----xxx-",
                                     "voice 4 ----x-x-----xxx-", "voice 0 xx------xx------",
                                     "tie -x-------x---xx-"}));
  EXPECT_EQ(Drums(guitar), (Lines{"note 54 ----x-------x---"}));
}

TEST(StyleGrids, StylesWithoutGridTypesKeepEmptyGridsAndTheCommonVoiceRows) {
  for (int g = 0; g < kGenreCount; ++g) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const CStyleParams& s = Built().At(g, slot);
      bool pattern = s.patternTypeCh3 == 47 || s.patternTypeCh7 == 47;
      if (!pattern) {
        EXPECT_TRUE(Channel3(s).empty() && Channel7(s).empty() && Alternate(s).empty())
            << g << "." << slot;
        EXPECT_EQ(Voices(s, GridBlock::Channel3), kCommonVoices);
      }
      if (s.bassPatternType != 20) {
        EXPECT_TRUE(Bass(s).empty()) << g << "." << slot;
      }
      if (s.drumPatternType != 28) {
        EXPECT_TRUE(Drums(s).empty()) << g << "." << slot;
      }
      EXPECT_EQ(Voices(s, GridBlock::Bass), kCommonVoices);
      for (int block = 5; block < kGridBlocks; ++block)
        for (int i = 0; i < kGridBlockInts; ++i) ASSERT_EQ(s.stepGrids[block][i], 0);
    }
  }
}

}  // namespace
}  // namespace vmp
