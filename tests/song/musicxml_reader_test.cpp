/*
 * Tests of reading MusicXML into a song document. Small scores are built as strings by the helpers
 * below, at 12 divisions a quarter, and read by ReadMusicXml into a fresh CSongData. The tests
 * then check the meter, key, tempo, chord table, melody cells (two per beat, each with up to three
 * sub-slots), syllables, and the report's counts, cuts and errors. Lead sheets on disk are read
 * through the CSongData file constructor or ReadMusicXmlFile, and those tests are skipped when the
 * files are absent. Zip archives written with libzip cover compressed scores and broken
 * containers.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "song/musicxml_reader.h"
#include "song/song_data.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using test::TempFolder;

// ---- Small scores (12 divisions a quarter: sixteenths and triplet eighths are whole) ---------

std::string Pitch(const std::string& name) {
  // "C4", "F#4", "Bb3"
  std::string step(1, name[0]);
  int alter = 0;
  size_t i = 1;
  // Only one sharp or one flat is read: for "F#4" alter becomes 1 and i becomes 2, so the octave
  // text is "4".
  if (name[i] == '#') alter = 1, ++i;
  if (name[i] == 'b') alter = -1, ++i;
  std::string xml = "<pitch><step>" + step + "</step>";
  if (alter) xml += "<alter>" + std::to_string(alter) + "</alter>";
  return xml + "<octave>" + name.substr(i) + "</octave></pitch>";
}

// The extra text goes after the voice, inside the note; callers pass lyrics, ties or a
// time-modification there.
std::string Note(const std::string& pitch, int duration, const std::string& extra = "",
                 const std::string& voice = "1") {
  return "<note>" + Pitch(pitch) + "<duration>" + std::to_string(duration) + "</duration><voice>" +
         voice + "</voice>" + extra + "</note>";
}

std::string Rest(int duration) {
  return "<note><rest/><duration>" + std::to_string(duration) + "</duration><voice>1</voice></note>";
}

// The number chooses the verse; the reader keeps verse 1 unless a repeat sends it to a later one.
std::string Lyric(const std::string& text, const std::string& syllabic = "single", int number = 1) {
  return "<lyric number=\"" + std::to_string(number) + "\"><syllabic>" + syllabic +
         "</syllabic><text>" + text + "</text></lyric>";
}

// The alter and bass elements are written only when given, and the extra text (degree elements)
// closes the harmony after the bass.
std::string Harmony(const std::string& root, const std::string& kind, int alter = 0,
                    const std::string& bass = "", const std::string& extra = "") {
  std::string xml = "<harmony><root><root-step>" + root + "</root-step>";
  if (alter) xml += "<root-alter>" + std::to_string(alter) + "</root-alter>";
  xml += "</root><kind>" + kind + "</kind>";
  if (!bass.empty()) xml += "<bass><bass-step>" + bass + "</bass-step></bass>";
  return xml + extra + "</harmony>";
}

// With 12 divisions a quarter, an eighth is 6, a sixteenth 3 and a triplet eighth 4. The time text
// is split at its slash, so "6/8" gives beats 6 and beat-type 8.
std::string Attributes(const std::string& time = "4/4", int fifths = 0, const std::string& mode = "major") {
  const size_t slash = time.find('/');
  return "<attributes><divisions>12</divisions><key><fifths>" + std::to_string(fifths) +
         "</fifths><mode>" + mode + "</mode></key><time><beats>" + time.substr(0, slash) +
         "</beats><beat-type>" + time.substr(slash + 1) + "</beat-type></time></attributes>";
}

// The attributes text is pasted into the opening tag as it stands, so it must begin with a blank,
// as in " number=\"0\" implicit=\"yes\"".
std::string Measure(const std::string& content, const std::string& attributes = "") {
  return "<measure" + attributes + ">" + content + "</measure>";
}

// The head text (work, identification) goes before the part list; every score has one part, P1.
std::string Score(const std::string& measures, const std::string& head = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<score-partwise version=\"3.1\">" + head +
         "<part-list><score-part id=\"P1\"><part-name>Melody</part-name></score-part></part-list>"
         "<part id=\"P1\">" + measures + "</part></score-partwise>";
}

// The span only views the string's bytes, so the string must outlive the read; ReadScore's
// argument does.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Read {
  std::unique_ptr<CSongData> song = std::make_unique<CSongData>();
  MusicXmlReport report;
};

// The report is returned by value, and the document it filled stays owned by the same Read.
Read ReadScore(const std::string& xml) {
  Read r;
  r.report = ReadMusicXml(Bytes(xml), *r.song);
  return r;
}

// Cells are two per beat: beat 3, half 1 is cell 7.
const MelodyCell& Cell(const CSongData& song, int beat, int half) {
  return song.melodyCells[size_t(beat * 2 + half)];
}

// In the expectations below, -1 stands where a rest begins, -2 where a note is held on, and -3 in
// the third sub-slot of a cell that is not split in three.
std::vector<int> Notes(const MelodyCell& cell) { return {cell.notes[0], cell.notes[1], cell.notes[2]}; }

// This returns the raw field bytes, which are Shift-JIS, so kana are compared through Utf8ToSjis.
std::string Syllable(const CSongData& song, int beat, int half, int slot) {
  return std::string(FieldText(Cell(song, beat, half).syllables[slot]));
}

// Every syllable of the song in order, as UTF-8.
std::string Lyrics(const CSongData& song) {
  std::string text;
  for (int c = 0; c < song.BeatCount() * 2; ++c) {
    for (int s = 0; s < 3; ++s) {
      const MelodyCell& cell = song.melodyCells[size_t(c)];
      // Only sub-slots holding a pitch (0 or more) give their syllable, so text under rests or
      // held sub-slots is skipped.
      if (cell.notes[s] >= 0) text += FieldText(cell.syllables[s]);
    }
  }
  // The Shift-JIS bytes are gathered first and converted to UTF-8 in one call at the end.
  return SjisToUtf8(text);
}

// Writes a zip archive of the given (name, content) entries.
std::string WriteZip(const TempFolder& folder, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = folder.File(name);
  int error = 0;
  // ZIP_TRUNCATE empties any file already at this path.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& [entry, content] : entries) {
    // A freep of 0 leaves the buffer with the caller, and libzip reads it only at zip_close, so
    // the entries must live until the close below; they do.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

// The root file named here is score/song.xml; one archive below lacks that entry, another has it.
const char* const kContainer =
    "<?xml version=\"1.0\"?><container><rootfiles>"
    "<rootfile full-path=\"score/song.xml\" media-type=\"application/vnd.recordare.musicxml+xml\"/>"
    "</rootfiles></container>";

// ---- The shared lead sheets ------------------------------------------------------------------

std::string SharedFixture(const std::string& name) {
  return test::SharedFixturePath("musicxml/" + name);
}

// GTEST_SKIP returns from the test, so inside a loop the first absent file skips every remaining
// case. The caller supplies the closing semicolon.
#define SKIP_WITHOUT_FIXTURES(path)                                                     \
  if ((path).empty() || !std::filesystem::exists(path))                                \
  GTEST_SKIP() << "the shared MusicXML lead sheets are absent (shared/fixtures/musicxml)"

// The bars, beats, denominator and key are in the document's terms, which can differ from the
// score's meter (see MetersInTheDocumentsTerms).
struct SharedCase {
  const char* file;
  int bars, beatsPerBar, denominator, keyIndex;
  const char* firstChord;
  const char* lyricsStart;
};

const SharedCase kSharedCases[] = {
    {"fosterBrownHair.xml", 65, 4, 4, 0, "F", "I dream of Jeannie with the light brown hair "},
    {"home_on_the_range.xml", 73, 3, 4, 1, "G", "Oh give me a home where the buffalo roam,"},
    {"what_child_is_this.xml", 34, 6, 8, 1, "Em", "What Child is this, who laid to rest, "},
    {"joy_to_the_world.xml", 19, 2, 4, 0, "C", "Joy to the world! the Lord has come: "},
    {"i_saw_three_ships.xml", 9, 6, 8, 8, "F", "I saw three ships come sailing in "},
    {"when_you_were_sweet_sixteen.xml", 18, 4, 4, 0, "C", "When first I saw the lovelight in your eye "},
    {"scarborough_fair.xml", 48, 3, 4, 8, "Dm", "Are you going to Scarborough fair? "},
    {"OSMD_function_test_chord_symbols.musicxml", 16, 6, 8, 1, "G", "Lei se rieselt der Schnee, "},
};

TEST(MusicXmlShared, LeadSheetsReadWithMeterKeyChordsAndLyrics) {
  for (const SharedCase& c : kSharedCases) {
    SCOPED_TRACE(c.file);
    const std::string path = SharedFixture(c.file);
    SKIP_WITHOUT_FIXTURES(path);
    int bars = 0, beats = 0, key = 0, denominator = 0;
    ScopedRecordingSink sink;
    auto song = std::make_unique<CSongData>(path, bars, beats, key, &denominator);
    ASSERT_EQ(song->ReadResult(), SongReadResult::Read) << ::testing::PrintToString(sink->Texts());
    EXPECT_TRUE(sink->Texts().empty()) << ::testing::PrintToString(sink->Texts());
    EXPECT_EQ(bars, c.bars);
    EXPECT_EQ(beats, c.beatsPerBar);
    EXPECT_EQ(denominator, c.denominator);
    EXPECT_EQ(key, c.keyIndex);
    EXPECT_EQ(FieldText(song->chordTable[0].chord1), c.firstChord);
    // rfind with a start of 0 can only match at the beginning, so this checks that the lyrics
    // begin with the expected text.
    EXPECT_EQ(Lyrics(*song).rfind(c.lyricsStart, 0), 0u) << Lyrics(*song).substr(0, 80);
    // Every sub-slot holds a code the document knows, and every song beat has a chord.
    for (int i = 0; i < song->BeatCount(); ++i) {
      EXPECT_NE(song->chordTable[size_t(i)].chord1[0], 0) << "beat " << i;
      // "----" is what a beat past the song holds (see ChordsFollowTheirBeatsAndHalfBeats), so
      // every beat inside the song must have a real chord.
      EXPECT_NE(FieldText(song->chordTable[size_t(i)].chord1), "----") << "beat " << i;
      for (int h = 0; h < 2; ++h) {
        const MelodyCell& cell = Cell(*song, i, h);
        // The first two sub-slots go no lower than -2 and the third no lower than -3, the lowest
        // codes the tests below expect.
        EXPECT_GE(cell.notes[0], -2);
        EXPECT_GE(cell.notes[1], -2);
        EXPECT_GE(cell.notes[2], -3);
      }
    }
  }
}

TEST(MusicXmlShared, ScoreFeaturesLandOnTheDocument) {
  const std::string osmd = SharedFixture("OSMD_function_test_chord_symbols.musicxml");
  SKIP_WITHOUT_FIXTURES(osmd);
  // Slash chords carry their bass as the beat's number; dim, dim7, maj7 and aug are read.
  auto song = std::make_unique<CSongData>();
  const MusicXmlReport report = ReadMusicXmlFile(osmd, *song);
  ASSERT_TRUE(report.read) << report.error;
  std::set<std::string> names;
  int slash = 0;
  for (int i = 0; i < song->BeatCount(); ++i) {
    names.insert(std::string(FieldText(song->chordTable[size_t(i)].chord1)));
    // A nonzero number marks a slash chord, so this counts the beats that carry a bass.
    slash += song->chord1Numbers[size_t(i)] != 0;
  }
  EXPECT_GT(slash, 0);
  for (const char* suffix : {"dim", "dim7", "M7", "aug"}) {
    bool found = false;
    // The size check requires a root letter before the suffix.
    for (const std::string& n : names) found |= n.size() > 1 && n.ends_with(suffix);
    EXPECT_TRUE(found) << suffix;
  }
  EXPECT_EQ(song->header.tempo, 120);  // dotted quarter = 40 in 6/8: 120 eighths a minute

  // Triplets are laid on three sub-slots.
  const std::string sixteen = SharedFixture("when_you_were_sweet_sixteen.xml");
  // The same document is read again, so the count below measures this second score only.
  ASSERT_TRUE(ReadMusicXmlFile(sixteen, *song).read);
  int tripletCells = 0;
  // A third sub-slot other than -3 means the cell was split in three for a triplet.
  for (int c = 0; c < song->BeatCount() * 2; ++c) tripletCells += song->melodyCells[size_t(c)].notes[2] != -3;
  EXPECT_GT(tripletCells, 0);
}

TEST(MusicXmlShared, CompressedScoreReadsAsItsXml) {
  const std::string xml = SharedFixture("fosterBrownHair.xml");
  const std::string mxl = SharedFixture("fosterBrownHair.mxl");
  SKIP_WITHOUT_FIXTURES(mxl);
  auto a = std::make_unique<CSongData>();
  auto b = std::make_unique<CSongData>();
  ASSERT_TRUE(ReadMusicXmlFile(xml, *a).read);
  const MusicXmlReport report = ReadMusicXmlFile(mxl, *b);
  ASSERT_TRUE(report.read) << report.error;
  // The tables and the header are compared byte for byte over their whole fixed size.
  EXPECT_EQ(std::memcmp(a->chordTable.data(), b->chordTable.data(), sizeof a->chordTable), 0);
  EXPECT_EQ(std::memcmp(a->melodyCells.data(), b->melodyCells.data(), sizeof a->melodyCells), 0);
  EXPECT_EQ(std::memcmp(&a->header, &b->header, sizeof a->header), 0);
  EXPECT_EQ(a->bars, b->bars);
}

// ---- Rules, one small score each ---------------------------------------------------------------

TEST(MusicXmlReader, MetersInTheDocumentsTerms) {
  struct Case {
    const char* time;
    int measureDivisions;  // one measure's length in divisions
    int beatsPerBar, denominator, bars;
  };
  // The measure lengths follow from 12 divisions a quarter: 6/8 is 6 × 6 = 36 and 5/16 is 5 × 3 =
  // 15. Half-note meters are counted in quarters (2/2 gives 4/4, 3/2 gives 6/4). Long measures are
  // split into several document bars: 12/8 gives two 6/8 bars and 9/4 gives three 3/4 bars.
  const Case cases[] = {
      {"2/4", 24, 2, 4, 1},  {"3/4", 36, 3, 4, 1},  {"4/4", 48, 4, 4, 1}, {"6/8", 36, 6, 8, 1},
      {"3/8", 18, 3, 8, 1},  {"2/2", 48, 4, 4, 1},  {"3/2", 72, 6, 4, 1}, {"12/8", 72, 6, 8, 2},
      {"9/4", 108, 3, 4, 3}, {"5/16", 15, 5, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const Read r = ReadScore(Score(Measure(Attributes(c.time) + Note("C4", c.measureDivisions)) +
                                   Measure(Note("D4", c.measureDivisions))));
    ASSERT_TRUE(r.report.read) << r.report.error;
    EXPECT_EQ(r.song->beatsPerBar, c.beatsPerBar);
    EXPECT_EQ(r.song->denominator, c.denominator);
    EXPECT_EQ(r.song->bars, 2 * c.bars);
    // The second measure starts right after the first, whatever the meter.
    EXPECT_EQ(Cell(*r.song, c.bars * c.beatsPerBar, 0).notes[0], 62);
  }
  // Each refused meter fails the read, and the error text names the meter.
  for (const char* refused : {"11/8", "7/32", "0/4"}) {
    SCOPED_TRACE(refused);
    const Read r = ReadScore(Score(Measure(Attributes(refused) + Rest(12))));
    EXPECT_FALSE(r.report.read);
    EXPECT_NE(r.report.error.find("meter"), std::string::npos) << r.report.error;
  }
}

TEST(MusicXmlReader, TempoKeyAndCredits) {
  const std::string head =
      "<work><work-title>さくら</work-title></work><identification>"
      "<creator type=\"composer\">日本古謡</creator><creator type=\"lyricist\">Anon</creator>"
      "</identification>";
  const std::string metronome =
      "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><beat-unit-dot/>"
      "<per-minute>60</per-minute></metronome></direction-type></direction>";
  // Three flats in minor, in 6/8, with a dotted-quarter metronome mark and the title and credits
  // given in the head.
  Read r = ReadScore(Score(Measure(Attributes("6/8", -3, "minor") + metronome + Note("C4", 36)), head));
  ASSERT_TRUE(r.report.read);
  EXPECT_EQ(r.song->header.tempo, 180);  // dotted quarter 60 = 180 eighths
  EXPECT_EQ(r.song->keyIndex, 25);       // C minor
  EXPECT_EQ(SjisToUtf8(FieldText(r.song->header.title)), "さくら");
  EXPECT_EQ(SjisToUtf8(FieldText(r.song->header.composer)), "日本古謡");
  EXPECT_EQ(FieldText(r.song->header.lyricist), "Anon");

  struct KeyCase {
    int fifths;
    const char* mode;
    int index;
  };
  for (const KeyCase& k : {KeyCase{2, "major", 2}, KeyCase{-1, "", 8}, KeyCase{0, "dorian", 15},
                           KeyCase{4, "minor", 19}, KeyCase{-6, "major", 13}}) {
    // Each key case reads a fresh one-bar score into r.
    r = ReadScore(Score(Measure(Attributes("4/4", k.fifths, k.mode) + Rest(48))));
    EXPECT_EQ(r.song->keyIndex, k.index) << k.fifths << k.mode;
  }

  // Sound tempo in quarters; a tempo the song cannot play is set to the nearest it can.
  r = ReadScore(Score(Measure(Attributes() + "<sound tempo=\"90\"/>" + Rest(48))));
  EXPECT_EQ(r.song->header.tempo, 90);
  // The score's 2/2 is read as 4/4, and a sound tempo of 300 is lowered to 240. The cut is
  // reported.
  r = ReadScore(Score(Measure(Attributes("2/2") + "<sound tempo=\"300\"/>" + Rest(48))));
  EXPECT_EQ(r.song->header.tempo, 240);
  EXPECT_EQ(r.report.cuts.size(), 1u);
  // With no tempo given, the song gets 120.
  r = ReadScore(Score(Measure(Attributes() + Rest(48))));
  EXPECT_EQ(r.song->header.tempo, 120);
}

TEST(MusicXmlReader, ChordSymbolsBecomeNamesAndBassNumbers) {
  struct Case {
    std::string harmony;
    const char* name;
    int bass;
    bool approximated;
  };
  // The bass number is the bass's distance above the root in semitones: G over C is 7, and C over
  // D is 10. Kinds the document cannot spell are approximated and counted, as in dominant-ninth
  // read as C#7. A root of B double sharp is respelled C#. An empty kind reads as major, unless
  // its text attribute names one.
  const Case cases[] = {
      {Harmony("C", "major"), "C", 0, false},
      {Harmony("B", "dominant", -1), "Bb7", 0, false},
      {Harmony("F", "half-diminished", 1), "F#m7b5", 0, false},
      {Harmony("C", "major", 0, "G"), "C", 7, false},
      {Harmony("D", "minor-seventh", 0, "C"), "Dm7", 10, false},
      {Harmony("E", "diminished-seventh"), "Edim7", 0, false},
      {Harmony("A", "augmented"), "Aaug", 0, false},
      {Harmony("G", "major-minor"), "GmM7", 0, false},
      {Harmony("C", "suspended-fourth", 0, "", "<degree><degree-value>7</degree-value><degree-alter>0</degree-alter><degree-type>add</degree-type></degree>"), "C7sus4", 0, false},
      {Harmony("C", "major", 0, "", "<degree><degree-value>9</degree-value><degree-alter>0</degree-alter><degree-type>add</degree-type></degree>"), "Cadd9", 0, false},
      {"<harmony><root><root-step>G</root-step></root><kind text=\"aug\"></kind></harmony>", "Gaug", 0, false},
      {"<harmony><root><root-step>G</root-step></root><kind></kind></harmony>", "G", 0, false},
      {Harmony("C", "dominant-ninth", 1), "C#7", 0, true},
      {Harmony("E", "minor-11th", -1), "Ebm7", 0, true},
      {Harmony("B", "major", 2), "C#", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.harmony);
    // The 48-division note covers beats 0 to 3, so the symbol must fill both beat 0 and beat 3.
    const Read r = ReadScore(Score(Measure(Attributes() + c.harmony + Note("C4", 48))));
    ASSERT_TRUE(r.report.read) << r.report.error;
    EXPECT_EQ(FieldText(r.song->chordTable[0].chord1), c.name);
    EXPECT_EQ(FieldText(r.song->chordTable[3].chord1), c.name);
    EXPECT_EQ(r.song->chord1Numbers[0], c.bass);
    EXPECT_EQ(r.song->chord2Numbers[0], c.bass);
    EXPECT_EQ(r.report.approximatedChords, c.approximated ? 1 : 0);
    EXPECT_EQ(r.report.chordSymbols, 1);
  }
}

TEST(MusicXmlReader, ChordsFollowTheirBeatsAndHalfBeats) {
  // Pickup of two beats before the first symbol, a change on the second half of a beat,
  // N.C. as words.
  const std::string nc =
      "<direction><direction-type><words>N.C.</words></direction-type></direction>";
  // In the first measure F arrives at division 24 (beat 2), and G7 at division 24 + 18 = 42, which
  // is the second half of beat 3 (36 + 6). N.C. comes at division 24 of the second measure, beat
  // 6, and Am starts the third measure at beat 8.
  const Read r = ReadScore(Score(
      Measure(Attributes() + Note("C4", 24) + Harmony("F", "major") + Note("D4", 18) +
              Harmony("G", "dominant") + Note("E4", 6)) +
      Measure(Note("F4", 24) + nc + Note("G4", 24)) +
      Measure(Harmony("A", "minor") + Note("A4", 48))));
  ASSERT_TRUE(r.report.read);
  const auto chord = [&](int beat) {
    const BeatRecord& b = r.song->chordTable[size_t(beat)];
    std::string text(FieldText(b.chord1));
    // A second chord is shown after a comma only when the beat's second-half field is not empty.
    if (b.chord2[0]) text += "," + std::string(FieldText(b.chord2));
    return text;
  };
  // The first chord also fills the beats before it.
  EXPECT_EQ(chord(0), "F");  // before the first symbol
  EXPECT_EQ(chord(1), "F");
  EXPECT_EQ(chord(2), "F");
  EXPECT_EQ(chord(3), "F,G7");
  EXPECT_EQ(chord(4), "G7");
  EXPECT_EQ(chord(6), "G7");  // N.C.: held
  EXPECT_EQ(chord(8), "Am");
  // Three bars of 4/4 make beats 0 to 11, so beat 12 lies past the song.
  EXPECT_EQ(FieldText(r.song->chordTable[12].chord1), "----");  // past the song
}

TEST(MusicXmlReader, MelodyTiesTupletsRestsChordTopsAndVoices) {
  const std::string triplet = "<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes></time-modification>";
  // A second voice laid over the whole first measure after a backup is left out of the melody.
  const std::string second =
      "<backup><duration>48</duration></backup>" + Note("C3", 48, "", "2");
  const Read r = ReadScore(Score(
      Measure(Attributes() + Note("C4", 12, Lyric("Hel", "begin")) + Note("D4", 3) + Note("E4", 3) +
              Note("F4", 6, Lyric("lo", "end")) + Note("G4", 4, triplet) + Note("A4", 4, triplet) +
              Note("B4", 4, triplet) + Note("C5", 12, "<tie type=\"start\"/>") + second) +
      Measure(Note("C5", 12, "<tie type=\"stop\"/>") + Rest(12) + Note("E5", 24) +
              "<note><chord/>" + Pitch("G5") + "<duration>24</duration><voice>1</voice></note>")));
  ASSERT_TRUE(r.report.read) << r.report.error;
  const CSongData& s = *r.song;
  // The first measure, traced in sub-slots. The quarter C4 fills cell (0,0), and the second half
  // holds on. The sixteenths D4 and E4 take sub-slots 0 and 1 of cell (1,0). The triplet eighths
  // at divisions 0, 4 and 8 of beat 2 fall on the 2-division sub-slots 0 and 2 of cell (2,0) and
  // sub-slot 1 of cell (2,1). The tied C5 holds into beat 4.
  EXPECT_EQ(Notes(Cell(s, 0, 0)), (std::vector<int>{60, -2, -3}));
  EXPECT_EQ(Notes(Cell(s, 0, 1)), (std::vector<int>{-2, -2, -3}));
  EXPECT_EQ(Notes(Cell(s, 1, 0)), (std::vector<int>{62, 64, -3}));
  EXPECT_EQ(Notes(Cell(s, 1, 1)), (std::vector<int>{65, -2, -3}));
  EXPECT_EQ(Notes(Cell(s, 2, 0)), (std::vector<int>{67, -2, 69}));  // triplet eighths
  EXPECT_EQ(Notes(Cell(s, 2, 1)), (std::vector<int>{-2, 71, -2}));
  EXPECT_EQ(Notes(Cell(s, 3, 0)), (std::vector<int>{72, -2, -3}));
  EXPECT_EQ(Notes(Cell(s, 4, 0)), (std::vector<int>{-2, -2, -3}));  // tied on
  EXPECT_EQ(Notes(Cell(s, 5, 0)), (std::vector<int>{-1, -2, -3}));
  // Of the E5 and G5 sounding together, the higher, G5 (79), is kept.
  EXPECT_EQ(Notes(Cell(s, 6, 0)), (std::vector<int>{79, -2, -3}));  // top of the chord
  EXPECT_EQ(Syllable(s, 0, 0, 0), "Hel");
  // A "begin" syllable gets no blank, and an "end" syllable gets a blank after it.
  EXPECT_EQ(Syllable(s, 1, 1, 0), "lo ");
  EXPECT_EQ(Syllable(s, 1, 0, 0), "");  // melisma note: no syllable
  EXPECT_EQ(r.report.syllables, 2);
}

TEST(MusicXmlReader, LyricsOfVerseOneInShiftJis) {
  // Only verse 1 is kept. Syllables longer than the 7-byte field are cut, and the verse number
  // "1." is dropped.
  const Read r = ReadScore(Score(Measure(
      Attributes() + Note("A4", 12, Lyric("さ") + Lyric("two", "single", 2)) +
      Note("A4", 12, Lyric("く")) + Note("B4", 12, Lyric("あいうえお")) +
      Note("B4", 6, Lyric("1. Strength")) + Note("B4", 6, Lyric("ex", "begin")))));
  ASSERT_TRUE(r.report.read);
  EXPECT_EQ(Syllable(*r.song, 0, 0, 0), Utf8ToSjis("さ"));
  EXPECT_EQ(Syllable(*r.song, 1, 0, 0), Utf8ToSjis("く"));
  EXPECT_EQ(Syllable(*r.song, 2, 0, 0), Utf8ToSjis("あいう"));  // cut to 7 bytes, whole characters
  // "Strength" plus its blank is 9 bytes, so only 7 fit; the two cut syllables are reported
  // together.
  EXPECT_EQ(Syllable(*r.song, 3, 0, 0), "Strengt");
  EXPECT_EQ(Syllable(*r.song, 3, 1, 0), " ex");  // the blank the full field had no room for
  bool cutReported = false;
  for (const std::string& c : r.report.cuts) cutReported |= c.find("2 syllables cut") != std::string::npos;
  EXPECT_TRUE(cutReported) << ::testing::PrintToString(r.report.cuts);
}

// What Shift-JIS lacks is laid on what it has, never on "?": a verse number with a no-break
// space before the syllable goes, letters with marks become their base letters (also in the
// credits), a no-break space inside a syllable becomes a blank.
TEST(MusicXmlReader, LettersWithoutAShiftJisFormFoldToTheirBaseLetters) {
  // Marked Latin letters fold to their base letters and Æ to "AE". The combining diaeresis is
  // dropped, and the no-break space inside "a b" becomes a blank. "×÷" keeps its Shift-JIS form,
  // and the title folds the same way.
  const Read r = ReadScore(Score(
      Measure(Attributes() + Note("A4", 12, Lyric("1.\u00a0Min")) + Note("A4", 12, Lyric("dő", "begin")) +
              Note("B4", 12, Lyric("ű", "middle")) + Note("B4", 12, Lyric("łza", "end"))) +
          Measure(Note("C5", 12, Lyric("Ærø")) + Note("C5", 12, Lyric("șo\u0308")) +
                  Note("C5", 12, Lyric("a\u00a0b")) + Note("C5", 12, Lyric("×÷"))),
      "<work><work-title>Dvořák Łódź</work-title></work>"));
  ASSERT_TRUE(r.report.read);
  std::vector<std::string> texts;
  for (int c = 0; c < 8; ++c) texts.push_back(Syllable(*r.song, c, 0, 0));
  EXPECT_EQ(texts, (std::vector<std::string>{"Min ", "do", "u", "lza ", "AEro ", "so ", "a b ", Utf8ToSjis("×÷")}));
  EXPECT_EQ(FieldText(r.song->header.title), "Dvorak Lodz");
}

// A score without lyrics reads as an instrumental tune, and says so.
TEST(MusicXmlReader, AScoreWithoutLyricsSaysItIsAnInstrumentalTune) {
  // Two notes and no lyric elements.
  const Read r = ReadScore(Score(Measure(Attributes() + Note("C5", 24) + Note("D5", 24))));
  ASSERT_TRUE(r.report.read);
  EXPECT_EQ(r.report.syllables, 0);
  // The report names the tune as instrumental among its approximations.
  EXPECT_NE(std::find(r.report.approximations.begin(), r.report.approximations.end(),
                      "no lyrics: an instrumental tune, played whole by the interlude part"),
            r.report.approximations.end())
      << ::testing::PrintToString(r.report.approximations);
}

TEST(MusicXmlReader, PickupEndsTheFirstBar) {
  // The implicit measure holds one beat, so it is laid at the end of the first bar. The last
  // measure has only three beats.
  const Read r = ReadScore(Score(
      Measure(Attributes() + Note("G4", 12, Lyric("a")), " number=\"0\" implicit=\"yes\"") +
      Measure(Note("C5", 48, Lyric("b"))) + Measure(Note("D5", 36))));
  ASSERT_TRUE(r.report.read);
  EXPECT_EQ(r.song->bars, 3);
  // Beats 0 to 2 of the pickup bar are rest, the pickup G4 (67) sits on beat 3, and the full
  // measure starts at beat 4.
  EXPECT_EQ(Cell(*r.song, 0, 0).notes[0], -1);
  EXPECT_EQ(Cell(*r.song, 3, 0).notes[0], 67);
  EXPECT_EQ(Cell(*r.song, 4, 0).notes[0], 72);
  EXPECT_EQ(Cell(*r.song, 8, 0).notes[0], 74);
  EXPECT_EQ(Cell(*r.song, 11, 0).notes[0], -1);  // the short last measure ends in a rest
}

TEST(MusicXmlReader, RepeatsAndEndingsPlayInOrder) {
  const std::string forward = "<barline location=\"left\"><repeat direction=\"forward\"/></barline>";
  const std::string ending1 = "<barline location=\"left\"><ending number=\"1\" type=\"start\"/></barline>";
  const std::string back =
      "<barline location=\"right\"><ending number=\"1\" type=\"stop\"/><repeat direction=\"backward\"/></barline>";
  const std::string ending2 = "<barline location=\"left\"><ending number=\"2\" type=\"start\"/></barline>";
  const std::string end2 = "<barline location=\"right\"><ending number=\"2\" type=\"discontinue\"/></barline>";
  // The measures are played as C, D, first ending E, back to D, second ending F, then G: six bars
  // from five measures.
  const Read r = ReadScore(Score(Measure(Attributes() + Note("C4", 48)) +
                                 Measure(forward + Note("D4", 48, Lyric("one") + Lyric("two", "single", 2))) +
                                 Measure(ending1 + Note("E4", 48) + back) +
                                 Measure(ending2 + Note("F4", 48) + end2) + Measure(Note("G4", 48))));
  ASSERT_TRUE(r.report.read);
  EXPECT_EQ(r.report.measuresPlayed, 6);
  ASSERT_EQ(r.song->bars, 6);
  std::vector<int> firsts;
  for (int bar = 0; bar < 6; ++bar) firsts.push_back(Cell(*r.song, bar * 4, 0).notes[0]);
  EXPECT_EQ(firsts, (std::vector<int>{60, 62, 64, 62, 65, 67}));
  // The second time through, the second verse is sung.
  EXPECT_EQ(Syllable(*r.song, 4, 0, 0), "one ");
  // On the second pass the D4 at beat 12 is sung with its verse-2 syllable.
  EXPECT_EQ(Syllable(*r.song, 12, 0, 0), "two ");
}

TEST(MusicXmlReader, LongScoresAreCutAtTheDocumentsCapacity) {
  // One 4/4 measure and 299 more make 300, more than the document holds.
  std::string measures = Measure(Attributes() + Note("C4", 48, Lyric("la")));
  for (int i = 0; i < 299; ++i) measures += Measure(Note("C4", 24, Lyric("la")) + Note("D4", 24, Lyric("li")));
  const Read r = ReadScore(Score(measures));
  ASSERT_TRUE(r.report.read);
  EXPECT_EQ(r.song->bars, 256);
  EXPECT_EQ(r.song->BeatCount(), CSongData::kMaxBeats);
  ASSERT_FALSE(r.report.cuts.empty());
  EXPECT_NE(r.report.cuts[0].find("cut after bar 256"), std::string::npos) << r.report.cuts[0];
  // The cut keeps 256 bars, 1024 beats. Beat 1022 is the third beat of the last bar, where each
  // later measure has its D4 (62).
  EXPECT_EQ(Cell(*r.song, 1022, 0).notes[0], 62);
}

TEST(MusicXmlReader, TimewiseScoresReadAsPartwise) {
  // Both forms describe the same two measures, so the melody cells and chord table must match byte
  // for byte.
  const std::string partwise = Score(Measure(Attributes() + Harmony("G", "major") + Note("G4", 48, Lyric("do"))) +
                                     Measure(Note("A4", 48, Lyric("re"))));
  const std::string timewise =
      "<?xml version=\"1.0\"?><score-timewise version=\"3.1\"><part-list><score-part id=\"P1\">"
      "<part-name>M</part-name></score-part></part-list>"
      "<measure number=\"1\"><part id=\"P1\">" + Attributes() + Harmony("G", "major") +
      Note("G4", 48, Lyric("do")) + "</part></measure><measure number=\"2\"><part id=\"P1\">" +
      Note("A4", 48, Lyric("re")) + "</part></measure></score-timewise>";
  const Read a = ReadScore(partwise);
  const Read b = ReadScore(timewise);
  ASSERT_TRUE(b.report.read) << b.report.error;
  EXPECT_EQ(std::memcmp(a.song->melodyCells.data(), b.song->melodyCells.data(), sizeof a.song->melodyCells), 0);
  EXPECT_EQ(std::memcmp(a.song->chordTable.data(), b.song->chordTable.data(), sizeof a.song->chordTable), 0);
}

TEST(MusicXmlReader, ScoresWithoutHarmonyOrLyrics) {
  const Read r = ReadScore(Score(Measure(Attributes("3/4", 2) + Note("D4", 36)) + Measure(Note("E4", 36))));
  ASSERT_TRUE(r.report.read);
  // Without harmony every beat takes the key's name as its keyName field spells it: two sharps in
  // major give "D " with its blank.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(FieldText(r.song->chordTable[size_t(i)].chord1), "D ");
  EXPECT_EQ(r.report.syllables, 0);
  EXPECT_EQ(Lyrics(*r.song), "");
  EXPECT_EQ(Cell(*r.song, 3, 0).notes[0], 64);
}

// Each case starts from a document whose bars were set to 7, so a refused read must leave it
// unchanged.
TEST(MusicXmlReader, BadInputIsRefusedWithItsReason) {
  TempFolder folder;
  // This archive has no META-INF/container.xml, and the error names that entry.
  const std::string notMxl = WriteZip(folder, "notes.mxl", {{"readme.txt", "hello"}});
  // This archive has a container whose root file is not in the archive, and the error says it is
  // missing.
  const std::string noRoot = WriteZip(folder, "noroot.mxl", {{"META-INF/container.xml", kContainer}});
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"<score-partwise><part id=\"P1\"><measure>", "not well-formed"},
      {"", "not well-formed"},
      {"<html><body/></html>", "not a MusicXML score"},
      {"<score-partwise version=\"3.1\"><part-list/></score-partwise>", "no part"},
      {std::string("PK\x03\x04garbage", 11), "not a readable zip"},
      {[&] { auto b = test::ReadBytes(notMxl); return std::string(b.begin(), b.end()); }(), "META-INF/container.xml"},
      {[&] { auto b = test::ReadBytes(noRoot); return std::string(b.begin(), b.end()); }(), "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto song = std::make_unique<CSongData>();
    song->bars = 7;
    const MusicXmlReport report = ReadMusicXml(Bytes(c.bytes), *song);
    EXPECT_FALSE(report.read);
    EXPECT_NE(report.error.find(c.reason), std::string::npos) << report.error;
    EXPECT_EQ(song->bars, 7);  // left as it was
  }
}

TEST(MusicXmlReader, SongFilesOpenThroughTheSongReader) {
  TempFolder folder;
  const std::string score = Score(Measure(Attributes("3/4", 1) + Harmony("G", "major") + Note("G4", 36, Lyric("la"))));
  // The same one-bar 3/4 score in G is written both as plain XML and inside a zip with its
  // container.
  const std::string xml = folder.Write("song.musicxml", std::vector<uint8_t>(score.begin(), score.end()));
  const std::string mxl = WriteZip(folder, "song.mxl", {{"META-INF/container.xml", kContainer}, {"score/song.xml", score}});
  const std::string bad = folder.Write("bad.xml", {'<', 'a', '>'});
  for (const std::string& path : {xml, mxl}) {
    SCOPED_TRACE(path);
    int bars = 0, beats = 0, key = 0;
    auto song = std::make_unique<CSongData>(path, bars, beats, key);
    EXPECT_EQ(song->ReadResult(), SongReadResult::Read);
    EXPECT_EQ(bars, 1);
    EXPECT_EQ(beats, 3);
    EXPECT_EQ(key, 1);
    // The document records the path it was read from.
    EXPECT_EQ(FieldText(song->sourcePath), path);
    EXPECT_EQ(FieldText(song->keyName), "G ");
  }
  ScopedRecordingSink sink;
  int bars = 0, beats = 0, key = 0;
  auto song = std::make_unique<CSongData>(bad, bars, beats, key);
  // An unreadable file is refused: the bars out-parameter comes back as 4, and the sink receives
  // exactly one message naming the reason.
  EXPECT_EQ(song->ReadResult(), SongReadResult::Refused);
  EXPECT_EQ(bars, 4);
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_NE(sink->Texts()[0].find("not well-formed"), std::string::npos);

  // Song paths are matched by extension without regard to case; a bare "mwd" with no dot is no
  // song path.
  for (const char* p : {"a.mwd", "b.MusicXML", "c.xml", "d.MXL"}) EXPECT_TRUE(IsSongPath(p)) << p;
  for (const char* p : {"a.mid", "b.txt", "mwd", "c.kar"}) EXPECT_FALSE(IsSongPath(p)) << p;
}

}  // namespace
}  // namespace vmp
