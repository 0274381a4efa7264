// Offline rendering of a Standard MIDI File into a WAV file.
#include "playback/offline_render.h"

#include <gtest/gtest.h>

#include "tests/playback/wav_reader.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

#if VMP_HAVE_FLUIDSYNTH

std::vector<uint8_t> Chunk(const char* id, std::vector<uint8_t> body) {
  std::vector<uint8_t> out(id, id + 4);
  const uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Format 1 at 480 ticks per quarter: two half notes, the first at 600000 us per quarter
// (1.2 s), the second after a change to 300000 (0.6 s): 1.8 s in all.
std::vector<uint8_t> TwoTempoSong() {
  std::vector<uint8_t> file = Chunk("MThd", {0, 1, 0, 2, 0x01, 0xE0});
  const auto conductor = Chunk("MTrk", {
      0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,        // tempo 600000
      0x87, 0x40, 0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0,  // at 960: tempo 300000
      0x87, 0x40, 0xFF, 0x2F, 0x00});                  // end at 1920
  const auto notes = Chunk("MTrk", {
      0x00, 0xC0, 0x00,                                // piano
      0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x40,
      0x00, 0x90, 0x40, 0x64, 0x87, 0x40, 0x80, 0x40, 0x40,
      0x00, 0xFF, 0x2F, 0x00});
  file.insert(file.end(), conductor.begin(), conductor.end());
  file.insert(file.end(), notes.begin(), notes.end());
  return file;
}

TEST(OfflineRender, ASmallSongBecomesAWavAsLongAsTheSong) {
  test::TempFolder folder;
  RenderOptions options;
  options.midiPath = folder.File("song.mid");
  options.wavPath = folder.File("song.wav");
  test::WriteBytes(options.midiPath, TwoTempoSong());

  const RenderResult result = RenderMidiToWav(options);
  ASSERT_EQ(result.status, RenderStatus::Ok) << result.detail;
  const test::WavContent wav = test::ReadWav(options.wavPath);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sampleRate, 44100);
  EXPECT_EQ(wav.Frames(), result.frames);
  EXPECT_NEAR(wav.Seconds(), 1.8, 0.5);
  EXPECT_GT(wav.Peak(), 1000);
  // The second note, after the tempo change, sounds too.
  const size_t second = static_cast<size_t>(1.4 * 44100) * 2;
  ASSERT_LT(second + 2000, wav.samples.size());
  int peak = 0;
  for (size_t i = second; i < second + 2000; ++i) peak = std::max(peak, std::abs(int(wav.samples[i])));
  EXPECT_GT(peak, 500);
}

TEST(OfflineRender, BadInputsAreRefusedWithTheirReason) {
  test::TempFolder folder;
  const std::string song = folder.File("song.mid");
  test::WriteBytes(song, TwoTempoSong());
  const std::string text = folder.File("notes.txt");
  test::WriteBytes(text, {'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string midi, wav, soundFont;
    RenderStatus expected;
  };
  const Case cases[] = {
      {text, folder.File("a.wav"), kDefaultSoundFont, RenderStatus::NotMidiFile},
      {folder.File("missing.mid"), folder.File("b.wav"), kDefaultSoundFont, RenderStatus::NotMidiFile},
      {song, folder.File("c.wav"), folder.File("missing.sf2"), RenderStatus::SoundFontFailed},
      {song, folder.File("no-folder/d.wav"), kDefaultSoundFont, RenderStatus::CannotWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.midi + " -> " + c.wav);
    RenderOptions options;
    options.midiPath = c.midi;
    options.wavPath = c.wav;
    options.soundFont = c.soundFont;
    const RenderResult result = RenderMidiToWav(options);
    EXPECT_EQ(result.status, c.expected);
    EXPECT_EQ(result.frames, 0u);
  }
}

#endif

}  // namespace
}  // namespace vmp
