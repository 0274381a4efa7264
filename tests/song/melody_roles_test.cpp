// Who performs each melody note: sung, melisma, instrumental; and the removal of the sung
// line (melismas included) for a user who sings.
#include <gtest/gtest.h>

#include <string>

#include "song/melody_roles.h"
#include "tests/song/song_fixture.h"

namespace vmp {
namespace {

// The roles of the song's notes in order: S sung, M melisma, I instrumental.
std::string Roles(const CSongData& song) {
  const CMelodyRoles roles(song);
  std::string out;
  for (int c = 0; c < song.BeatCount() * 2; ++c) {
    for (int s = 0; s < 3; ++s) {
      switch (roles.At(c, s)) {
        case NoteRole::Sung: out += 'S'; break;
        case NoteRole::Melisma: out += 'M'; break;
        case NoteRole::Instrumental: out += 'I'; break;
        case NoteRole::None: break;
      }
    }
  }
  return out;
}

TEST(MelodyRoles, NotesWithoutSyllablesAreMelismasOfTheSungLineOrInstrumental) {
  const struct {
    const char* name;
    const char* bars;  // 4/4 bars in the authoring tool's notation
    const char* roles;
  } cases[] = {
      {"every note has its syllable", "[C] C4/4 あ D4 い E4 う F4 え", "SSSS"},
      {"a slur after a syllable", "[C] C4/4 あ D4/8 E4 F4/4 い G4", "SMMSM"},
      {"a held syllable tied into a new pitch", "[C] C4/4 あ -/8 D4/8 r/2", "SM"},
      {"a rest ends the melisma; after it the notes are instrumental",
       "[C] C4/4 あ D4 r E4/8 F4", "SMII"},
      {"an intro before the first syllable", "[C] C4/8 D4 E4 F4 G4/2 あ", "IIIIS"},
      {"a melisma runs over the bar line", "[C] C4/2 あ D4/4 E4 [C] F4/4 G4 A4/2 い", "SMMMMS"},
      {"triplets and sixteenths", "[C] C4/8t あ D4 E4 F4/16 い G4 A4/8 B4/2", "SMMSMMM"},
      {"two bars of notes after the syllable are still its melisma",
       "[C] C4/4 あ D4 E4 F4 [C] G4 A4 B4 C5 [C] D5/4 E5 い r/2", "SMMMMMMMMS"},
      {"a run longer than two bars is an instrumental fill",
       "[C] C4/4 あ D4 E4 F4 [C] G4 A4 B4 C5 [C] D5/2 E5/4 い r", "SIIIIIIIIS"},
      {"a song without lyrics is instrumental", "[C] C4/4 D4 E4 F4", "IIII"},
  };
  for (const auto& c : cases) {
    auto song = test::SongFromText(std::string("key: C\ntime: 4/4\n") + c.bars + "\n");
    EXPECT_EQ(Roles(*song), c.roles) << c.name;
  }
}

TEST(MelodyRoles, RemovingTheSungLineTakesItsMelismasAndKeepsTheInstrumentalNotes) {
  auto song = test::SongFromText(
      "key: C\ntime: 4/4\n"
      "[C] C4/4 あ D4/8 E4 F4/4 r\n"
      "[C] G4/4 A4 B4 い C5\n");
  SetFieldText(song->melodyCells[10].syllables[0], "\xCD\xCD");  // never written: not a syllable
  ASSERT_EQ(Roles(*song), "SMMMIISM");
  song->RemoveSungNotes();
  EXPECT_EQ(Roles(*song), "II");
  for (int c : {0, 2, 3, 4, 12, 14}) {
    EXPECT_EQ(song->melodyCells[size_t(c)].notes[0], note_code::kRest) << c;
    EXPECT_EQ(FieldText(song->melodyCells[size_t(c)].syllables[0]), "") << c;
  }
  EXPECT_EQ(song->melodyCells[8].notes[0], 67);   // G4 after the rest
  EXPECT_EQ(song->melodyCells[10].notes[0], 69);  // A4
}

}  // namespace
}  // namespace vmp
