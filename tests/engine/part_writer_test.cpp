// The part track writer: velocities, rests, the length limit, ornaments and effects.
#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

CPartList List(std::initializer_list<std::pair<int, int>> notes) {
  CPartList list;
  for (auto [length, value] : notes) list.Append(NoteItem(length, value));
  return list;
}

std::vector<test::NoteAt> Write(test::EngineFixture& f, CPartList list, int part = 1,
                                int longest = kLongestMelodyNote) {
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, part, longest);
  EXPECT_EQ(list.Count(), 0);
  return test::NotesOf(track);
}

TEST(WritePartTrack, PlainNotesRestsAndTheQuieterLastNote) {
  test::EngineFixture f;
  EXPECT_EQ(Write(f, List({{96, 60}, {96, 0}, {48, 11}, {48, 62}, {96, 64}})),
            (std::vector<test::NoteAt>{{0, 60, 64, 93}, {240, 62, 64, 45}, {288, 64, 48, 93}}));
}

TEST(WritePartTrack, ANoteLongerThanAllowedStopsTheWalk) {
  test::EngineFixture f;
  ScopedRecordingSink sink;
  EXPECT_EQ(Write(f, List({{96, 60}, {1537, 62}, {96, 64}})),
            (std::vector<test::NoteAt>{{0, 60, 64, 93}}));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010029 メロディの音の長さのエラーです！"});
}

TEST(WritePartTrack, UnknownPartIsReportedWithoutSetUp) {
  test::EngineFixture f;
  ScopedRecordingSink sink;
  CPartList list = List({{96, 60}, {96, 62}});
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 3, 384);
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"ZOACFF010028 トラック情報のエラーです！"});
  EXPECT_EQ(track.ProgramOf(3), -1);
  EXPECT_EQ(test::NotesOf(track).size(), 2u);
}

TEST(WritePartTrack, PedalItemsWriteSustainAtTheirTime) {
  test::EngineFixture f;
  CPartList list = List({{96, 60}});
  PartItem pedal;
  pedal.kind = ItemKind::Pedal;
  pedal.value = 127;
  pedal.length = 0;
  list.Append(pedal);
  list.Append(NoteItem(96, 62));
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 4, 384);
  int64_t tick = 0, pedalTick = -1;
  for (int i = 0; i < track.EventCount(); ++i) {
    tick += track.Event(i).delta;
    if (track.Event(i).kind == EventKind::ControlChange && track.Event(i).subtype == 64) pedalTick = tick;
  }
  EXPECT_EQ(pedalTick, 96);
  EXPECT_EQ(test::NotesOf(track).back().tick, 96);
}

TEST(Ornaments, EighthNoteTrillOfSelectorTwo) {
  test::EngineFixture f;
  f.engine.Style().partGeneration[1][4] = 2;
  EXPECT_EQ(Write(f, List({{48, 72}, {96, 74}})),
            (std::vector<test::NoteAt>{{0, 71, 64, 9}, {12, 72, 64, 9}, {24, 71, 64, 9},
                                       {36, 72, 64, 9}, {48, 74, 48, 93}}));
}

// Every note of an ornamented list starts inside the time of the list item it decorates
// (the scoop grace of effect 5 and 17 may lead by 4 ticks), whatever the random draws.
TEST(Ornaments, EverySelectorKeepsItsNotesInsideTheirItems) {
  for (int selector : {1, 2, 3, 4, 6, 7, 11, 14, 15, 16, 17, 18, 19, 20}) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
      test::EngineFixture f;
      f.engine.Random().Seed(seed);
      f.engine.Style().partGeneration[1][4] = selector;
      f.engine.Style().partProgram[1] = 56;
      f.engine.Style().subdivision = selector == 3 ? kTripletSubdivision : 0;
      CPartList list;
      PartItem chord;
      chord.kind = ItemKind::Chord;
      chord.length = 768;
      std::memcpy(chord.chordCode, "CMPo", 4);
      list.Append(chord);
      const std::pair<int, int> items[] = {{96, 72}, {48, 65}, {192, 67}, {96, 60}, {64, 62},
                                           {96, 65}, {144, 64}, {48, 62}, {96, 60}};
      int64_t start = 0;
      std::vector<std::pair<int64_t, int64_t>> spans;
      for (auto [len, v] : items) {
        list.Append(NoteItem(len, v));
        spans.emplace_back(start, start + len);
        start += len;
      }
      ScopedRecordingSink sink;
      const auto notes = Write(f, list);
      EXPECT_TRUE(sink->Texts().empty()) << selector;
      EXPECT_FALSE(notes.empty());
      for (const auto& n : notes) {
        EXPECT_GE(n.tick, 0);
        EXPECT_LT(n.tick, start) << selector;
        EXPECT_GE(n.note, 13) << selector;
        EXPECT_LE(n.tick + n.duration, start + 384) << selector;
      }
    }
  }
}

TEST(Ornaments, QuarterNoteTrillOnCInALongChord) {
  test::EngineFixture f;
  f.engine.Style().partGeneration[1][4] = 1;
  f.engine.Style().partActivity[1] = 50;
  CPartList list;
  PartItem chord;
  chord.kind = ItemKind::Chord;
  chord.length = 384;
  std::memcpy(chord.chordCode, "CMPo", 4);
  list.Append(chord);
  list.Append(NoteItem(96, 72));
  list.Append(NoteItem(96, 76));  // E takes no trill
  const auto notes = Write(f, list);
  ASSERT_EQ(notes.size(), 9u);
  const int expected[] = {71, 72, 71, 72, 71, 72, 69, 71};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(notes[size_t(i)].note, expected[i]);
    EXPECT_EQ(notes[size_t(i)].tick, 12 * i);
  }
  EXPECT_EQ(notes[8].tick, 96);
}

TEST(WritePartTrack, UpperUnisonAndMelodyPan) {
  test::EngineFixture f;
  f.engine.Style().partOctave[1] = 1;
  f.engine.Style().partMix[1][kMixPan] = 100;
  f.engine.Style().partMix[1][kMixDoublingDelay] = 12;
  const auto notes = Write(f, List({{96, 60}, {96, 116}}));
  EXPECT_EQ(notes, (std::vector<test::NoteAt>{{0, 60, 64, 93}, {0, 72, 38, 93}, {96, 116, 48, 93}}));
  CPartList list = List({{96, 60}});
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  for (int i = 0; i < track.EventCount(); ++i) {
    if (track.Event(i).kind == EventKind::ControlChange && track.Event(i).subtype == 10) {
      EXPECT_EQ(track.Event(i).value, (100 + 40) & 0x7F);
    }
  }
}

TEST(Expression, RepeatedNoteTremoloCutsLongNotes) {
  test::EngineFixture f;
  f.engine.Style().partGeneration[1][5] = 22;
  const auto notes = Write(f, List({{96, 60}, {96, 62}}));
  // 93 ticks of note 60 in 24-tick steps of 12-tick notes; the last note keeps its room.
  std::vector<int64_t> ticks;
  for (const auto& n : notes) if (n.note == 60) ticks.push_back(n.tick);
  EXPECT_EQ(ticks, (std::vector<int64_t>{0, 24, 48, 72}));
}

TEST(Expression, SynthesiserExpressionAddsModulationAndExpression) {
  test::EngineFixture f;
  f.engine.Style().partGeneration[1][5] = 21;
  CPartList list = List({{192, 60}, {192, 62}});
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  int modulation = 0, expression = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    if (e.kind != EventKind::ControlChange) continue;
    modulation += e.subtype == 1;
    expression += e.subtype == 11;
  }
  EXPECT_GE(modulation, 3);  // 0 before each note, 127 after 96 ticks of a long one
  EXPECT_GT(expression, 0);  // steps of four on the long notes
  EXPECT_EQ(expression % 4, 0);
  EXPECT_EQ(test::NotesOf(track).size(), 2u);
}

TEST(Expression, SynthesiserExpressionMakesTheLineLegatoAndGlidesToTheNextNote) {
  test::EngineFixture f;
  f.engine.Style().partGeneration[1][5] = 21;
  CPartList list = List({{192, 60}, {192, 62}, {192, 60}});
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  // Each note lasts until the next one (the last one until the end of the track).
  std::vector<int> durations;
  for (const auto& n : test::NotesOf(track)) durations.push_back(n.duration);
  EXPECT_EQ(durations, (std::vector<int>{192, 192, 192}));
  // The second note glides down a whole tone in 8 steps of 3 ticks over its last 24 ticks
  // (682 bend units a semitone); the track ends on the centre.
  std::vector<std::pair<int64_t, int>> bends;
  int64_t tick = 0;
  int lastBend = -1;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += e.delta;
    if (e.kind != EventKind::PitchBend) continue;
    lastBend = i;
    if (tick > 192 && tick < 384) bends.push_back({tick, e.PitchBend()});
  }
  std::vector<std::pair<int64_t, int>> glide;
  for (int k = 0; k < 8; ++k) glide.push_back({360 + 3 * k, 8192 - 170 * k});
  EXPECT_EQ(bends, glide);
  ASSERT_EQ(lastBend, track.EventCount() - 2);
  EXPECT_EQ(track.Event(lastBend).PitchBend(), 8192);
  EXPECT_TRUE(track.Event(track.EventCount() - 1).IsEndOfTrack());
}

TEST(MelodyEffects, AskOnceAndCancelTurnsThemOff) {
  test::EngineFixture f;
  f.engine.Style().partGeneration[1][5] = 9;
  f.engine.Style().partProgram[1] = 56;
  ScopedRecordingSink sink;
  sink->SetAnswer(MessageAnswer::Cancel);
  Write(f, List({{192, 60}}));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{kMelodyEffectQuestion});
  EXPECT_EQ(f.engine.Style().partGeneration[1][5], 0);
  f.engine.Style().partGeneration[1][5] = 12;
  CPartList list = List({{192, 60}});
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  EXPECT_EQ(sink->Texts().size(), 1u);  // never asked again
  EXPECT_FALSE(track.RemovePitchBends() == false);
}

}  // namespace
}  // namespace vmp
