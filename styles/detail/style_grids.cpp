// Step grids of the styles that play pattern type 47, bass type 20 or drum type 28. Each
// grid is written as its sounding rows ('x' = hit) and tie row; the rows are found by their
// voice codes (block 0's codes serve every accompaniment grid, the bass and drum grids use
// their own). Rows not named stay 0.
#include "styles/detail/style_setup.h"

namespace vmp::detail {
namespace {

using B = GridBlock;

void Ch3(CStyleParams& s, std::initializer_list<GridLine> lines, const char* tie = nullptr) {
  WriteGrid(s, B::Channel3, B::Channel3, lines, tie);
}
void Ch3Alternate(CStyleParams& s, std::initializer_list<GridLine> lines,
                  const char* tie = nullptr) {
  WriteGrid(s, B::Channel3Alternate, B::Channel3, lines, tie);
}
void Ch7(CStyleParams& s, std::initializer_list<GridLine> lines, const char* tie = nullptr) {
  WriteGrid(s, B::Channel7, B::Channel3, lines, tie);
}
void Bass(CStyleParams& s, std::initializer_list<GridLine> lines, const char* tie = nullptr) {
  WriteGrid(s, B::Bass, B::Bass, lines, tie);
}

// Grid flags of channel 3 (grid 0) and channel 7 (grid 1).
void Channel3Flags(CStyleParams& s, int mode, bool continues, bool strum) {
  s.gridMode[0] = mode;
  s.gridContinue[0] = continues ? 1 : 0;
  s.gridStrum[0] = strum ? 1 : 0;
}
void Channel7Flags(CStyleParams& s, bool continues, bool strum) {
  s.gridContinue[1] = continues ? 1 : 0;
  s.gridStrum[1] = strum ? 1 : 0;
}

// ---- Grids that several styles share -----------------------------------------------------

// Off-beat triads on the second eighth of every beat.
void OffbeatTriads(CStyleParams& s, B block) {
  WriteGrid(s, block, B::Channel3,
            {{7, "--x---x---x---x-"}, {9, "--x---x---x---x-"}, {11, "--x---x---x---x-"}});
}
// Held triads on beats 1 and 3 with pushes.
void PushedTriads(CStyleParams& s, B block) {
  WriteGrid(s, block, B::Channel3,
            {{7, "xx--------xx--xx"}, {9, "xx--------xx--xx"}, {11, "xx--------xx--xx"}},
            "-x---------x---x");
}
void PopBass(CStyleParams& s) {
  Bass(s, {{7, "x---x-x---x---xx"}, {11, "--------x---x---"}}, "x--------------x");
}
void AmericanRockGrids(CStyleParams& s) {
  Ch3(s, {{7, "xxxxx-xxx-x-x-xx"}, {9, "xxxxx-xxx-x-x-xx"}}, "xx-x---x-------x");
  Ch3Alternate(s,
               {{7, "----xx--x-xx--x-"},
                {9, "----xx--x-xx--x-"},
                {11, "--------x-xx--x-"},
                {12, "----xx----------"}},
               "xx---x-----x----");
}
void EveningGirlGrids(CStyleParams& s) {
  Ch3(s, {{7, "--x---x---x---x-"}});
  Bass(s, {{7, "x-x-----x-------"}, {11, "----x-------x---"}, {12, "------x-------x-"}});
}
void MarchBass(CStyleParams& s) {
  Bass(s, {{11, "----x-------x---"}, {14, "x-------x-------"}});
}
void BonOdoriDrums(CStyleParams& s) {
  SetDrumNotes(s, {67, 36, 38, 39, 40, 42, 44, 45, 46, 49, 50, 51, 54, 59});
  WriteDrumGrid(s, {{67, "----------xxx-x-"}});
}
void SilkRoadGrid(CStyleParams& s) {
  SetVoiceCodes(s, B::Channel3, {5, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  Ch3(s,
      {{4, "------------xxx-"},
       {7, "xxxx-x--xxx-xxx-"},
       {9, "xxxx--x-xxx-xxx-"},
       {11, "xxxx---xxxx-----"}},
      "-xxx-----xx--xx-");
}
void EuroBass(CStyleParams& s) {
  Bass(s, {{5, "---------------x"}, {6, "--------------x-"}, {7, "xxx---x---x--x--"}});
}
void EuroDrums(CStyleParams& s) {
  WriteDrumGrid(s, {{36, "x---x---x---x---"}, {42, "xx-x-xx-xxx--xx-"}, {46, "--x--------x---x"}});
}

// ---- One routine per style ---------------------------------------------------------------

void Acoustic(CStyleParams& s) {  // 0.1
  Channel3Flags(s, 1, true, true);
  Ch3(s, {{9, "xx--xxxx--xx--xx"}, {11, "xx--xxxx--xx--xx"}, {13, "xx--xxxx--xx--xx"}},
      "-x---xxx---x---x");
  Ch3Alternate(s,
               {{9, "xxxxxxxx----xxxx"}, {11, "xxxxxxxx----xxxx"}, {13, "xxxxxxxx----xxxx"}},
               "xx-xxx-x-----xxx");
}
void ElectricPianoPops(CStyleParams& s) {  // 0.8
  Channel3Flags(s, 2, false, false);
  SetVoiceCodes(s, B::Channel3, {2, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  Ch3(s,
      {{2, "----xxx---xx----"},
       {4, "----xxx---xxxx--"},
       {7, "x-x-xxx-x-xxxxxx"},
       {9, "x-x-----x---xxxx"},
       {11, "x-x-----x-----xx"}},
      "x----xx----x-x-x");
  PushedTriads(s, B::Channel7);
  Ch3Alternate(s,
               {{7, "--xxxx----------"},
                {9, "xxxxxxxxxxxxxxxx"},
                {11, "xxxxxxxxxxxxxxxx"},
                {14, "xx----xxxxxxx-xx"}},
               "xx-x---xxx-x---x");
  PopBass(s);
}
void AmericanRock(CStyleParams& s) {  // 0.11
  Channel3Flags(s, 2, true, true);
  AmericanRockGrids(s);
}
void Ska(CStyleParams& s) {  // 0.14
  Channel7Flags(s, false, true);
  OffbeatTriads(s, B::Channel7);
  PopBass(s);
  WriteDrumGrid(s, {{35, "x---x---x---x---"}, {44, "--x---x---x---x-"}});
}
void Pops90s(CStyleParams& s) {  // 0.15
  Ch3(s,
      {{7, "--xxxxx---x-xx--"},
       {9, "--xxxxxxxxx-xxx-"},
       {11, "--xxxxxxxxx-xxxx"},
       {14, "-------xxx----xx"},
       {16, "---------------x"}},
      "---x--x-x-------");
  PushedTriads(s, B::Channel7);
  PopBass(s);
  WriteDrumGrid(s,
                {{35, "x-x-x---x-x-x---"}, {38, "------x-------x-"}, {42, "x-x-xxx-x-x-xxxx"}});
}
void GlamRock(CStyleParams& s) {  // 0.22
  Ch7(s, {{7, "x-x-----x-----xx"}, {8, "----x-----x-----"}}, "x--------------x");
}
void JpopDuo(CStyleParams& s) {  // 1.3
  WriteDrumGrid(s,
                {{35, "x-x-x---x-x-xxxx"}, {38, "------x-------x-"}, {42, "x-x-xxx-x-x-xxxx"}});
}
void EveningGirls(CStyleParams& s) {  // 1.4 (channel 7 stays empty: every step a rest)
  EveningGirlGrids(s);
}
void IslandPops(CStyleParams& s) {  // 1.6 (channel 3 stays empty)
  OffbeatTriads(s, B::Channel7);
  WriteDrumGrid(s,
                {{35, "x-------x-x-----"}, {38, "----x-------x---"}, {44, "--x---x---x---x-"}});
}
void Pops70s(CStyleParams& s) {  // 1.9
  OffbeatTriads(s, B::Channel3);
}
void SymphonicRock(CStyleParams& s) {  // 1.11
  Channel3Flags(s, 2, true, true);
  AmericanRockGrids(s);
}
void GuitarLounge(CStyleParams& s) {  // 2.11
  Channel3Flags(s, 0, false, true);
  Ch3(s,
      {{7, "x---xxxx--xx--xx"},
       {9, "----xxxx--xxxxxx"},
       {11, "x---------xx----"},
       {12, "----xxxx------xx"},
       {13, "x---------xx----"},
       {15, "----xxxx------xx"}},
      "-----xxx---x-x-x");
}
void Bolero(CStyleParams& s) {  // 3.8
  Ch3(s, {{7, "x---------------"}, {11, "------x---------"}, {18, "---x------------"}});
}
void BrassBandMarch(CStyleParams& s) { MarchBass(s); }  // 3.17
void BonOdori(CStyleParams& s) { BonOdoriDrums(s); }    // 4.6
void ChinaTown(CStyleParams&) {}                        // 4.8: the bass grid stays empty
void Debayashi(CStyleParams&) {}                        // 4.20: channel 3 stays empty
void TsugaruShamisen(CStyleParams& s) { BonOdoriDrums(s); }  // 4.23
void EthnicGuitar(CStyleParams& s) {  // 5.6
  Channel3Flags(s, 0, true, true);
  SetVoiceCodes(s, B::Channel3, {5, 6, 7, 8, 9, 10, 4, 12, 13, 0, 15, 16, 17, 18});
  Ch3(s,
      {{7, "----x-x-----xxx-"},
       {9, "----x-x-----xxx-"},
       {4, "----x-x-----xxx-"},
       {0, "xx------xx------"}},
      "-x-------x---xx-");
  WriteDrumGrid(s, {{54, "----x-------x---"}});
}
void GermanPolka(CStyleParams& s) {  // 5.8
  OffbeatTriads(s, B::Channel3);
  MarchBass(s);
}
void Reggae(CStyleParams& s) {  // 5.9
  SetDrumNotes(s, {35, 36, 70, 65, 66, 42, 44, 45, 46, 49, 50, 51, 54, 59});
  Ch3(s, {{7, "--x--x--x--x----"}, {9, "--x--x--x--x----"}, {11, "--x--x--x--x----"}});
  Ch7(s, {{11, "---------xxx----"}, {14, "---------xxx----"}});
  Bass(s, {{7, "x-xx-xx-xx-x----"}});
  WriteDrumGrid(s,
                {{35, "x-----x---------"},
                 {70, "xxx-xx-xx-x-----"},
                 {65, "---x-----x-x----"},
                 {66, "------x---------"}});
}
void Mambo(CStyleParams& s) {  // 5.10
  SetDrumNotes(s, {35, 36, 38, 69, 40, 64, 44, 45, 46, 49, 50, 51, 54, 59});
  Ch3(s, {{7, "x-------x-------"}, {11, "---x-x-x---x-x-x"}, {14, "----x-------x---"}});
  WriteDrumGrid(s,
                {{35, "x---x---x---x---"}, {69, "-xxx-xxx-xxx-xxx"}, {64, "x---x---x---x---"}});
}
void Country(CStyleParams& s) {  // 5.12
  Channel7Flags(s, false, true);
  Ch3(s,
      {{7, "x-------x-------"},
       {9, "----x-------x---"},
       {11, "--x---x---x---x-"},
       {14, "-----x-------x--"},
       {16, "---x---x---x---x"}});
  Ch7(s,
      {{7, "x---x---x-------"},
       {8, "------------x---"},
       {9, "-------------x--"},
       {11, "--xx--xx--xx--xx"},
       {14, "--xx--xx--xx--xx"},
       {16, "--xx--xx--xx--xx"}});
  Bass(s, {{7, "xxxx----xxxx--xx"}, {11, "----xxxx----xx--"}}, "-xx--xxx-xx--x-x");
}
void ChaChaCha(CStyleParams& s) {  // 5.13
  Ch3(s,
      {{7, "x---------------"},
       {11, "x-----x---------"},
       {14, "----x-----------"},
       {15, "----x-----------"},
       {16, "----x-----------"}});
  Bass(s, {{11, "------------xxxx"}, {14, "xxxx------------"}, {18, "--------xxxx----"}},
       "-xxx-----xxx-xxx");
}
void BulgarianVoice(CStyleParams&) {}  // 5.14: channel 3 stays empty
void Yodel(CStyleParams& s) {          // 5.15
  SetDrumNotes(s, {35, 36, 38, 39, 40, 42, 44, 45, 46, 49, 50, 56, 54, 59});
  Ch3(s,
      {{7, "x---x-----------"},
       {9, "--x---x-x-x-x---"},
       {11, "--x---x-x---x---"},
       {12, "----------x-----"}});
  Bass(s, {{7, "xxxxx-xxx---x---"}, {12, "--------------xx"}}, "-xxxx--x-------x");
  WriteDrumGrid(s, {{56, "----x--x----x---"}, {54, "x-------x-------"}});
}
void AgainstWarSong(CStyleParams& s) {  // 6.1
  Channel3Flags(s, 0, true, false);
  Ch3(s,
      {{7, "--xx--xx--xx----"},
       {9, "xx--xx--xx------"},
       {11, "xx--xx--xx------"},
       {12, "------------x---"},
       {13, "-------------xx-"},
       {14, "---------------x"},
       {15, "xx--xx--xx------"}},
      "-x-x-x-x-x-x--x-");
}
void MysteryCave(CStyleParams& s) {  // 6.2
  Ch3(s,
      {{7, "x---------------"},
       {8, "--x-------------"},
       {9, "-x--x-----------"},
       {10, "---x------------"},
       {11, "-----x-x--------"}});
}
void ThemeOfMouse(CStyleParams& s) {  // 6.7 (channel 7 stays empty)
  EveningGirlGrids(s);
}
void SilkRoad(CStyleParams& s) { SilkRoadGrid(s); }  // 7.2
void Nostalgic(CStyleParams& s) {                     // 7.3 (channel 7 and drums stay empty)
  Ch3(s, {{7, "x--xx-------xx-x"}, {11, "--------------x-"}});
  Bass(s, {{7, "------x---------"}, {8, "--------x-x---x-"}});
}
void ForestMusic(CStyleParams& s) {  // 7.4
  Ch3(s,
      {{7, "xx--------------"},
       {9, "--xx------------"},
       {11, "----xx----------"},
       {14, "------xx--------"},
       {16, "--------xx------"}},
      "-x-x-x-x-x------");
}
void MorningMusic(CStyleParams& s) {  // 7.5
  SetDrumNotes(s, {81, 36, 38, 39, 40, 42, 44, 45, 46, 49, 50, 51, 54, 59});
  WriteDrumGrid(s, {{81, "----x-------x---"}});
}
void DreamWorld(CStyleParams& s) {  // 7.7
  SilkRoadGrid(s);
  Ch7(s,
      {{7, "x---------------"},
       {9, "-x--x-----------"},
       {11, "--x--x--x-------"},
       {14, "---x--x--x------"},
       {16, "-------x--x-----"},
       {18, "-----------x----"}});
}
void LightPops(CStyleParams& s) {  // 7.16
  Ch7(s, {{11, "--x---x---x---x-"}, {14, "--x---x---x---x-"}, {16, "--x---x---x---x-"}});
  Bass(s, {{11, "--x---x---x---x-"}, {14, "x---x---x---x---"}});
}
void ClubTechno(CStyleParams& s) {  // 8.3
  Ch3(s, {{7, "x-x-x-x-x-x-x-x-"}, {14, "-x-x-x-x-x-x-x-x"}});
  Ch7(s, {{16, "x-xxx-xxx-xxx-xx"}});
}
void JTechnoPop(CStyleParams& s) {  // 8.6
  Ch3(s, {{7, "xx----xxxx--xx--"}, {9, "--xx----------xx"}, {11, "----xx----xx----"}});
  Ch7(s,
      {{7, "x-x-x-x-x---x-x-"},
       {8, "x-----x-------x-"},
       {9, "--x-x---x---x---"},
       {11, "x-x-x-x-x---x-x-"}});
}
void EuroBeat(CStyleParams& s) {  // 8.7
  Ch3(s,
      {{7, "xxxxxxxxxxxx----"},
       {9, "xxxxxxxxxxxx----"},
       {10, "------------x---"},
       {11, "xxxxxxxxxxxx-x--"},
       {12, "--------------x-"},
       {13, "xxxxxxxxxxxx---x"}},
      "-xxxxxxxxxxx----");
  Ch7(s,
      {{7, "--x---x---------"},
       {8, "--------------x-"},
       {11, "-----------x----"},
       {14, "--------x-------"}});
  EuroBass(s);
  EuroDrums(s);
}
void YosakoiSoran(CStyleParams& s) {  // 8.8
  SetDrumNotes(s, {56, 36, 38, 39, 40, 42, 44, 45, 46, 49, 50, 51, 54, 59});
  EuroBass(s);
  WriteDrumGrid(s, {{56, "----------xxx-x-"}});
  EuroDrums(s);
}

struct GridRoutine {
  int genre;
  int slot;
  void (*apply)(CStyleParams&);
};

constexpr GridRoutine kGridRoutines[] = {
    {0, 1, Acoustic},       {0, 8, ElectricPianoPops}, {0, 11, AmericanRock},
    {0, 14, Ska},           {0, 15, Pops90s},          {0, 22, GlamRock},
    {1, 3, JpopDuo},        {1, 4, EveningGirls},      {1, 6, IslandPops},
    {1, 9, Pops70s},        {1, 11, SymphonicRock},    {2, 11, GuitarLounge},
    {3, 8, Bolero},         {3, 17, BrassBandMarch},   {4, 6, BonOdori},
    {4, 8, ChinaTown},      {4, 20, Debayashi},        {4, 23, TsugaruShamisen},
    {5, 6, EthnicGuitar},   {5, 8, GermanPolka},       {5, 9, Reggae},
    {5, 10, Mambo},         {5, 12, Country},          {5, 13, ChaChaCha},
    {5, 14, BulgarianVoice}, {5, 15, Yodel},           {6, 1, AgainstWarSong},
    {6, 2, MysteryCave},    {6, 7, ThemeOfMouse},      {7, 2, SilkRoad},
    {7, 3, Nostalgic},      {7, 4, ForestMusic},       {7, 5, MorningMusic},
    {7, 7, DreamWorld},     {7, 16, LightPops},        {8, 3, ClubTechno},
    {8, 6, JTechnoPop},     {8, 7, EuroBeat},          {8, 8, YosakoiSoran},
};

}  // namespace

void ApplyStyleGrids(CStyleParams& style, int genre, int slot) {
  for (const GridRoutine& routine : kGridRoutines) {
    if (routine.genre == genre && routine.slot == slot) {
      routine.apply(style);
      return;
    }
  }
}

}  // namespace vmp::detail
