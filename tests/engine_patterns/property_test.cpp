// Every pattern type, meter, feel and a spread of activities over a song of varied chords
// (two chords in a beat, sus, dim, aug, sevenths, ninths): no engine report, every note on
// the part's channel inside 0..127 and inside the song, and every note that starts on a
// chord change a tone of that chord (or a tension the type plays by design).
#include <map>
#include <set>
#include <string>

#include "tests/engine_patterns/pattern_fixture.h"

namespace vmp::test {
namespace {

struct PatternProperties : PatternFixture {
  // A song of chords in 48-tick halves, as the song input makes them.
  void BuildSong(int meter) {
    const int bar = meter == 1 ? 288 : meter == 2 ? 336 : 384;
    const struct {
      const char* code;
      int length;
    } song[] = {{"CMPo", bar}, {"AmPs", bar}, {"DmPs", 192},     {"GMPs", 96},  {"F4Po", 48},
                {"BmdS", 48},  {"EMPs", 144}, {"FMPS", 2 * bar}, {"CMAo", bar}, {"amd6", 288},
                {"G4Ps", 240}, {"CMP9", bar}, {"DmP6", 96},      {"GMds", 96},  {"CMPo", bar}};
    std::vector<CChordRecord> chords;
    for (const auto& c : song) {
      ChordSegment segment{
          static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length & 0xFF),
          static_cast<uint8_t>(c.code[0]),     static_cast<uint8_t>(c.code[1]),
          static_cast<uint8_t>(c.code[2]),     static_cast<uint8_t>(c.code[3])};
      chords.push_back(engine.MakeChordRecord(segment, nullptr));
    }
    SetChords(chords);
    melody.Clear();
    melody.Append(NoteItem(200, 0));
    for (int k = 0; k < 40; ++k) melody.Append(NoteItem(k % 3 == 0 ? 96 : 48, 60 + (k * 5) % 17));
  }

  // Pitch classes a note starting on the chord's first tick may take.
  bool Allowed(int type, int chordIndex, int pitch) {
    const CChordRecord& ch = engine.Info().chords[static_cast<size_t>(chordIndex)];
    const int pc = pitch % 12;
    auto is = [pc](int tone) { return tone > 0 && tone % 12 == pc; };
    if (is(ch.root) || is(ch.third) || is(ch.fifth) || is(ch.seventh) || is(ch.bass)) return true;
    if (type == 47) {
      // The grid's degrees root + 2, fifth - 2 and fifth + 2, or a semitone below a voice
      // that is no scale tone.
      for (int tone : {ch.root + 2, ch.fifth - 2, ch.fifth + 2}) {
        if (is(tone)) return true;
      }
      const int root = ch.root;
      const int third = ch.third;
      const int fifth = ch.fifth;
      const int top = ch.seventh;
      for (int tone : {root, root + 2, third, fifth - 2, fifth, fifth + 2, top}) {
        if (tone > 0 && is(tone - 1)) return true;
      }
      return false;
    }
    if (type == 40 || type == 41 || type == 46) {
      // Riff tones are raised to the scale.
      return engine.ChordScale(std::string_view(ch.chordCode, 4)).IsScaleTone(pitch);
    }
    return false;
  }
};

TEST_F(PatternProperties, EveryTypeMeterFeelAndActivityStaysInsideTheSongAndOnTheChords) {
  const int activities[] = {20, 40, 50, 60, 70, 80, 90, 100, 110, 120, 140, 150, 160};
  for (int type = 1; type <= 62; ++type) {
    if (!IsPatternType(type)) continue;
    for (int meter : {0, 1, 2}) {
      for (int subdivision : {0, kTripletSubdivision}) {
        for (int activity : activities) {
          const std::string where =
              "type " + std::to_string(type) + " meter " + std::to_string(meter) + " subdivision " +
              std::to_string(subdivision) + " activity " + std::to_string(activity);
          engine.Style().meter = meter;
          engine.Style().subdivision = subdivision;
          engine.Random().Seed(static_cast<uint32_t>(type * 1000 + activity));
          BuildSong(meter);
          for (int channel : {3, 7}) {
            // Channel 7 plays a guitar, so the scoops bend instead of taking grace notes.
            program = channel == 7 ? 24 : 0;
            const auto notes = RunAll(type, activity, channel);
            ASSERT_TRUE(sink->Texts().empty()) << where << ": " << sink->Texts()[0];
            std::vector<int64_t> starts;
            int64_t total = 0;
            for (const CChordRecord& ch : engine.Info().chords) {
              starts.push_back(total);
              total += ch.duration;
            }
            int lastBend = 64;
            for (int i = 0; i < track->EventCount(); ++i) {
              const CMidiEvent& e = track->Event(i);
              if (e.kind == EventKind::NoteWithDuration || e.kind == EventKind::PitchBend) {
                ASSERT_EQ(e.channel, channel) << where;
              }
              if (e.kind == EventKind::PitchBend) lastBend = e.value;
            }
            ASSERT_EQ(lastBend, 64) << where << ": the part ends bent";
            for (const NoteAt& n : notes) {
              ASSERT_GE(n.note, 0) << where;
              ASSERT_LE(n.note, 127) << where;
              if (n.velocity == 0) continue;
              ASSERT_LT(n.tick, total) << where;
              if (n.duration <= 4) continue;  // grace notes of the ornaments
              for (size_t c = 0; c < starts.size(); ++c) {
                if (starts[c] == n.tick) {
                  ASSERT_TRUE(Allowed(type, static_cast<int>(c), n.note))
                      << where << " tick " << n.tick << " note " << n.note << " chord "
                      << std::string(engine.Info().chords[c].chordCode, 4);
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST_F(PatternProperties, EachTypeHasAFigureOfItsOwn) {
  // Types that share a generator by design: 2 below activity 120 plays type 28, 11 and 54
  // are one figure, 40 and 46 both draw a new riff.
  const std::set<std::pair<int, int>> shared = {{2, 28}, {11, 54}, {40, 46}};
  for (int subdivision : {0, kTripletSubdivision}) {
    engine.Style().subdivision = subdivision;
    std::map<int, std::vector<NoteAt>> figures;
    for (int type = 1; type <= 62; ++type) {
      // Type 18 stays silent through a short song and type 47 plays the style's grids.
      if (!IsPatternType(type) || type == 18 || type == 47) continue;
      engine.Random().Seed(11);
      BuildSong(0);
      engine.Random().Seed(11);
      figures[type] = Run(type, 100);
      EXPECT_FALSE(figures[type].empty()) << type;
    }
    for (auto a = figures.begin(); a != figures.end(); ++a) {
      for (auto b = std::next(a); b != figures.end(); ++b) {
        if (shared.count({a->first, b->first})) continue;
        EXPECT_NE(a->second, b->second) << "types " << a->first << " and " << b->first;
      }
    }
  }
}

}  // namespace
}  // namespace vmp::test
