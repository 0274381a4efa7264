// Offline rendering of a Standard MIDI File into a WAV file.
#include "playback/offline_render.h"

#include <gtest/gtest.h>

#include "tests/playback/wav_reader.h"
#include "tests/support/smf_bytes.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

#if VMP_HAVE_FLUIDSYNTH

using test::Chunk;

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
  // Brought to the default loudness where the build can measure it.
  if (HaveLoudnessMeter()) {
    ASSERT_TRUE(result.normalised);
    EXPECT_NEAR(result.loudness.after.integratedLufs, -16, 1);
    EXPECT_LE(result.loudness.after.truePeakDbtp, -1);
  }
}

// A format-0 song at 480 ticks per quarter and 500000 us per quarter (1 ms per tick, nearly:
// 480 ticks are 0.5 s) from (tick, bytes) events in order, ending at `endTick`.
std::vector<uint8_t> Song(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& events,
                          uint32_t endTick) {
  std::vector<uint8_t> body = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  uint32_t now = 0;
  auto delta = [&](uint32_t tick) {
    uint32_t d = tick - now;
    now = tick;
    uint8_t tmp[4];
    int n = 0;
    tmp[n++] = d & 0x7F;
    while (d >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (d & 0x7F));
    while (n) body.push_back(tmp[--n]);
  };
  for (const auto& [tick, bytes] : events) {
    delta(tick);
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  delta(endTick);
  body.insert(body.end(), {0xFF, 0x2F, 0x00});
  std::vector<uint8_t> file = Chunk("MThd", {0, 0, 0, 1, 0x01, 0xE0});
  const auto track = Chunk("MTrk", body);
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

double SecondsOfTick(uint32_t tick) { return tick * 0.5 / 480; }

// The first frame from `from` on whose level reaches `threshold`.
size_t FirstSound(const test::WavContent& wav, size_t from, int threshold) {
  for (size_t frame = from; frame < wav.Frames(); ++frame) {
    if (std::abs(int(wav.samples[2 * frame])) >= threshold ||
        std::abs(int(wav.samples[2 * frame + 1])) >= threshold) {
      return frame;
    }
  }
  return wav.Frames();
}

TEST(OfflineRender, NotesStartOnTimeAndTheFileEndsWithTheSong) {
  // A note after 3 s of silence, then 1 s more: whatever size the synthesizer renders in,
  // the note must not move, and the file is the song plus the tail.
  test::TempFolder folder;
  RenderOptions options;
  options.midiPath = folder.File("late.mid");
  options.wavPath = folder.File("late.wav");
  test::WriteBytes(options.midiPath, Song({{0, {0xC0, 0x73}},  // woodblock: a sharp attack
                                           {2880, {0x90, 60, 100}},
                                           {2928, {0x80, 60, 0}}},
                                          3840));
  const RenderResult result = RenderMidiToWav(options);
  ASSERT_EQ(result.status, RenderStatus::Ok) << result.detail;
  const test::WavContent wav = test::ReadWav(options.wavPath);
  ASSERT_TRUE(wav.valid);
  const double onset = FirstSound(wav, 0, 64) / 44100.0;
  EXPECT_GE(onset, SecondsOfTick(2880));
  EXPECT_LT(onset, SecondsOfTick(2880) + 0.01);
  EXPECT_NEAR(wav.Seconds(), SecondsOfTick(3840) + options.tailMs / 1000.0, 0.005);
}

TEST(OfflineRender, EndingFadedTailsChangesNothingAudible) {
  // A steel guitar chord (releases of 6 to 9 s) and an organ note held by the sustain pedal
  // for 4 s after its note off, in 9 s. With the tails ended the sound is the same to within
  // a few steps of 16 bits, and the held note is not cut.
  const std::vector<uint8_t> song = Song({{0, {0xC0, 25}},
                                          {0, {0xC1, 16}},
                                          {0, {0xB1, 64, 127}},
                                          {0, {0x90, 60, 110}},
                                          {0, {0x90, 64, 110}},
                                          {0, {0x90, 67, 110}},
                                          {0, {0x91, 72, 100}},
                                          {240, {0x81, 72, 0}},
                                          {480, {0x80, 60, 0}},
                                          {480, {0x80, 64, 0}},
                                          {480, {0x80, 67, 0}},
                                          {4080, {0xB1, 64, 0}}},
                                         8640);
  test::TempFolder folder;
  test::WavContent wav[2];
  for (int trim = 0; trim < 2; ++trim) {
    RenderOptions options;
    options.midiPath = folder.File("tails.mid");
    options.wavPath = folder.File("tails" + std::to_string(trim) + ".wav");
    options.trimTails = trim == 1;
    options.loudnessLufs.reset();  // both at the synthesizer's level, step for step
    test::WriteBytes(options.midiPath, song);
    const RenderResult result = RenderMidiToWav(options);
    ASSERT_EQ(result.status, RenderStatus::Ok) << result.detail;
    wav[trim] = test::ReadWav(options.wavPath);
    ASSERT_TRUE(wav[trim].valid);
  }
  ASSERT_EQ(wav[0].samples.size(), wav[1].samples.size());
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < wav[0].samples.size(); ++i) {
    const int diff = std::abs(int(wav[0].samples[i]) - int(wav[1].samples[i]));
    if (diff > worst) worst = diff, worstAt = i;
  }
  EXPECT_LE(worst, 8) << "at " << worstAt / 2 / 44100.0 << " s";
  // Just before the pedal lifts, the held organ note still sounds at its full level.
  const size_t beforeLift = static_cast<size_t>((SecondsOfTick(4080) - 0.1) * 44100);
  EXPECT_LT(FirstSound(wav[1], beforeLift, 800), beforeLift + 4410);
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

TEST(OfflineRender, SoundMixedInIsWrittenWithTheRenderAndMayLengthenIt) {
  test::TempFolder folder;
  test::WriteBytes(folder.File("song.mid"), TwoTempoSong());
  // A quarter-scale square wave of 3 s, longer than the 1.8 s song; mixed into both channels.
  auto square = [](std::vector<float>& stereo) {
    const size_t frames = 3 * 44100;
    if (stereo.size() < 2 * frames) stereo.resize(2 * frames, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
      const float v = (i / 50) % 2 ? 0.25f : -0.25f;
      stereo[2 * i] += v;
      stereo[2 * i + 1] += v;
    }
    return true;
  };
  for (const bool withSong : {true, false}) {
    RenderOptions options;
    options.midiPath = withSong ? folder.File("song.mid") : "";
    options.wavPath = folder.File("mix.wav");
    options.loudnessLufs.reset();
    options.mix = square;
    const RenderResult result = RenderMidiToWav(options);
    ASSERT_EQ(result.status, RenderStatus::Ok) << result.detail;
    const test::WavContent wav = test::ReadWav(options.wavPath);
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.Frames(), 3u * 44100) << withSong;
    // After the song only the square is left, at its own level.
    const size_t late = size_t(2.5 * 44100) * 2;
    EXPECT_NEAR(std::abs(int(wav.samples[late])), 8192, 2) << withSong;
    // During the song the synthesizer adds to it; without one the square is all there is.
    int early = 0;
    for (size_t i = 0; i < 44100; ++i) early = std::max(early, std::abs(int(wav.samples[2 * i])));
    if (withSong) {
      EXPECT_GT(early, 8200);
    } else {
      EXPECT_LE(early, 8193);
    }
  }
  // A mix that cannot be made ends the render.
  RenderOptions failing;
  failing.midiPath = folder.File("song.mid");
  failing.wavPath = folder.File("failed.wav");
  failing.mix = [](std::vector<float>&) { return false; };
  EXPECT_EQ(RenderMidiToWav(failing).status, RenderStatus::MixFailed);
}

#endif

}  // namespace
}  // namespace vmp
