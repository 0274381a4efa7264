// The karaoke file of a sample song checked by independent programs: Python's mido reads
// the arrangement, a small reader of our own extracts the XFKM lyrics for comparison with
// the song's syllables and ticks, TiMidity++ renders it, and the offline render of the song
// has its duration. Uses the `velmorant` command of this build for the arrangement.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "midi/karaoke_file.h"
#include "platform/message_sink.h"
#include "tests/playback/wav_reader.h"
#include "tests/support/test_support.h"

#include "song/song_data.h"

namespace vmp {
namespace {

// Prints "type division tracks length", then "notes CHANNEL COUNT" per channel, then one
// "lyric TICK HEX" line per lyric meta of the XFKM chunk (read as a track by mido after
// its tag is renamed, so that mido's own event reader decodes it).
const char* kMidoScript = R"PY(
import io, struct, sys, mido
path = sys.argv[1]
m = mido.MidiFile(path)
print(m.type, m.ticks_per_beat, len(m.tracks), "%.3f" % m.length)
counts = {}
for msg in m.tracks[0]:
    if msg.type == 'note_on' and msg.velocity > 0:
        counts[msg.channel] = counts.get(msg.channel, 0) + 1
for ch in sorted(counts):
    print("notes", ch, counts[ch])
data = open(path, 'rb').read()
at = data.find(b'XFKM')
size = struct.unpack('>I', data[at + 4:at + 8])[0]
chunk = b'MTrk' + data[at + 4:at + 8 + size]
lyrics = mido.MidiFile(file=io.BytesIO(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) + chunk))
tick = 0
for msg in lyrics.tracks[0]:
    tick += msg.time
    if msg.type == 'lyrics':
        print("lyric", tick, msg.text.encode('latin1').hex())
)PY";

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Tools : ::testing::Test {
  void SetUp() override {
    velmorant = test::BinaryPath("cli/velmorant");
    if (!std::ifstream(velmorant)) GTEST_SKIP() << "velmorant is not built";
    if (test::RunCommand(std::string(test::kSystemPython) + " -c 'import mido'") != 0) {
      GTEST_SKIP() << "python3-mido is missing";
    }
  }
  std::string Run(const std::string& arguments, int* status = nullptr) {
    std::string out;
    const int rc = test::RunCommand(velmorant + " --program-folder " + test::SourcePath("data") +
                                        " " + arguments + " 2>&1",
                                    &out);
    if (status) *status = rc;
    return out;
  }

  std::string velmorant;
  test::TempFolder folder;
};

TEST_F(Tools, SampleSongKaraokeFileIsReadByMidoAndTimidityAndCarriesTheSyllables) {
  // The engine's file of the whole song, made into a karaoke file as the arrangement run's
  // step 12 does (the song's style has no triplet feel).
  const std::string song = test::SourcePath("data/Library/furusato.mwd");
  const std::string karaoke = folder.File("furusato.mid");
  int status = 0;
  const std::string log = Run("arrange " + song + " -o " + karaoke + " --seed 7 --engine-only", &status);
  ASSERT_EQ(status, 0) << log;
  int bars = 0, beatsPerBar = 0, keyIndex = 0;
  CSongData document(song, bars, beatsPerBar, keyIndex);
  {
    ScopedRecordingSink sink;
    ASSERT_TRUE(BuildKaraokeFile(CSongData(document, 0, document.UsableBars()), karaoke, 0));
    EXPECT_TRUE(sink->Texts().empty());
  }

  // mido: one format-0 track at 480 with the arrangement's notes, channel by channel.
  const std::string script = folder.File("read.py");
  std::ofstream(script) << kMidoScript;
  std::string out;
  ASSERT_EQ(test::RunCommand(std::string(test::kSystemPython) + " " + script + " " + karaoke, &out), 0)
      << out;
  std::istringstream lines(out);
  int type = -1, division = 0, tracks = 0;
  double seconds = 0;
  lines >> type >> division >> tracks >> seconds;
  EXPECT_EQ(type, 0);
  EXPECT_EQ(division, 480);
  EXPECT_EQ(tracks, 1);
  std::map<int, int> midoNotes;
  std::vector<std::pair<int, std::string>> midoLyrics;
  std::string word;
  while (lines >> word) {
    if (word == "notes") {
      int channel = 0, count = 0;
      lines >> channel >> count;
      midoNotes[channel] = count;
    } else if (word == "lyric") {
      int tick = 0;
      std::string hex;
      lines >> tick >> hex;
      midoLyrics.emplace_back(tick, hex);
    }
  }
  ScopedRecordingSink sink;
  int readStatus = 0;
  CXfKaraokeFile file(karaoke, 0, &readStatus);
  ASSERT_EQ(readStatus, 1);
  std::map<int, int> ourNotes;
  for (int i = 0; i < file.Track()->EventCount(); ++i) {
    const CMidiEvent& e = file.Track()->Event(i);
    if (e.kind == EventKind::NoteWithDuration && e.velocity > 0) ++ourNotes[e.channel];
  }
  EXPECT_EQ(midoNotes, ourNotes);
  EXPECT_GT(midoNotes[0], 100);  // the guide melody is on channel 0 after the exchange

  // The lyrics: every syllable of the song in order, at its half-beat and sub-slot
  // (480 ticks a beat; two sub-slots of 120 ticks, or three of 80).
  std::vector<std::pair<int, std::string>> expected;
  for (int cell = 0; cell < document.BeatCount() * 2; ++cell) {
    const MelodyCell& c = document.melodyCells[size_t(cell)];
    const int slots = c.notes[2] == -3 ? 2 : 3;
    for (int k = 0; k < slots; ++k) {
      const std::string text = document.SyllableText(cell, k);
      if (!text.empty()) expected.emplace_back(cell * 240 + k * (480 / slots / 2), Hex(text));
    }
  }
  ASSERT_GT(expected.size(), 100u);
  EXPECT_EQ(midoLyrics, expected);

  // TiMidity++ renders it without complaint.
  std::string timidity;
  if (test::RunCommand("command -v timidity >/dev/null") != 0) GTEST_SKIP() << "timidity is missing";
  ASSERT_EQ(test::RunCommand("timidity -Ow -o " + folder.File("t.wav") + " " + karaoke + " 2>&1",
                             &timidity),
            0)
      << timidity;
  for (const char* bad : {"rror", "Not a MIDI", "orrupt", "nknown chunk"}) {
    EXPECT_EQ(timidity.find(bad), std::string::npos) << timidity;
  }
  const test::WavContent rendered = test::ReadWav(folder.File("t.wav"));
  EXPECT_GT(rendered.Peak(), 1000);

  // The offline render of the song (arranged the same way) is not silent and lasts as long
  // as the file mido measured, plus the render's 200 ms tail.
  const std::string wav = folder.File("furusato.wav");
  const std::string renderLog = Run("render " + song + " -o " + wav + " --seed 7", &status);
  ASSERT_EQ(status, 0) << renderLog;
  const test::WavContent ours = test::ReadWav(wav);
  ASSERT_TRUE(ours.valid);
  EXPECT_GT(ours.Peak(), 1000);
  EXPECT_NEAR(ours.Seconds(), seconds, 0.5);
  EXPECT_FALSE(std::ifstream(wav + ".arranged.mid"));  // the intermediate file is removed
}

}  // namespace
}  // namespace vmp
