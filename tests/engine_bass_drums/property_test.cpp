// Every bass type and every drum type under every meter and feel, on a song with short,
// long, odd and slash chords: nothing is reported, the bass starts each chord on its bass
// note where its figure says so, drums stay percussion, and nothing sounds past the end.
#include <gtest/gtest.h>

#include <set>

#include "engine/bass_part.h"
#include "engine/drum_part.h"
#include "tests/engine_bass_drums/bass_drum_fixture.h"

namespace vmp::test {
namespace {

struct Feel {
  const char* name;
  Meter meter;
  int subdivision;
  int feel;
};

constexpr Feel kFeels[] = {
    {"4/4", Meter::FourFour, 0, 1},          {"4/4 triplet", Meter::FourFour, 3, 1},
    {"3/4", Meter::ThreeFour, 0, 1},         {"3/4 feel 2", Meter::ThreeFour, 0, 2},
    {"3/4 triplet", Meter::ThreeFour, 3, 1}, {"7/8", Meter::SevenEight, 0, 1},
};

int BarTicks(Meter meter) {
  return meter == Meter::ThreeFour ? 288 : meter == Meter::SevenEight ? 336 : 384;
}

std::vector<ChordSpec> SongFor(Meter meter) {
  const int bar = BarTicks(meter);
  return {{"C", bar},     {"Am", bar},     {"F", bar / 2}, {"G7", bar / 2},
          {"C", bar, "04"},  // C over E
          {"Dm7", 2 * bar}, {"G", 120},    {"Em", 144},    {"F", 48},
          {"Bb", bar},    {"G", 96},      {"Ebm", bar},   {"C", bar},
          {"F#", 576},    {"C", 768},     {"G", bar},     {"C", bar}};
}

struct PropertyTest : BassDrumFixture, ::testing::Test {
  void Use(const Feel& f) {
    CStyleParams& style = engine.Style();
    style.meter = static_cast<int32_t>(f.meter);
    style.subdivision = f.subdivision;
    style.feel = static_cast<int16_t>(f.feel);
    SetChords(SongFor(f.meter));
  }
};

// Bass types whose design places other tones than the chord's bass at a chord change.
bool BassNoteExpected(int type, int activity, bool triplet, int chord, int chords, bool slash) {
  switch (type) {
    case 2:   // pedal on the first chord's bass
    case 19:  // the riff runs across the chords
    case 20:  // the style's grid (empty in the plain style)
    case 21:  // drone on 45 and 43
      return false;
    case 4:  // the last chord is silent
    case 7:  // the last chord closes with a run from b + 7
      return chord + 1 < chords;
    case 6:  // the triplet shuffle walk closes with a run from bass + 5
      return !triplet || chord + 1 < chords;
    case 13:  // above 110 the arpeggio starts on the root
      return activity <= 110 || !slash;
    default: return true;
  }
}

TEST_F(PropertyTest, EveryBassTypeUnderEveryMeterAndFeel) {
  for (const Feel& f : kFeels) {
    for (int activity : {70, 100, 130}) {
      for (int type = 1; type <= kBassTypeCount; ++type) {
        Use(f);
        engine.Random().Seed(static_cast<uint32_t>(type * 31 + activity));
        auto track = NewTrack(kBassChannel);
        GenerateBassPart(engine, *track, kBassChannel, type, activity);
        const std::string where = std::string(f.name) + " type " + std::to_string(type) +
                                  " activity " + std::to_string(activity);
        EXPECT_TRUE(sink->Texts().empty()) << where << ": " << sink->Texts().front();
        sink->Clear();

        const std::vector<NoteAt> notes = SoundingNotes(*track);
        for (int i = 0; i < track->EventCount(); ++i) {
          const CMidiEvent& e = track->Event(i);
          if (e.kind == EventKind::NoteWithDuration) {
            ASSERT_EQ(e.channel, kBassChannel) << where;
          }
        }
        const int64_t end = SongTicks();
        for (const NoteAt& n : notes) {
          EXPECT_GE(n.note, 12) << where;
          EXPECT_LE(n.note, 84) << where;
          EXPECT_LE(n.tick + n.duration, end) << where << " note at " << n.tick;
        }
        int64_t start = 0;
        const int chords = engine.Info().chordCount;
        for (int c = 0; c < chords; ++c) {
          const CChordRecord& r = Chord(c);
          if (BassNoteExpected(type, activity, f.subdivision == 3, c, chords, r.hasBassDigits)) {
            // On the chord's first tick, or after a grace note of at most 8 ticks.
            const bool found = std::any_of(notes.begin(), notes.end(), [&](const NoteAt& n) {
              return n.tick >= start && n.tick <= start + 8 && n.note % 12 == r.bass % 12;
            });
            EXPECT_TRUE(found) << where << " chord " << c << " at " << start;
          }
          start += r.duration;
        }
      }
    }
  }
}

TEST_F(PropertyTest, EveryDrumTypeUnderEveryMeterFeelAndKit) {
  // General MIDI percussion, and the designed notes outside it (codes 26, 40 and 42).
  std::set<int> allowed = {17, 18, 83, 84};
  for (int note = 35; note <= 81; ++note) allowed.insert(note);
  for (const Feel& f : kFeels) {
    for (int kit : {0, 1, 3, 4}) {
      for (int activity : {80, 100}) {
        for (int type = 1; type <= kDrumTypeCount; ++type) {
          Use(f);
          engine.Style().partProgram[kDrumChannel] = kit;
          engine.Random().Seed(static_cast<uint32_t>(type * 17 + kit));
          auto track = NewTrack(kDrumChannel);
          GenerateDrumPart(engine, *track, kDrumChannel, engine.Info().drumSections, type,
                           activity);
          const std::string where = std::string(f.name) + " kit " + std::to_string(kit) +
                                    " type " + std::to_string(type);
          EXPECT_TRUE(sink->Texts().empty()) << where << ": " << sink->Texts().front();
          sink->Clear();
          for (int i = 0; i < track->EventCount(); ++i) {
            const CMidiEvent& e = track->Event(i);
            if (e.kind == EventKind::NoteWithDuration || e.kind == EventKind::PitchBend) {
              ASSERT_EQ(e.channel, kDrumChannel) << where;
            }
          }
          // The designed ending of type 1 in triplet 3/4 follows the song's last section.
          int64_t end = SongTicks();
          if (type == 1 && f.meter == Meter::ThreeFour && f.subdivision == 3) {
            end += Chord(engine.Info().chordCount - 1).duration + 285;
          }
          const std::vector<NoteAt> notes = SoundingNotes(*track);
          if (type != kGridDrumType) {  // the plain style's grid is empty
            EXPECT_FALSE(notes.empty()) << where;
          }
          for (const NoteAt& n : notes) {
            EXPECT_TRUE(allowed.count(n.note)) << where << " note " << n.note;
            EXPECT_LE(n.tick + n.duration, end) << where << " note at " << n.tick;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vmp::test
