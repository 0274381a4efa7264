// The scoop ornaments the pattern parts (and the bass) start notes with.
#include "engine/detail/ornaments.h"
#include "tests/engine_patterns/pattern_fixture.h"

namespace vmp::test {
namespace {

struct Ornaments : PatternFixture {
  // Events after the set-up as (tick, kind, note or bend MSB, velocity or bend LSB, duration).
  struct Out {
    int64_t tick;
    bool bend;
    int a;
    int b;
    int duration;
    bool operator==(const Out&) const = default;
  };
  std::vector<Out> Write(int program, int function, int lead, int* returned) {
    track = std::make_unique<CMidiTrack>(TrackForm::Note, kTrackBytes);
    track->AddBankMsbProgram(3, 0, program);
    const int first = track->EventCount();
    detail::CPartCursor cursor(engine, *track, 3);
    *returned = detail::WriteOrnament(cursor, function, 96, 64, 70, 90, lead);
    std::vector<Out> out;
    int64_t tick = 0;
    for (int i = 0; i < track->EventCount(); ++i) {
      const CMidiEvent& e = track->Event(i);
      tick += e.delta;
      if (i < first) continue;
      if (e.kind == EventKind::PitchBend) out.push_back({tick, true, e.value, e.data1, 0});
      if (e.kind == EventKind::NoteWithDuration)
        out.push_back({tick, false, e.data1, e.velocity, e.duration});
    }
    return out;
  }
};

TEST_F(Ornaments, NonPianoProgramsScoopWithPitchBends) {
  int used = 0;
  EXPECT_EQ(
      Write(40, 1, 6, &used),
      (std::vector<Out>{{96, false, 64, 70, 90}, {96, true, 58, 68, 0}, {102, true, 64, 0, 0}}));
  EXPECT_EQ(used, 6);
  EXPECT_EQ(Write(40, 2, 6, &used), (std::vector<Out>{{96, false, 64, 70, 90},
                                                      {96, true, 60, 68, 0},
                                                      {102, true, 62, 0, 0},
                                                      {108, true, 63, 0, 0},
                                                      {114, true, 64, 0, 0},
                                                      {120, true, 65, 0, 0},
                                                      {126, true, 64, 0, 0}}));
  EXPECT_EQ(used, 30);
  EXPECT_EQ(
      Write(40, 3, 6, &used),
      (std::vector<Out>{{96, false, 64, 70, 90}, {96, true, 68, 0, 0}, {102, true, 64, 0, 0}}));
  EXPECT_EQ(used, 6);
}

TEST_F(Ornaments, PianoProgramsTakeAGraceNoteForALongLeadAndPlayPlainlyOtherwise) {
  int used = 0;
  EXPECT_EQ(Write(0, 1, 8, &used),
            (std::vector<Out>{{96, false, 63, 70, 4}, {100, false, 64, 70, 86}}));
  EXPECT_EQ(used, 4);
  EXPECT_EQ(Write(0, 2, 7, &used), (std::vector<Out>{{96, false, 64, 70, 90}}));
  EXPECT_EQ(used, 0);
  // Program 99 counts as a piano; a lead of 0 never bends.
  EXPECT_EQ(Write(99, 1, 12, &used).size(), 2u);
  EXPECT_EQ(Write(40, 1, 0, &used), (std::vector<Out>{{96, false, 64, 70, 90}}));
}

}  // namespace
}  // namespace vmp::test
