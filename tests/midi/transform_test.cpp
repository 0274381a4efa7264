/*
 * Tests for the track transforms in midi/track_transforms.h. Each test builds a small track,
 * applies one transform and compares the result with an expected list, rendered one text line per
 * event by Describe. Some tests check event times through TimeOf instead. A ScopedRecordingSink
 * catches the messages a transform reports, so the tests can also check the exact error or warning
 * text, or that none was sent. Tracks are built either with NoteTrack, in note form with
 * durations, or event by event in raw form with separate note on and note off.
 */
#include "midi/track_transforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/message_sink.h"
#include "tests/midi/track_fixtures.h"

namespace vmp {
namespace {

using test::Describe;
using test::Texts;

// Expected message text, compared word for word with what the sink records after the M1TK code
// prefix.
const std::string kM1tkGeneral = "Midiのフォーマット1のトラックデータでエラーが発生しました。";
// Expected full text when a transform would grow a track past its table.
const std::string kTooMuch = "MDTK0D000006 データの量が多すぎます。";

// A note-form track built from (delta, channel, note, velocity, duration) and an End of
// Track after `tail` ticks.
struct Note {
  // The fields are in table order; NoteTrack passes them to AddNote as channel first, then delta.
  int delta, channel, note, velocity, duration;
};
std::unique_ptr<CMidiTrack> NoteTrack(std::initializer_list<Note> notes, int tail = 0) {
  auto t = std::make_unique<CMidiTrack>(TrackForm::Note);
  for (const Note& n : notes) t->AddNote(n.channel, n.delta, n.note, n.velocity, n.duration);
  t->AddEndOfTrack(tail);
  return t;
}

// Pitch-bend event. Kind and channel are set directly, and SetPitchBend stores the value; 8192 is
// the centre.
CMidiEvent BendEvent(int delta, int channel, int value) {
  CMidiEvent e(delta);
  e.kind = EventKind::PitchBend;
  e.channel = static_cast<uint8_t>(channel);
  e.SetPitchBend(value);
  return e;
}

// Control change on the given channel and controller, with delta as its distance from the previous
// event.
CMidiEvent ControlEvent(int delta, int channel, int controller, int value) {
  CMidiEvent e(delta);
  e.SetControlChange(channel, controller, value);
  return e;
}

// Inserts before the End of Track (the last event).
void AddBeforeEnd(CMidiTrack& t, CMidiEvent e) { t.Insert(t.EventCount() - 1, kInsertBefore, std::move(e)); }

// Whole multiples take a shortcut without a running carry; every pair of divisions must
// give what the rounding rule gives: each delta scaled with the carry of the rounding
// before it, each duration scaled and truncated.
TEST(ChangeResolution, EveryDivisionPairFollowsTheRoundingRule) {
  // Fixed seed, so a failing pair and round can be reproduced.
  std::mt19937 rng(1214);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Whole multiples up and down, non-multiples, a prime division of 97, and the small pair 7 to 3.
  const std::pair<int, int> kPairs[] = {{96, 480}, {48, 480}, {120, 480}, {96, 96 * 7},
                                        {480, 96}, {96, 120}, {480, 97}, {7, 3}};
  for (const auto& [from, to] : kPairs) {
    for (int round = 0; round < 20; ++round) {
      CMidiTrack track(TrackForm::Note);
      for (int i = 0; i < 60; ++i) {
        // About one delta in ten is negative (-1 to -50), most are 0 to 100, and some reach 2^27.
        const int delta = pick(0, 9) == 0 ? -pick(1, 50) : pick(0, 3) ? pick(0, 100) : pick(0, 1 << 27);
        // One event in five is a control change, which has no duration for the rule to scale.
        if (pick(0, 4) == 0) {
          CMidiEvent control(delta);
          control.SetControlChange(0, 7, 100);
          track.Append(std::move(control));
        } else {
          // Durations reach 2^28 at times, so 48 to 480 scales some past INT32_MAX; the
          // expectation clamps those.
          track.AddNote(0, 0, 60, 100, pick(0, 3) ? pick(1, 1000) : pick(1, 1 << 28));
          // AddNote is given delta 0, and the delta is overwritten afterwards so that negative
          // values get in.
          track.Event(track.EventCount() - 1).delta = delta;
        }
      }
      track.AddEndOfTrack(pick(0, 500));
      std::vector<int64_t> deltas, durations;
      int64_t carry = 0;
      // Reference model, using C++ division that truncates toward zero, with carry as the source
      // ticks left over. For 480 to 96 with deltas of 1: the first gives 96*1/480=0 with carry 1,
      // and so on up to the fifth, 96*5/480=1, which leaves carry 0.
      for (int i = 0; i < track.EventCount(); ++i) {
        const CMidiEvent& e = track.Event(i);
        const int64_t scaled = int64_t{to} * (carry + e.delta) / from;
        carry = carry + e.delta - int64_t{from} * scaled / to;
        deltas.push_back(std::clamp<int64_t>(scaled, INT32_MIN, INT32_MAX));
        // Durations are scaled with no carry. A note that truncates to 0 keeps 1 tick; other
        // events keep their duration unchanged.
        const int64_t duration = int64_t{to} * e.duration / from;
        durations.push_back(e.kind != EventKind::NoteWithDuration ? e.duration
                            : duration == 0 ? 1 : std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX));
      }
      // Mode 0 keeps vanishing notes, so the event count must not change.
      ChangeResolution(track, from, to, 0);
      ASSERT_EQ(track.EventCount(), static_cast<int>(deltas.size()));
      for (int i = 0; i < track.EventCount(); ++i) {
        EXPECT_EQ(track.Event(i).delta, deltas[size_t(i)]) << from << "->" << to << " #" << i;
        EXPECT_EQ(track.Event(i).duration, durations[size_t(i)]) << from << "->" << to << " #" << i;
      }
    }
  }
}

TEST(ChangeResolution, RoundsTimesOnceAndTreatsVanishingNotesByMode) {
  ScopedRecordingSink sink;
  // Notes 1 tick long: mode 1 drops them, mode 0 keeps them 1 tick long.
  auto droppedOwner = NoteTrack({{0, 0, 60, 100, 1}, {480, 0, 62, 100, 480}}, 480);
  CMidiTrack& dropped = *droppedOwner;
  // 480 to 96: the 1-tick note scales to 0 and mode 1 removes it. The second note's 480 becomes
  // 96, and so does the tail.
  EXPECT_TRUE(ChangeResolution(dropped, 480, 96, 1));
  EXPECT_EQ(Describe(dropped), (Texts{"d96 note 0/62/100 len 96", "d96 meta 2F FF 2F 00"}));
  auto keptOwner = NoteTrack({{0, 0, 60, 100, 1}}, 480);
  CMidiTrack& kept = *keptOwner;
  // Here, and in the mode-1 case above, the call returns true because a note's length scaled to
  // zero. The five-step track below has no such note and gives false.
  EXPECT_TRUE(ChangeResolution(kept, 480, 96, 0));
  EXPECT_EQ(Describe(kept), (Texts{"d0 note 0/60/100 len 1", "d96 meta 2F FF 2F 00"}));

  // Five events 1 tick apart: the carry puts the fifth at 1 tick, not at 0.
  auto stepsOwner = NoteTrack({{1, 0, 60, 100, 480}, {1, 0, 61, 100, 480}, {1, 0, 62, 100, 480},
                                {1, 0, 63, 100, 480}, {1, 0, 64, 100, 480}});
  CMidiTrack& steps = *stepsOwner;
  EXPECT_FALSE(ChangeResolution(steps, 480, 96, 0));
  int64_t times[5];
  // Traced as in the model above: 96*k/480 is 0 for k up to 4 and 1 for k=5, so only the fifth
  // time moves.
  for (int i = 0; i < 5; ++i) times[i] = steps.TimeOf(i);
  EXPECT_EQ(std::vector<int64_t>(times, times + 5), (std::vector<int64_t>{0, 0, 0, 0, 1}));

  // Up again and the same division: times scale exactly; nothing happens for equal ones.
  auto upOwner = NoteTrack({{96, 0, 60, 100, 48}}, 48);
  CMidiTrack& up = *upOwner;
  // 96 to 480 is an exact factor of 5: delta 96 becomes 480, length 48 becomes 240, tail 48
  // becomes 240. The second call, with equal divisions, changes nothing.
  ChangeResolution(up, 96, 480, 0);
  ChangeResolution(up, 480, 480, 0);
  EXPECT_EQ(Describe(up), (Texts{"d480 note 0/60/100 len 240", "d240 meta 2F FF 2F 00"}));
  EXPECT_TRUE(sink->Texts().empty());

  // A zero division would divide by zero: reported, nothing changed.
  ChangeResolution(up, 0, 96, 0);
  // From the zero source division; the delta still being 480 shows the track was left alone.
  EXPECT_EQ(sink->Texts(), Texts{"MDTK0D000001 Midiのトラックデータで内部エラーが発生しました。"});
  EXPECT_EQ(up.Event(0).delta, 480);
}

TEST(TransposeNotes, FoldsByOctavesIntoRangeAndMovesNoteOffsWithTheirNotes) {
  struct Case {
    int pitch, semitones, expected;
  };
  // Out-of-range results fold by whole octaves. 125+14=139 becomes 127, 120+14=134 becomes 122,
  // 5-14=-9 becomes 3, and 0-1 becomes 11.
  for (const Case& c : {Case{100, 14, 114}, Case{125, 14, 127}, Case{120, 14, 122},
                        Case{5, -14, 3}, Case{0, -1, 11}}) {
    auto tOwner = NoteTrack({{0, 0, c.pitch, 100, 10}});
    CMidiTrack& t = *tOwner;
    // -1 transposes every channel here.
    TransposeNotes(t, -1, c.semitones);
    EXPECT_EQ(t.Event(0).data1, c.expected) << c.pitch << " + " << c.semitones;
  }
  // Only the channel named; silent notes stay.
  auto mixedOwner = NoteTrack({{0, 0, 60, 100, 10}, {0, 1, 60, 100, 10}, {0, 0, 50, 0, 10}});
  CMidiTrack& mixed = *mixedOwner;
  // Only channel 0 moves; the velocity-0 note at 50 stays as it is.
  TransposeNotes(mixed, 0, 2);
  EXPECT_EQ(mixed.Event(0).data1, 62);
  EXPECT_EQ(mixed.Event(1).data1, 60);
  EXPECT_EQ(mixed.Event(2).data1, 50);

  // Raw form: a note off read from a velocity-0 note on still follows its note.
  CMidiTrack raw(TrackForm::Raw);
  // In raw form the note off is a separate event, so it must move with its note on or the pair
  // would no longer match.
  raw.Append(test::NoteEvent(EventKind::NoteOn, 0, 0, 60, 100));
  raw.Append(test::NoteEvent(EventKind::NoteOff, 10, 0, 60, 0));
  raw.AddEndOfTrack(0);
  TransposeNotes(raw, -1, 12);
  EXPECT_EQ(Describe(raw), (Texts{"d0 on 0/72/100", "d10 off 0/72", "d0 meta 2F FF 2F 00"}));
}

TEST(AddTransposedNotes, AddsACopySoundingWithEachNote) {
  auto tOwner = NoteTrack({{0, 0, 60, 100, 10}, {20, 1, 64, 90, 5}, {0, 0, 67, 80, 10}}, 10);
  CMidiTrack& t = *tOwner;
  // Each channel-0 note gets a copy 12 semitones up, inserted right after it with delta 0 and the
  // same velocity and length. The channel-1 note gets none.
  AddTransposedNotes(t, 0, 12);
  EXPECT_EQ(Describe(t), (Texts{"d0 note 0/60/100 len 10", "d0 note 0/72/100 len 10",
                                "d20 note 1/64/90 len 5", "d0 note 0/67/80 len 10",
                                "d0 note 0/79/80 len 10", "d10 meta 2F FF 2F 00"}));
}

TEST(AddTransposedNotes, ATrackThatWouldOverflowItsTableIsLeftAsItWas) {
  ScopedRecordingSink sink;
  CMidiTrack t(TrackForm::Note, 30);  // 10 events
  // Six notes plus the End of Track make 7 events. Copies of all six would make 13, past the 10
  // the table holds.
  for (int i = 0; i < 6; ++i) t.AddNote(0, 1, 60, 100, 1);
  t.AddEndOfTrack(0);
  AddTransposedNotes(t, -1, 12);
  EXPECT_EQ(sink->Texts(), Texts{kTooMuch});
  // The refused call reports kTooMuch and adds nothing.
  EXPECT_EQ(t.EventCount(), 7);
}

TEST(MakeMonophonic, KeepsTheTopOfEachChordAndCutsAtTheNextNote) {
  // C-E-G, then a note that starts while the G still sounds, then another channel.
  auto tOwner = NoteTrack(
      {{0, 0, 60, 100, 100}, {0, 0, 64, 100, 100}, {0, 0, 67, 100, 100}, {40, 0, 65, 100, 50},
       {10, 1, 40, 100, 10}},
      100);
  CMidiTrack& t = *tOwner;
  // The chord at time 0 keeps only its top note, 67. Its 100 ticks are cut to 40 where the 65
  // starts, and the channel-1 note is untouched.
  MakeMonophonic(t, 0);
  EXPECT_EQ(Describe(t), (Texts{"d0 note 0/67/100 len 40", "d40 note 0/65/100 len 50",
                                "d10 note 1/40/100 len 10", "d100 meta 2F FF 2F 00"}));

  // 255: every channel; a chord of 70 notes (past the 64 collected) still leaves one note.
  CMidiTrack big(TrackForm::Note);
  // Pitches 20 to 89 on channels n%16. With 255 all channels form one voice, so the top note, 89
  // (n=69), remains, on channel 69%16=5.
  for (int n = 0; n < 70; ++n) big.AddNote(n % 16, 0, 20 + n, 100, 10);
  big.AddEndOfTrack(10);
  MakeMonophonic(big, 255);
  EXPECT_EQ(Describe(big), (Texts{"d0 note 5/89/100 len 10", "d10 meta 2F FF 2F 00"}));
}

TEST(LimitDurations, CutsAtTheLimitTheNextNoteOrTheEnd) {
  ScopedRecordingSink sink;
  auto tOwner = NoteTrack({{0, 0, 60, 100, 500}, {100, 0, 62, 100, 500}, {300, 0, 64, 100, 500}}, 40);
  CMidiTrack& t = *tOwner;
  // The first note is cut to 100 by the next note, the second to the 200 limit, and the third to
  // 40 by the End of Track.
  LimitDurations(t, 200);
  EXPECT_EQ(Describe(t), (Texts{"d0 note 0/60/100 len 100", "d100 note 0/62/100 len 200",
                                "d300 note 0/64/100 len 40", "d40 meta 2F FF 2F 00"}));
  // Raw form: reported through M1TK, nothing changed.
  CMidiTrack raw(TrackForm::Raw);
  // Raw tracks are refused and reported with an M1TK code.
  LimitDurations(raw, 10);
  EXPECT_EQ(sink->Texts(), Texts{"M1TK0D000001 " + kM1tkGeneral});
}

TEST(PitchBendSensitivity, InsertsReadsAndRemovesRpnZero) {
  ScopedRecordingSink sink;
  CMidiTrack t(TrackForm::Note);
  t.AddProgramChange(2, 5);
  t.AddNote(2, 0, 60, 100, 10);
  t.AddEndOfTrack(10);
  // With no RPN 0 in the track, the reading is 12.
  EXPECT_EQ(PitchBendSensitivity(t), 12);
  // The setting adds RPN 101=0, 100=0 and data entry 6=7 on channel 2, the channel the track's
  // events use, after the note.
  SetPitchBendSensitivity(t, 7);
  EXPECT_EQ(Describe(t), (Texts{"d0 prog 2/5", "d0 note 2/60/100 len 10", "d0 cc 2/101=0",
                                "d0 cc 2/100=0", "d0 cc 2/6=7", "d10 meta 2F FF 2F 00"}));
  EXPECT_EQ(PitchBendSensitivity(t), 7);
  SetPitchBendSensitivity(t, 2);
  // The expected message below is recorded only once, although the track is read twice after this
  // second setting.
  EXPECT_EQ(PitchBendSensitivity(t), 2);
  EXPECT_EQ(PitchBendSensitivity(t), 2);  // the warning is once only
  EXPECT_EQ(sink->Texts(), Texts{"M1TK03000017 複数のピッチベンドセンシティビティが設定されていました。"});

  // The data entries after RPN 0 go; after an NRPN selection they stay.
  CMidiTrack r(TrackForm::Note);
  r.AddControlChange(0, 101, 0);
  r.AddControlChange(0, 100, 0);
  r.AddControlChange(0, 6, 12);
  r.AddControlChange(0, 99, 1);
  r.AddControlChange(0, 6, 40);
  r.AddEndOfTrack(0);
  // 101=0 and 100=0 select RPN 0, so the 6=12 after them is removed. 99=1 selects an NRPN, so the
  // later 6=40 stays. The selections themselves stay.
  RemoveRpnZeroDataEntry(r);
  EXPECT_EQ(Describe(r), (Texts{"d0 cc 0/101=0", "d0 cc 0/100=0", "d0 cc 0/99=1", "d0 cc 0/6=40",
                                "d0 meta 2F FF 2F 00"}));
}

TEST(AddExpressionSteps, SwellsAtTheStartOfLongNotesKeepingLaterTimes) {
  ScopedRecordingSink sink;
  auto tOwner = NoteTrack({{0, 3, 60, 100, 480}, {480, 3, 62, 100, 100}}, 100);
  CMidiTrack& t = *tOwner;
  // A 120-tick swell in 4 steps puts expression (cc 11) every 30 ticks: 103, 111, 119, 127. The
  // 100-tick note is shorter than 120 and gets none.
  AddExpressionSteps(t, 120, 4);
  EXPECT_EQ(Describe(t), (Texts{"d0 note 3/60/100 len 480", "d0 cc 3/11=103", "d30 cc 3/11=111",
                                "d30 cc 3/11=119", "d30 cc 3/11=127", "d390 note 3/62/100 len 100",
                                "d100 meta 2F FF 2F 00"}));
  // The second note's delta drops from 480 to 390 (480-90), so its absolute time is unchanged.
  EXPECT_EQ(t.TimeOf(5), 480);
  EXPECT_TRUE(sink->Texts().empty());
  // A length that the steps do not divide warns and goes on with the integer step.
  auto oddOwner = NoteTrack({{0, 0, 60, 100, 480}}, 480);
  CMidiTrack& odd = *oddOwner;
  // 100/3 does not divide evenly. The call warns, then adds 3 steps of 33 ticks: the note, 3
  // controllers and the End of Track make 5 events.
  AddExpressionSteps(odd, 100, 3);
  EXPECT_EQ(sink->Texts(), Texts{"M1TK0D000022 " + kM1tkGeneral});
  EXPECT_EQ(odd.EventCount(), 5);
  EXPECT_EQ(odd.TimeOf(4), 480);
}

TEST(AddModulation, ZeroAtEveryNoteAndFullAfterTheLengthOfLongNotes) {
  auto tOwner = NoteTrack({{10, 1, 60, 100, 480}, {480, 1, 62, 100, 50}}, 50);
  CMidiTrack& t = *tOwner;
  // cc 1 goes to 0 at every note, taking over the note's delta of 10. It goes to 127 200 ticks
  // into the 480-tick note, at time 210. The 50-tick note is shorter and gets only the 0.
  AddModulation(t, 200);
  EXPECT_EQ(Describe(t), (Texts{"d10 cc 1/1=0", "d0 note 1/60/100 len 480", "d200 cc 1/1=127",
                                "d280 cc 1/1=0", "d0 note 1/62/100 len 50", "d50 meta 2F FF 2F 00"}));
}

TEST(AddPitchGlides, GlidesTowardsTheNextNoteAndRecentresAtTheEnd) {
  ScopedRecordingSink sink;
  // 480 ticks to the next note, glide of 120 ticks in 4 steps, range 2: up 2 semitones.
  auto tOwner = NoteTrack({{0, 0, 60, 100, 480}, {480, 0, 62, 100, 60}}, 60);
  CMidiTrack& t = *tOwner;
  // The glide starts 120 ticks before the next note, at 480-120=360. Its steps are 30 apart, each
  // 2047 above the last (10239, 12286, 14333). The bend is back at 8192 when the next note starts
  // and again at the end of the last note.
  AddPitchGlides(t, 120, 4, 2);
  EXPECT_EQ(Describe(t), (Texts{"d0 bend 0/8192", "d0 note 0/60/100 len 480", "d360 bend 0/8192",
                                "d30 bend 0/10239", "d30 bend 0/12286", "d30 bend 0/14333",
                                "d30 bend 0/8192", "d0 note 0/62/100 len 60", "d60 bend 0/8192",
                                "d0 meta 2F FF 2F 00"}));
  EXPECT_TRUE(sink->Texts().empty());
  // 100/3 does not divide evenly, so this call warns with its own code.
  AddPitchGlides(t, 100, 3, 2);
  EXPECT_EQ(sink->Texts(), Texts{"M1TK0D000023 " + kM1tkGeneral});
}

TEST(PitchBendToNotes, TurnsABendInsideANoteIntoASecondNote) {
  auto tOwner = NoteTrack({{0, 0, 60, 100, 480}}, 480);
  CMidiTrack& t = *tOwner;
  // The bend lands 240 ticks into the 480-tick note. The End of Track's delta is then set to 240,
  // so it stays at 480.
  t.Insert(0, kInsertAfter, BendEvent(240, 0, 16382));
  t.Event(2).delta = 240;
  AddBeforeEnd(t, ControlEvent(0, 0, 1, 64));  // modulation goes too
  // With range 2, the near-maximum bend turns the note's second half into pitch 62 at velocity 81.
  // The bend and the modulation controller are removed.
  PitchBendToNotes(t, 2);
  EXPECT_EQ(Describe(t), (Texts{"d0 note 0/60/100 len 240", "d240 note 0/62/81 len 240",
                                "d240 meta 2F FF 2F 00"}));

  // A bend before the note shifts the note itself; range 0 does nothing.
  CMidiTrack shifted(TrackForm::Note);
  shifted.Append(BendEvent(0, 0, 8192 - 4095));
  shifted.AddNote(0, 0, 60, 100, 100);
  shifted.AddEndOfTrack(100);
  // Range 0 leaves all 3 events in place.
  PitchBendToNotes(shifted, 0);
  EXPECT_EQ(shifted.EventCount(), 3);
  // A bend 4095 below centre before the note changes the note itself to 59 at velocity 90, and the
  // bend goes.
  PitchBendToNotes(shifted, 2);
  EXPECT_EQ(Describe(shifted), (Texts{"d0 note 0/59/90 len 100", "d100 meta 2F FF 2F 00"}));
}

TEST(ThinPitchBends, DropsBendsOnAStraightSlopeAndRepeatedValues) {
  CMidiTrack t(TrackForm::Note);
  for (int v : {8192, 9000, 10000, 10000, 9000}) t.Append(BendEvent(10, 0, v));
  t.AddEndOfTrack(0);
  // The 9000 between 8192 and 10000 and the repeated 10000 are dropped, and their 10-tick deltas
  // are folded into the next bend kept.
  ThinPitchBends(t);
  EXPECT_EQ(Describe(t), (Texts{"d10 bend 0/8192", "d20 bend 0/10000", "d20 bend 0/9000",
                                "d0 meta 2F FF 2F 00"}));
  EXPECT_EQ(t.Form(), TrackForm::Note);

  // A note between bends keeps them all.
  CMidiTrack held(TrackForm::Note);
  held.Append(BendEvent(0, 0, 8192));
  held.Append(BendEvent(10, 0, 9000));
  held.AddNote(0, 0, 60, 100, 5);
  held.Append(BendEvent(10, 0, 10000));
  held.AddEndOfTrack(0);
  // With the note between them, no bend is dropped.
  ThinPitchBends(held);
  EXPECT_EQ(held.EventCount(), 5);
}

TEST(SwingQuantize, MovesNotesToStraightOrTripletPlaces) {
  struct Case {
    std::vector<int> offsets;
    std::vector<int64_t> expected;
  };
  // Each note lands on 0, 40 or 80 in the 120-tick cell, depending on the notes around it. Alone,
  // 70 goes to 80, but paired with 100 it goes to 40.
  for (const Case& c : {Case{{70}, {80}}, Case{{20}, {0}}, Case{{10, 50}, {0, 40}},
                        Case{{10, 90}, {0, 80}}, Case{{70, 100}, {40, 80}}}) {
    CMidiTrack t(TrackForm::Note);
    t.AddProgramChange(0, 0);  // the first event opens cell 0
    int previous = 0;
    for (int o : c.offsets) {
      // Offsets are times in the cell, so each delta is the gap from the previous offset.
      t.AddNote(0, o - previous, 60, 100, 5);
      previous = o;
    }
    t.AddEndOfTrack(200);
    SwingQuantize(t, 120);
    std::vector<int64_t> got;
    for (size_t i = 0; i < c.offsets.size(); ++i) got.push_back(t.TimeOf(static_cast<int>(i) + 1));
    EXPECT_EQ(got, c.expected) << c.offsets.front();
    EXPECT_EQ(t.TimeOf(t.EventCount() - 1), c.offsets.back() + 200) << "the end keeps its time";
  }
}

TEST(MoveNote, TakesTimeFromTheNeighbours) {
  auto tOwner = NoteTrack({{10, 0, 60, 100, 5}, {20, 0, 62, 100, 5}, {30, 0, 64, 100, 5}});
  CMidiTrack& t = *tOwner;
  // The notes are at 10, 30 and 60. Moving the second to 35 returns 35 and leaves the third at 60,
  // so the third note's delta shrinks.
  EXPECT_EQ(MoveNote(t, 1, 30, 0, 5), 35);
  EXPECT_EQ(t.TimeOf(1), 35);
  EXPECT_EQ(t.TimeOf(2), 60);
  // Moving back returns 30, and the third note still stays at 60.
  EXPECT_EQ(MoveNote(t, 1, 35, 5, 0), 30);
  EXPECT_EQ(t.TimeOf(1), 30);
  EXPECT_EQ(t.TimeOf(2), 60);
  // The first note time in 15..60 is the note at 30.
  EXPECT_EQ(FirstNoteTimeIn(t, 15, 60), 30);
  EXPECT_EQ(FirstNoteTimeIn(t, 31, 59), 60);   // none inside: the first time at or after 59
  EXPECT_EQ(FirstNoteTimeIn(t, 61, 99), 60);   // nothing after: the track's end
  EXPECT_EQ(LastNoteTimeIn(t, 0, 60), 30);
  // With no note in the range, the result is 0.
  EXPECT_EQ(LastNoteTimeIn(t, 61, 99), 0);
}

TEST(ChannelMoves, MoveAndSwapReaddressGsPartMessages) {
  // GS use-for-rhythm-part on block 1A (channel 10), checksummed.
  auto rhythm = [](uint8_t block) {
    // The block byte is the part address. GsChecksum fills in the checksum byte, and Classify
    // derives the event's channel from the block.
    uint8_t m[] = {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, block, 0x15, 0x02, 0x00, 0xF7};
    GsChecksum(m);
    CMidiEvent e(0);
    e.kind = EventKind::SysEx;
    e.SetData(m, sizeof m);
    e.Classify();
    return e;
  };
  CMidiTrack t(TrackForm::Note);
  t.Append(rhythm(0x1A));
  t.AddNote(10, 0, 36, 100, 10);
  t.AddNote(9, 0, 38, 100, 10);
  t.AddEndOfTrack(10);
  ASSERT_EQ(t.Event(0).channel, 10);
  // The swap rewrites the SysEx block from 0x1A to 0x10. The payload matches a freshly checksummed
  // message, so the checksum is recomputed too.
  SwapChannels(t, 9, 10);
  EXPECT_EQ(t.Event(0).channel, 9);
  EXPECT_EQ(test::Hex(t.Event(0).Payload()), test::Hex(rhythm(0x10).Payload()));
  EXPECT_EQ(t.Event(1).channel, 9);
  EXPECT_EQ(t.Event(2).channel, 10);

  // Channel 9 becomes 3, so the block becomes 0x14; the channel-10 note is not affected.
  MoveChannel(t, 9, 3);
  EXPECT_EQ(test::Hex(t.Event(0).Payload()), test::Hex(rhythm(0x14).Payload()));
  EXPECT_EQ(t.Event(1).channel, 3);
  EXPECT_EQ(t.Event(2).channel, 10);

  // After an instrument name naming the second port, channel 3 counts as 19.
  CMidiTrack port(TrackForm::Note);
  port.AddNote(3, 0, 60, 100, 10);
  port.AddMeta(0, meta::kInstrumentName, "SC-88 B");
  port.AddNote(3, 0, 62, 100, 10);
  port.AddEndOfTrack(10);
  // Only the note after the instrument name counts as channel 19 and moves to 20, stored as 4. The
  // first note stays on 3.
  MoveChannel(port, 19, 20);
  EXPECT_EQ(port.Event(0).channel, 3);
  EXPECT_EQ(port.Event(2).channel, 4);
}

TEST(AddVelocity, ClampsToTheDataRange) {
  auto tOwner = NoteTrack({{0, 0, 60, 120, 10}, {0, 0, 62, 10, 10}});
  CMidiTrack& t = *tOwner;
  // 120+20 is clamped to 127, and later 10-50 is clamped to 0.
  AddVelocity(t, 20);
  EXPECT_EQ(t.Event(0).velocity, 127);
  AddVelocity(t, -50);
  EXPECT_EQ(t.Event(1).velocity, 0);
}

TEST(Validate, RepairsOneFieldOfTheFirstInvalidNotePerCall) {
  ScopedRecordingSink sink;
  auto tOwner = NoteTrack({{0, 0, 200, 100, 10}, {0, 0, -3, 300, -5}});
  CMidiTrack& t = *tOwner;
  // The first call repairs only note 0's pitch, from 200 to 127; note 1 stays invalid for now.
  EXPECT_TRUE(Validate(t));
  EXPECT_EQ(t.Event(0).data1, 127);
  EXPECT_EQ(t.Event(1).data1, -3);
  int calls = 1;
  while (Validate(t) && calls < 10) ++calls;
  // pitch, then the negative duration silences the note; it does not repeat for ever.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(t.Event(1).data1, 0);
  EXPECT_EQ(t.Event(1).velocity, 0);
  CMidiTrack raw(TrackForm::Raw);
  // A raw track is refused with an internal error, and the call still returns true.
  EXPECT_TRUE(Validate(raw));
  EXPECT_EQ(sink->Texts(), Texts{"MDTK0D000001 Midiのトラックデータで内部エラーが発生しました。"});
}

}  // namespace
}  // namespace vmp
