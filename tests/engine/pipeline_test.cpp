// The generation pipeline: track order, set-up events, programs, the melody double,
// finishing, the conductor track, pickup muting and repeatability.
#include <gtest/gtest.h>

#include <map>

#include "tests/engine/engine_fixture.h"

namespace vmp {
namespace {

struct Ev {
  int64_t tick;
  int kind;
  int a;
  int b;
  bool operator==(const Ev&) const = default;
};

// Control changes and program changes of a track, as (tick, 0xB0/0xC0, number, value).
std::vector<Ev> Controls(const CMidiTrack& t) {
  std::vector<Ev> out;
  int64_t tick = 0;
  for (int i = 0; i < t.EventCount(); ++i) {
    const CMidiEvent& e = t.Event(i);
    tick += e.delta;
    if (e.kind == EventKind::ControlChange) out.push_back({tick, 0xB0, e.subtype, e.value});
    if (e.kind == EventKind::ProgramChange) out.push_back({tick, 0xC0, e.value, 0});
  }
  return out;
}

int ChannelOf(const CMidiTrack& t) {
  for (int i = 0; i < t.EventCount(); ++i) {
    if (t.Event(i).channel <= 15) return t.Event(i).channel;
  }
  return -1;
}

std::unique_ptr<CSongData> Melody() {
  auto song = test::RestSong(2);
  test::SetCell(*song, 0, 60, -2, -3, "a");
  test::SetCell(*song, 1, 62, -2, -3, "b");
  test::SetCell(*song, 2, 64, -2, -3, "c");
  test::SetCell(*song, 3, -2, -2, -3);
  return song;
}

TEST(GenerateArrangement, TracksComeInTheDesignedOrder) {
  test::EngineFixture f;
  CStyleParams& s = f.engine.Style();
  for (int ch : {2, 3, 4, 5, 7, 9}) s.partProgram[ch] = 10 + ch;
  s.partProgram[9] = 0;
  s.partMix[1][kMixDoublingDelay] = 12;
  auto tracks = f.Arrange(*Melody());
  std::vector<int> channels;
  for (auto& t : tracks) channels.push_back(ChannelOf(*t));
  EXPECT_EQ(channels, (std::vector<int>{-1, 10, 1, 3, 7, 4, 5, 2, 9, 15}));

  s.partProgram[2] = kPartOff;
  s.partMix[1][kMixDoublingDelay] = 0;
  EXPECT_EQ(f.Arrange(*Melody()).size(), 8u);
}

// The melody part plays the syllables and their melismas; the interlude part plays the
// notes without syllables after a rest, through the part writer (its program, its mix, the
// style's ornaments); a song with none leaves it its set-up alone.
TEST(GenerateArrangement, TheInterludePartPlaysTheInstrumentalNotes) {
  test::EngineFixture f;
  CStyleParams& s = f.engine.Style();
  s.partProgram[15] = 40;
  s.partMix[15][0] = 90;
  auto song = test::RestSong(2);
  test::SetCell(*song, 0, 60, -2, -3, "a");
  test::SetCell(*song, 1, 62, -2, -3);  // melisma
  test::SetCell(*song, 3, 67, -2, -3);  // after a rest: instrumental
  test::SetCell(*song, 4, 69, 71, -3);
  auto tracks = f.Arrange(*song);
  ASSERT_EQ(tracks.size(), 3u);
  using N = std::vector<test::NoteAt>;
  EXPECT_EQ(test::NotesOf(*tracks[1]), (N{{0, 60, 64, 45}, {48, 62, 64, 45}}));
  EXPECT_EQ(test::NotesOf(*tracks[2]), (N{{144, 67, 64, 45}, {192, 69, 64, 21}, {216, 71, 64, 21}}));
  const std::vector<Ev> setup = Controls(*tracks[2]);
  ASSERT_GE(setup.size(), 3u);
  EXPECT_EQ(setup[1], (Ev{0, 0xC0, 40, 0}));
  EXPECT_EQ(setup[2], (Ev{0, 0xB0, 7, 90}));

  // Ornament 2 turns an eighth note into four, on the interlude part too.
  s.partGeneration[1][4] = 2;
  tracks = f.Arrange(*song);
  EXPECT_EQ(test::NotesOf(*tracks[2]).size(), 4u + 2u);

  // Every note sung: the interlude part holds its set-up and nothing else.
  s.partGeneration[1][4] = 0;
  test::SetCell(*song, 3, 67, -2, -3, "b");
  test::SetCell(*song, 4, 69, 71, -3, "c");
  tracks = f.Arrange(*song);
  EXPECT_TRUE(test::NotesOf(*tracks[2]).empty());
  EXPECT_EQ(tracks[2]->EventCount(), 7);  // bank and program, volume, bend range, end
}

TEST(GenerateArrangement, ConductorTrackHoldsSeedResetVolumeMeterKeyAndTempo) {
  test::EngineFixture f;
  f.engine.Random().Seed(4711);
  f.engine.Style().keyRoot = 7;
  f.engine.Style().mode = 2;
  f.engine.Style().meter = 1;
  auto tracks = f.Arrange(*test::RestSong(2, 3));
  const CMidiTrack& c = *tracks[0];
  ASSERT_GE(c.EventCount(), 7);
  EXPECT_EQ(c.Event(0).subtype, sysex::kGmSystemOn);
  EXPECT_EQ(c.Event(1).subtype, sysex::kMasterVolume);
  EXPECT_TRUE(c.Event(2).IsMeta(meta::kText));
  const std::string text(reinterpret_cast<const char*>(c.Event(2).Data()), size_t(c.Event(2).length));
  EXPECT_EQ(text, std::string("random_seed 4711", 17));  // the NUL is part of the text
  int tempo = 0;
  ASSERT_TRUE(c.FirstTempo(tempo));
  EXPECT_EQ(tempo, 500000);
  int ts = 0;
  ASSERT_TRUE(c.FirstTimeSignature(ts));
  EXPECT_EQ(ts >> 8, 3);
  EXPECT_TRUE(c.Event(c.EventCount() - 1).IsEndOfTrack());
}

TEST(WritePartSetup, ProgramsControllersAndBendRange) {
  test::EngineFixture f;
  f.engine.Style().partMix[3][kMixChorus] = 20;
  f.engine.Style().partMix[3][4] = 64;
  f.engine.Style().partMix[3][7] = 90;
  struct Case {
    int channel;
    int program;
    std::vector<Ev> head;  // events before the volume
  } cases[] = {
      {3, 5, {{0, 0xB0, 0, 0}, {0, 0xC0, 5, 0}}},
      {3, 128, {{0, 0xB0, 0, 0}, {0, 0xC0, 53, 0}}},
      {3, 130, {{0, 0xB0, 0, 0}, {0, 0xC0, 112, 0}}},
      {3, 131, {{0, 0xB0, 0, 0}, {0, 0xC0, 112, 0}}},
      {3, 132, {{0, 0xB0, 0, 0}, {0, 0xC0, 40, 0}}},
      {3, 133, {{0, 0xB0, 0, 0}, {0, 0xC0, 90, 0}}},
      {3, 129, {}},
      {3, 134, {}},
      {9, 0, {}},
      {9, 25, {{0, 0xC0, 25, 0}}},
  };
  for (const Case& c : cases) {
    ScopedRecordingSink sink;
    CMidiTrack track(TrackForm::Note, kTrackBytes);
    f.engine.WritePartSetup(track, c.channel, c.program);
    std::vector<Ev> expected = c.head;
    expected.push_back({0, 0xB0, 7, 100});
    if (c.channel == 3) {
      expected.push_back({0, 0xB0, 93, 20});
      expected.push_back({0, 0xB0, 71, 90});
    }
    for (auto [cc, v] : {std::pair{101, 0}, {100, 0}, {6, 12}}) expected.push_back({0, 0xB0, cc, v});
    EXPECT_EQ(Controls(track), expected) << c.program;
    const bool bad = c.program == 129 || c.program == 134;
    EXPECT_EQ(sink->Texts().size(), bad ? 1u : 0u);
    if (bad) {
      EXPECT_EQ(sink->Texts()[0], "ZOACFF010156 楽器の指定に誤りがあります。");
    }
  }
}

TEST(AddPartNote, NullNotesAndLimits) {
  test::EngineFixture f;
  CMidiTrack t(TrackForm::Note, kTrackBytes);
  f.engine.AddPartNote(t, 1, 0, 60, 64, -5);
  f.engine.AddPartNote(t, 1, 0, 130, 64, 50);
  f.engine.AddPartNote(t, 1, 0, 12, 64, 50);
  f.engine.AddPartNote(t, 1, 0, 13, 64, 50);
  EXPECT_EQ(test::NotesOf(t), (std::vector<test::NoteAt>{
                                  {0, 60, 64, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 13, 64, 50}}));
}

TEST(FinishPartTrack, DropsNullNotesAndRoundsTheEndUpToABeat) {
  test::EngineFixture f;
  struct Case {
    int noteTick;
    int duration;
    int64_t end;
  } cases[] = {{0, 100, 192}, {0, 96, 96}, {96, 1, 192}, {0, 2000, 768}};
  for (const Case& c : cases) {
    CMidiTrack t(TrackForm::Note, kTrackBytes);
    f.engine.AddPartNote(t, 1, 0, 0, 0, 0);
    f.engine.AddPartNote(t, 1, c.noteTick, 60, 64, c.duration);
    f.engine.FinishPartTrack(t);
    ASSERT_EQ(test::NotesOf(t).size(), 1u);
    EXPECT_EQ(t.TimeOf(t.EventCount() - 1), c.end) << c.duration;
  }
}

TEST(GenerateArrangement, MelodyDoubleIsDelayedDetunedAndPannedApart) {
  test::EngineFixture f;
  f.engine.Style().partMix[1][kMixPan] = 64;
  f.engine.Style().partMix[1][kMixDoublingDelay] = 12;
  auto tracks = f.Arrange(*Melody());
  const CMidiTrack& twin = *tracks[1];
  const CMidiTrack& melody = *tracks[2];
  const auto melodyNotes = test::NotesOf(melody);
  const auto twinNotes = test::NotesOf(twin);
  ASSERT_EQ(melodyNotes.size(), 3u);
  ASSERT_EQ(twinNotes.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(twinNotes[i].tick, melodyNotes[i].tick + 12);
    EXPECT_EQ(twinNotes[i].note, melodyNotes[i].note);
  }
  const auto controls = Controls(twin);
  const std::vector<Ev> fineTune = {{0, 0xB0, 101, 0}, {0, 0xB0, 100, 1}, {0, 0xB0, 6, 56}, {0, 0xB0, 38, 0}};
  EXPECT_NE(std::search(controls.begin(), controls.end(), fineTune.begin(), fineTune.end()), controls.end());
  auto pans = [](const std::vector<Ev>& evs) {
    std::vector<int> out;
    for (const Ev& e : evs) if (e.a == 10) out.push_back(e.b);
    return out;
  };
  EXPECT_EQ(pans(controls), std::vector<int>{24});
  EXPECT_EQ(pans(Controls(melody)), std::vector<int>{104});
}

TEST(GenerateArrangement, AMelodyWithoutNotesStillGetsAWholeDouble) {
  test::EngineFixture f;
  f.engine.Style().partMix[1][kMixDoublingDelay] = 12;
  ScopedRecordingSink sink;
  auto tracks = f.Arrange(*test::RestSong(1));
  EXPECT_TRUE(sink->Texts().empty());
  ASSERT_EQ(tracks.size(), 4u);  // conductor, double, melody, interlude
  const CMidiTrack& twin = *tracks[1];
  const CMidiTrack& melody = *tracks[2];
  EXPECT_EQ(ChannelOf(twin), 10);
  EXPECT_EQ(twin.EventCount(), melody.EventCount());  // no fine tuning without a note
  EXPECT_TRUE(twin.Event(twin.EventCount() - 1).IsEndOfTrack());
}

// A bass generator that plays a root on every beat, to watch the pipeline's pickup rule.
class BeatBass : public CPartGenerators {
 public:
  void GenerateBass(CArrangementEngine& engine, CMidiTrack& track, int, int) override {
    for (int beat = 0; beat < 8; ++beat) engine.AddPartNote(track, 2, beat == 0 ? 0 : 96, 36, 90, 90);
  }
};

TEST(GenerateArrangement, LatePickupMutesTheBassInTheFirstBar) {
  struct Case {
    int firstNoteCell;
    int mutedNotes;
  } cases[] = {{4, 4}, {2, 0}, {6, 4}, {0, 0}};
  for (const Case& c : cases) {
    test::EngineFixture f;
    BeatBass bass;
    f.engine.SetPartGenerators(&bass);
    f.engine.Style().partProgram[2] = 33;
    auto song = test::RestSong(2);
    test::SetCell(*song, c.firstNoteCell, 67, -2, -3, "x");
    auto tracks = f.Arrange(*song);
    const CMidiTrack& bassTrack = *tracks[2];
    const auto notes = test::NotesOf(bassTrack);  // silent notes are gone from the file
    EXPECT_EQ(notes.size(), size_t(8 - c.mutedNotes)) << c.firstNoteCell;
    if (c.mutedNotes) {
      EXPECT_EQ(notes.front().tick, 384);
    }
  }
}

// A counter-melody a whole tone, a major third and a semitone against the melody's
// 60, 62, 64, and a bass that follows the melody at distances the clean-up leaves alone.
class ClashingParts : public CPartGenerators {
 public:
  void ComposeCounterMelody(CArrangementEngine&, int part, CPartList& work) override {
    if (part != 4) return;
    for (int note : {62, 66, 65}) work.Append(NoteItem(48, note));
  }
  void GenerateBass(CArrangementEngine& engine, CMidiTrack& track, int, int) override {
    for (int note : {48, 50, 52}) engine.AddPartNote(track, 2, note == 48 ? 0 : 48, note, 90, 45);
  }
};

TEST(GenerateArrangement, CleanUpRemovesClashesAndSplitsTheMusicByChannel) {
  auto arrange = [](int firstGeneration) {
    test::EngineFixture f;
    ClashingParts parts;
    f.engine.SetPartGenerators(&parts);
    f.engine.Style().partProgram[2] = 33;
    f.engine.Style().partProgram[4] = 40;
    f.engine.Style().partGeneration[1][0] = firstGeneration;
    return f.Arrange(*Melody());
  };
  const auto plain = arrange(0);
  const auto cleaned = arrange(10);
  // Metas, system exclusives, then one track per channel 0..15, in channel order.
  ASSERT_EQ(cleaned.size(), 17u);
  for (int i = 0; i < cleaned[0]->EventCount(); ++i) EXPECT_EQ(cleaned[0]->Event(i).kind, EventKind::Meta);
  EXPECT_TRUE(cleaned[1]->Event(0).IsSysEx());
  for (int c = 1; c < 16; ++c) {
    const CMidiTrack& t = *cleaned[size_t(c) + 1];
    if (t.EventCount() > 1) {
      EXPECT_EQ(ChannelOf(t), c);
    }
  }
  // The counter-melody's notes a whole tone and a semitone from a sounding melody note go.
  const auto counter = test::NotesOf(*cleaned[5]);
  ASSERT_EQ(counter.size(), 1u);
  EXPECT_EQ(counter[0].tick, 48);
  EXPECT_EQ(counter[0].note, 66);
  // Everything else is as without the clean-up, and every part keeps its own end.
  for (auto [before, after] : {std::pair{1, 2}, {2, 5}, {3, 3}, {4, 16}}) {
    const CMidiTrack& a = *plain[size_t(before)];
    const CMidiTrack& b = *cleaned[size_t(after)];
    EXPECT_EQ(b.TimeOf(b.EventCount() - 1), a.TimeOf(a.EventCount() - 1)) << after;
    if (after != 5) {
      EXPECT_EQ(test::NotesOf(b), test::NotesOf(a)) << after;
    }
  }
}

// A pattern part on channel 3 at velocity 90: with the melody's first note (60 at tick 0)
// and its third (64 at tick 96) the pitches m, m + 1, m - 1, m - 5 and m + 7; then m + 7
// again 54 ticks after the last event, where a sounding melody note no longer counts.
class PatternUnderMelody : public CPartGenerators {
 public:
  void GeneratePattern(CArrangementEngine& engine, CMidiTrack& track, int channel, int, int,
                       const CPartList&) override {
    if (channel != 3) return;
    int delta = 0;
    for (int m : {60, 64}) {
      for (int offset : {0, 1, -1, -5, 7}) {
        engine.AddPartNote(track, 3, delta, m + offset, 90, 40);
        delta = 0;
      }
      delta = 96;
    }
    engine.AddPartNote(track, 3, 54, 71, 90, 40);
  }
};

// Velocity ducking of a pattern part under the melody: which styles duck, and by how much.
// Both passes (the melody's same-tick notes high to low, then low to high) duck, so a note
// near a single melody note is ducked twice: 90 -> 36 -> 14 above or within a semitone,
// 90 -> 75 -> 62 below.
TEST(GenerateArrangement, PatternPartsDuckUnderTheMelody) {
  const struct {
    const char* name;
    int type, activity, program;
    std::vector<int> velocities;  // of m, m + 1, m - 1, m - 5, m + 7 (0: removed)
  } cases[] = {
      {"type 4, another program", 4, 80, 0, {14, 14, 14, 62, 14}},
      {"type 10, the melody's program", 10, 60, 73, {0, 0, 0, 62, 14}},
      {"type 31", 31, 20, 0, {14, 14, 14, 62, 14}},
      {"type 17 does not duck", 17, 80, 0, {90, 90, 90, 90, 90}},
      {"activity above 80 does not duck", 4, 100, 0, {90, 90, 90, 90, 90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EngineFixture f;
    PatternUnderMelody pattern;
    f.engine.SetPartGenerators(&pattern);
    CStyleParams& style = f.engine.Style();
    style.partGeneration[1][0] = 10;  // the clean-up passes run
    style.partProgram[1] = 73;
    style.partProgram[3] = c.program;
    style.patternTypeCh3 = c.type;
    style.partActivity[3] = c.activity;
    const auto tracks = f.Arrange(*Melody());
    ASSERT_GE(tracks.size(), 5u);
    std::map<std::pair<int64_t, int>, int> velocity;  // (tick, note) -> velocity
    for (const test::NoteAt& n : test::NotesOf(*tracks[4])) velocity[{n.tick, n.note}] = n.velocity;
    const int offsets[] = {0, 1, -1, -5, 7};
    for (auto [tick, m] : {std::pair<int64_t, int>{0, 60}, {96, 64}}) {
      for (size_t k = 0; k < 5; ++k) {
        const auto found = velocity.find({tick, m + offsets[k]});
        EXPECT_EQ(found == velocity.end() ? 0 : found->second, c.velocities[k])
            << "tick " << tick << ", note " << m + offsets[k];
      }
    }
    EXPECT_EQ((velocity[{150, 71}]), 90);
  }
}

TEST(GenerateArrangement, CanonPlaysTheMelodyOneBarLater) {
  test::EngineFixture f;
  f.engine.Style().partProgram[4] = 40;
  f.engine.Style().melodyPartMode = static_cast<int32_t>(MelodyPartMode::Canon);
  auto tracks = f.Arrange(*Melody());
  const auto melody = test::NotesOf(*tracks[1]);
  const auto canon = test::NotesOf(*tracks[2]);
  ASSERT_EQ(canon.size(), melody.size());
  for (size_t i = 0; i < canon.size(); ++i) EXPECT_EQ(canon[i].tick, melody[i].tick + 384);
}

TEST(GenerateArrangement, RhythmPulseFollowsTheTable) {
  test::EngineFixture f;
  f.engine.Style().partProgram[5] = 115;
  f.engine.Style().rhythmPartOn = 1;
  auto tracks = f.Arrange(*test::RestSong(1));
  std::vector<int64_t> ticks;
  for (const auto& n : test::NotesOf(*tracks[2])) ticks.push_back(n.tick);
  // General row 0: hits at steps 0, 2, 4 of the 8 steps in one 4/4 bar.
  EXPECT_EQ(ticks, (std::vector<int64_t>{0, 96, 192}));
}

TEST(GenerateArrangement, SameSeedGivesTheSameFile) {
  auto run = [](uint32_t seed) {
    test::EngineFixture f;
    f.engine.Style().partGeneration[1][4] = 7;
    f.engine.Style().partGeneration[1][5] = 13;
    f.engine.Style().partProgram[1] = 73;
    f.engine.Random().Seed(seed);
    f.Arrange(*Melody());
    return f.engine.LastImage();
  };
  EXPECT_EQ(run(99), run(99));
  EXPECT_NE(run(99), run(100));  // the seed text differs at least
}

}  // namespace
}  // namespace vmp
