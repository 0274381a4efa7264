// The part track writer: velocities, rests, the length limit, ornaments and effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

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

// A written note, pitch bend or expression controller: notes as (tick, note, velocity,
// duration), bends as (tick, -1, MSB, LSB), CC11 as (tick, -2, 11, value).
struct Ev {
  int64_t tick;
  int note, a, b;
  auto operator<=>(const Ev&) const = default;
};
using Figure = std::vector<Ev>;

std::vector<Ev> Written(const CMidiTrack& track) {
  std::vector<Ev> out;
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += e.delta;
    if (e.kind == EventKind::NoteWithDuration) out.push_back({tick, e.data1, e.velocity, e.duration});
    if (e.kind == EventKind::PitchBend) out.push_back({tick, -1, e.value, e.data1});
    if (e.kind == EventKind::ControlChange && e.subtype == 11) out.push_back({tick, -2, 11, e.value});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Writes the melody list (a 768-tick C major chord item, then the notes) with the given
// ornament selector and returns what was written from `from` to `to`, relative to `from`.
Figure Ornamented(test::EngineFixture& f, int selector,
                  const std::vector<std::pair<int, int>>& items, int64_t from, int64_t to) {
  f.engine.Style().partGeneration[1][4] = selector;
  CPartList list;
  PartItem chord;
  chord.kind = ItemKind::Chord;
  chord.length = 768;
  std::memcpy(chord.chordCode, "CMPo", 4);
  list.Append(chord);
  for (auto [length, value] : items) list.Append(NoteItem(length, value));
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  Figure figure;
  for (const Ev& e : Written(track)) {
    if (e.tick >= from && e.tick < to) figure.push_back({e.tick - from, e.note, e.a, e.b});
  }
  return figure;
}

// Every figure an ornament gives over many random draws is one it designs, and each
// designed figure turns up: (offset, note, velocity, duration) from the decorated note's
// start, velocity 64.
TEST(Ornaments, EachSelectorWritesExactlyItsDesignedFigures) {
  const struct {
    const char* name;
    int selector;
    bool triplet;
    int program;
    std::vector<std::pair<int, int>> items;  // (length, note); the last is not examined
    int64_t from, to;                        // the examined span
    std::set<Figure> figures;
  } cases[] = {
      {"3: a turn on long notes in triplet feel", 3, true, 0, {{192, 72}, {96, 74}}, 0, 192,
       {{{0, 72, 64, 189}},
        {{0, 72, 48, 30}, {32, 71, 48, 14}, {48, 72, 48, 14}, {64, 71, 48, 14}, {80, 72, 64, 109}}}},
      {"3: no turn in straight feel", 3, false, 0, {{192, 72}, {96, 74}}, 0, 192, {{{0, 72, 64, 189}}}},
      {"3: no turn below 192 ticks", 3, true, 0, {{96, 72}, {96, 74}}, 0, 96, {{{0, 72, 64, 93}}}},
      {"4: trill, third figure, grace figure or plain", 4, false, 0, {{96, 72}, {96, 74}}, 0, 96,
       {{{0, 72, 64, 93}},
        {{0, 72, 64, 13}, {16, 71, 64, 13}, {32, 72, 64, 13}, {48, 71, 64, 13}, {64, 72, 64, 13},
         {80, 71, 64, 13}},
        {{0, 72, 64, 31}, {32, 71, 64, 31}, {64, 72, 64, 29}},
        {{0, 73, 64, 7}, {8, 71, 64, 7}, {16, 72, 64, 77}}}},
      {"4: nothing on notes of 47 ticks", 4, false, 0, {{47, 72}, {96, 74}}, 0, 47, {{{0, 72, 64, 44}}}},
      {"6: repeated notes at a chord position mod 80 above 40", 6, false, 0, {{48, 72}, {96, 74}}, 0, 48,
       {{{0, 72, 64, 45}},
        {{0, 67, 39, 10}, {12, 72, 49, 10}, {24, 67, 39, 10}, {36, 72, 59, 10}},
        {{0, 67, 39, 6}, {8, 72, 49, 6}, {16, 67, 39, 6}, {24, 72, 59, 6}, {32, 67, 39, 6},
         {40, 72, 49, 6}},
        {{0, 67, 39, 4}, {6, 72, 49, 4}, {12, 67, 39, 4}, {18, 72, 59, 4}, {24, 67, 39, 4},
         {30, 72, 49, 4}, {36, 67, 39, 4}, {42, 72, 59, 4}}}},
      {"6: a grace from below at a position mod 40 above 20", 6, false, 0,
       {{48, 60}, {64, 72}, {96, 74}}, 48, 112,
       {{{0, 72, 64, 61}}, {{0, 71, 39, 20}, {23, 72, 64, 38}}}},
      {"11: graces, a descent and a run on a quarter", 11, false, 0, {{96, 76}, {96, 74}}, 0, 96,
       {{{0, 76, 64, 93}},
        {{0, 75, 64, 5}, {7, 76, 64, 86}},
        {{0, 74, 64, 5}, {7, 76, 64, 86}},
        {{0, 79, 64, 8}, {10, 77, 64, 8}, {20, 76, 64, 73}},
        {{0, 71, 64, 22}, {24, 72, 64, 22}, {48, 74, 64, 22}, {72, 76, 64, 21}}}},
      {"11: nothing on other lengths", 11, false, 0, {{144, 76}, {96, 74}}, 0, 144, {{{0, 76, 64, 141}}}},
      {"14: four sixteenths with a fourth up", 14, false, 0, {{96, 72}, {96, 74}}, 0, 96,
       {{{0, 72, 64, 93}},
        {{0, 72, 64, 21}, {24, 72, 64, 21}, {48, 77, 64, 21}, {72, 72, 64, 21}},
        {{24, 72, 64, 21}, {48, 77, 64, 21}, {72, 72, 64, 21}}}},
      {"15: a grace, a chromatic run or plain", 15, false, 0, {{96, 72}, {96, 74}}, 0, 96,
       {{{0, 72, 64, 94}},
        {{0, 71, 64, 3}, {3, 72, 64, 48}},
        {{0, 69, 64, 2}, {3, 70, 64, 2}, {6, 71, 64, 2}, {9, 72, 64, 85}}}},
      {"16: a scoop, a grace from above or a repeat", 16, false, 56, {{96, 72}, {96, 74}}, 0, 96,
       {{{0, -1, 58, 68}, {0, 72, 64, 93}, {15, -1, 64, 0}},
        {{0, -1, 58, 68}, {0, 72, 64, 93}, {13, -1, 64, 0}},
        {{0, -1, 58, 68}, {0, 72, 64, 93}, {11, -1, 64, 0}},
        {{0, 73, 64, 3}, {3, 72, 64, 90}},
        {{0, 72, 64, 3}, {3, 72, 64, 90}}}},
      {"16: no scoop on a piano", 16, false, 0, {{96, 72}, {96, 74}}, 0, 96,
       {{{0, 72, 64, 93}}, {{0, 73, 64, 3}, {3, 72, 64, 90}}, {{0, 72, 64, 3}, {3, 72, 64, 90}}}},
      {"19: the scale tone at or below note - 5, then the note from tick 48", 19, false, 0,
       {{192, 72}, {96, 74}}, 0, 192, {{{0, 67, 64, 45}, {48, 72, 64, 141}}}},
      {"19: E falls from B", 19, false, 0, {{144, 76}, {96, 74}}, 0, 144,
       {{{0, 71, 64, 45}, {48, 76, 64, 93}}}},
      {"19: nothing below 144 ticks", 19, false, 0, {{96, 72}, {96, 74}}, 0, 96, {{{0, 72, 64, 93}}}},
      {"20: a passing tone of 48 or 24 ticks before a note two semitones on", 20, false, 0,
       {{96, 72}, {96, 74}, {96, 60}, {96, 62}}, 0, 192,
       {{{0, 72, 64, 93}, {96, 74, 64, 93}},
        {{0, 72, 64, 48}, {48, 73, 64, 45}, {96, 74, 64, 93}},
        {{0, 72, 64, 72}, {72, 73, 64, 21}, {96, 74, 64, 93}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineFixture f;
    f.engine.Style().partProgram[1] = c.program;
    f.engine.Style().subdivision = c.triplet ? kTripletSubdivision : 0;
    std::set<Figure> seen;
    ScopedRecordingSink sink;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
      f.engine.Random().Seed(seed);
      Figure figure = Ornamented(f, c.selector, c.items, c.from, c.to);
      // Selector 19 is also the first expression selector: its velocities are humanised.
      if (c.selector == 19) {
        for (Ev& e : figure) {
          EXPECT_TRUE(e.a >= 55 && e.a <= 74) << e.a;
          e.a = 64;
        }
      }
      seen.insert(figure);
    }
    EXPECT_EQ(seen, c.figures);
    EXPECT_TRUE(sink->Texts().empty());
  }
}

// Slips: a note moves a semitone (chance 1/40), rises a fourth (1/45) or becomes a rest
// (1/30); nothing else changes.
TEST(Ornaments, SlipsAreRareAndSmall) {
  test::EngineFixture f;
  std::vector<std::pair<int, int>> items(3000, {96, 72});
  items.push_back({96, 60});
  const Figure written = Ornamented(f, 7, items, 0, 96 * 3000);
  std::map<int, int> pitches;  // pitch -> notes
  for (const Ev& e : written) {
    EXPECT_EQ(e.tick % 96, 0);
    EXPECT_EQ(e.a, 64);
    EXPECT_EQ(e.b, 93);
    ++pitches[e.note];
  }
  const int rests = 3000 - static_cast<int>(written.size());
  EXPECT_TRUE(rests > 50 && rests < 150) << rests;  // 100 expected
  const int semitone = pitches[71] + pitches[73];
  EXPECT_TRUE(semitone > 35 && semitone < 120) << semitone;  // 73 expected
  const int fourth = pitches[77] + pitches[76] + pitches[78];
  EXPECT_TRUE(fourth > 30 && fourth < 110) << fourth;  // 65 expected
  for (auto [pitch, count] : pitches) {
    EXPECT_TRUE(pitch == 72 || pitch == 71 || pitch == 73 || pitch == 76 || pitch == 77 || pitch == 78)
        << pitch;
  }
}

// The expression effects over many notes, as the second expression selector of the melody:
// velocities, and the pitch bends each note gets.
struct EffectRun {
  std::vector<Ev> notes;
  std::vector<std::vector<Ev>> bends;  // per note, bends and CC11 from its start to the next note
};

EffectRun RunEffect(int selector, int program, const std::vector<int>& lengths, int count,
                    uint32_t seed = 5) {
  test::EngineFixture f;
  f.engine.Random().Seed(seed);
  f.engine.Style().partProgram[1] = program;
  f.engine.Style().partGeneration[1][5] = selector;
  CPartList list;
  for (int i = 0; i < count; ++i) {
    list.Append(NoteItem(lengths[size_t(i) % lengths.size()], i % 2 ? 74 : 72));
  }
  list.Append(NoteItem(96, 60));  // the last note (velocity 48) is not examined
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  EffectRun run;
  const std::vector<Ev> all = Written(track);
  int64_t at = 0;
  for (int i = 0; i < count; ++i) {
    const int length = lengths[size_t(i) % lengths.size()];
    std::vector<Ev> bends;
    const Ev* note = nullptr;
    for (const Ev& e : all) {
      if (e.tick < at || e.tick >= at + length) continue;
      if (e.note < 0) {
        bends.push_back({e.tick - at, e.note, e.a, e.b});
      } else if (e.tick == at && (e.note == 72 || e.note == 74)) {
        note = &e;
      }
    }
    EXPECT_NE(note, nullptr) << "note " << i;
    if (note) run.notes.push_back(*note);
    run.bends.push_back(bends);
    at += length;
  }
  return run;
}

bool IsScoop(const std::vector<Ev>& bends, const std::set<int>& leads) {
  return bends.size() == 2 && bends[0].tick == 0 && bends[0].a == 58 && bends[0].b == 68 &&
         leads.count(static_cast<int>(bends[1].tick)) && bends[1].a == 64 && bends[1].b == 0;
}

TEST(Expression, HumanisingAndScoopsOfEffectsFiveTenSeventeenAndEighteen) {
  const std::set<int> leads93 = {93 / 7, 93 / 8, 93 / 9, 93 / 10};
  const struct {
    const char* name;
    int selector;
    std::vector<int> lengths;
    int velocityLow, velocityHigh;  // of every note
    std::set<int> leads;            // of a scoop
    double scoopedLow, scoopedHigh;  // share of scooped notes
    int duration;                    // every note's duration (0: as written)
  } cases[] = {
      {"5: velocity -9..+10, a scoop on a quarter by chance 1/7 + 1/8", 5, {96}, 55, 74, leads93, 0.17, 0.34, 0},
      {"5: on short notes only the 1/8", 5, {48}, 55, 74, {45 / 7, 45 / 8, 45 / 9, 45 / 10}, 0.07, 0.19, 0},
      {"10: a scoop by chance 1/3 on notes above 83 ticks", 10, {96}, 64, 64, leads93, 0.25, 0.42, 0},
      {"10: nothing on notes of 83 ticks or less", 10, {48}, 64, 64, {}, 0.0, 0.0, 0},
      {"17: a scoop of a tenth by chance 1/2", 17, {96}, 64, 64, {9}, 0.41, 0.59, 0},
      {"18: every note halved with a scoop of half of that", 18, {96}, 64, 64, {23}, 1.0, 1.0, 46},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EffectRun run = RunEffect(c.selector, 56, c.lengths, 400);
    int low = 127, high = 0, scooped = 0;
    for (size_t i = 0; i < run.notes.size(); ++i) {
      low = std::min(low, run.notes[i].a);
      high = std::max(high, run.notes[i].a);
      if (c.duration) {
        EXPECT_EQ(run.notes[i].b, c.duration);
      }
      if (run.bends[i].empty()) continue;
      EXPECT_TRUE(IsScoop(run.bends[i], c.leads)) << "note " << i;
      ++scooped;
    }
    EXPECT_EQ(low, c.velocityLow);
    EXPECT_EQ(high, c.velocityHigh);
    EXPECT_GE(scooped, c.scoopedLow * 400);
    EXPECT_LE(scooped, c.scoopedHigh * 400);
  }
  // On a piano a scoop is a 3-tick grace a semitone below, 4 ticks before the note.
  test::EngineFixture f;
  f.engine.Style().partProgram[1] = 0;
  f.engine.Style().partGeneration[1][5] = 18;
  CPartList list;
  list.Append(NoteItem(96, 72));
  list.Append(NoteItem(96, 74));
  list.Append(NoteItem(96, 60));
  CMidiTrack track(TrackForm::Note, kTrackBytes);
  f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
  EXPECT_EQ(Written(track), (std::vector<Ev>{{0, 72, 64, 46},
                                             {92, 73, 64, 3},
                                             {96, 74, 64, 46},
                                             {188, 59, 48, 3},
                                             {192, 60, 48, 46}}));
}

// Effect 10 on notes of 180 ticks or more: by chance 1/3, a swell of the expression
// controller through the note (half the time) or a scoop.
TEST(Expression, EffectTenSwellsOrScoopsLongNotes) {
  const EffectRun run = RunEffect(10, 56, {192}, 600);
  const std::vector<Ev> swell = {{0, -2, 11, 80}, {47, -2, 11, 95}, {94, -2, 11, 111}, {141, -2, 11, 127}};
  int swells = 0, scoops = 0;
  for (const std::vector<Ev>& shaped : run.bends) {
    if (shaped.empty()) continue;
    if (shaped == swell) {
      ++swells;
    } else {
      EXPECT_TRUE(IsScoop(shaped, {189 / 7, 189 / 8, 189 / 9, 189 / 10}));
      ++scoops;
    }
  }
  EXPECT_TRUE(swells > 60 && swells < 145) << swells;  // 100 expected
  EXPECT_TRUE(scoops > 60 && scoops < 145) << scoops;
}

// Effect 13: velocity +-10 and, on notes above 23 ticks of a non-piano part, +10 and a bend
// of c ticks into the note to m (LSB 68) back to the centre b ticks later.
TEST(Expression, EffectThirteenBendsEveryNoteAsDesigned) {
  const EffectRun run = RunEffect(13, 56, {20, 48, 96, 192}, 800);
  std::map<int, std::set<int>> depths;  // note length -> bend MSBs (-1: the centre)
  for (size_t i = 0; i < run.notes.size(); ++i) {
    const int length = std::vector<int>{20, 48, 96, 192}[i % 4];
    const Ev& note = run.notes[i];
    const std::vector<Ev>& bends = run.bends[i];
    if (length == 20) {
      EXPECT_TRUE(note.a >= 54 && note.a <= 74) << note.a;
      EXPECT_TRUE(bends.empty());
      continue;
    }
    EXPECT_TRUE(note.a >= 64 && note.a <= 84) << note.a;
    ASSERT_EQ(bends.size(), 2u) << "note " << i;
    const int64_t c = bends[0].tick, b = bends[1].tick - bends[0].tick;
    if (length < 97 + 3) {
      EXPECT_EQ(c, 8);
      EXPECT_EQ(b, 8);
    } else {
      EXPECT_TRUE(c >= 8 && c <= 16 && b >= 8 && b <= 16) << c << " " << b;
    }
    EXPECT_EQ(bends[1].a, 64);
    EXPECT_EQ(bends[1].b, 0);
    if (bends[0].b == 0) {
      EXPECT_EQ(bends[0].a, 64);
      depths[length].insert(-1);
    } else {
      EXPECT_EQ(bends[0].b, 68);
      depths[length].insert(bends[0].a);
    }
  }
  const std::set<int> middle = {56, 57, 58, 59, 60, 61, 62, 63, 64};
  for (int length : {48, 96, 192}) {
    std::set<int> expected = middle;
    expected.insert({48, 80});
    if (length <= 96) expected.insert(-1);  // the centre only on notes up to 96 ticks
    EXPECT_EQ(depths[length], expected) << length;
  }
  // A piano part keeps its notes unbent and without the +10.
  const EffectRun piano = RunEffect(13, 0, {96}, 100);
  for (size_t i = 0; i < piano.notes.size(); ++i) {
    EXPECT_TRUE(piano.bends[i].empty());
    EXPECT_LE(piano.notes[i].a, 74);
  }
}

// Effect 19 bends every note of 96 ticks or more (a dip, the centre, a small fall, the
// centre at its end); effect 20 slides a non-piano part's notes of a beat or more inside
// its range up from the custom-scale degree below, and leaves the notes as they are.
TEST(Expression, BendFigureAndCustomScaleEffects) {
  const EffectRun run = RunEffect(19, 56, {192, 48}, 200);
  for (size_t i = 0; i < run.notes.size(); ++i) {
    EXPECT_TRUE(run.notes[i].a >= 55 && run.notes[i].a <= 74);
    if (i % 2 == 1) {
      EXPECT_TRUE(run.bends[i].empty());
      continue;
    }
    EXPECT_EQ(run.bends[i],
              (std::vector<Ev>{{0, -1, 56, 0}, {23, -1, 64, 0}, {141, -1, 60, 0}, {189, -1, 64, 0}}));
  }

  const struct {
    int length, note;
    std::vector<Ev> bends;  // from the note's start
  } notes[] = {
      {96, 72, {{0, -1, 58, 86}, {11, -1, 61, 43}, {23, -1, 64, 0}}},  // from B, a semitone
      {96, 74, {{0, -1, 53, 43}, {11, -1, 58, 86}, {23, -1, 64, 0}}},  // from C, a whole tone
      {192, 65, {{0, -1, 58, 86}, {23, -1, 61, 43}, {47, -1, 64, 0}}},
      {96, 90, {}},  // above the part's range
      {48, 67, {}},  // shorter than a beat
      {96, 59, {}},  // below the part's range
  };
  for (const int program : {56, 0}) {
    SCOPED_TRACE(program);
    test::EngineFixture f;
    CStyleParams& s = f.engine.Style();
    s.partProgram[1] = program;
    s.partGeneration[1][5] = 20;
    s.partGeneration[1][7] = 84;
    s.partGeneration[1][8] = 60;
    std::strcpy(s.customScale, "xxxx909099090909");  // C D E F G A B
    CPartList list;
    for (const auto& n : notes) list.Append(NoteItem(n.length, n.note));
    CMidiTrack track(TrackForm::Note, kTrackBytes);
    f.engine.WritePartTrack(list, track, 1, kLongestMelodyNote);
    const std::vector<Ev> written = Written(track);
    int64_t at = 0;
    for (const auto& n : notes) {
      std::vector<Ev> bends;
      bool noteKept = false;
      for (const Ev& e : written) {
        if (e.tick < at || e.tick >= at + n.length) continue;
        if (e.note < 0) bends.push_back({e.tick - at, -1, e.a, e.b});
        if (e.note == n.note && e.tick == at) noteKept = true;
      }
      EXPECT_TRUE(noteKept) << n.note;  // the melody keeps its notes
      EXPECT_EQ(bends, program == 0 ? std::vector<Ev>{} : n.bends) << n.note;
      at += n.length;
    }
  }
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
