// The built-in synthesizer port rendering in real time into a WAV file (no sound card used).
#include <gtest/gtest.h>

#include <thread>

#include "playback/midi_out.h"
#include "tests/playback/wav_reader.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

#if VMP_HAVE_FLUIDSYNTH

class FluidPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetMidiOutSettings();
    ResetMidiOutMessages();
  }
  void TearDown() override {
    SetMidiOutSettings(saved_);
    ResetMidiOutMessages();
  }
  void UseSynth(const std::string& audioDriver, const std::string& soundFont = kDefaultSoundFont) {
    MidiOutSettings settings;
    settings.port = "fluidsynth";
    settings.devices = std::vector<std::string>{"fluidsynth"};
    settings.audioDriver = audioDriver;
    settings.soundFont = soundFont;
    settings.wavPath = wavPath_;
    SetMidiOutSettings(settings);
  }
  // Plays a chord for `heldMs` and closes the port.
  static void PlayChord(CMidiOut& out, int heldMs) {
    out.GmSystemOn();
    out.ProgramChange(0, 0);
    for (uint8_t note : {60, 64, 67}) out.NoteOn(note, 110, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
    out.AllNotesOff();
    out.Close();
  }

  test::TempFolder folder_;
  std::string wavPath_ = folder_.File("playback.wav");
  ScopedRecordingSink sink_;
  MidiOutSettings saved_;
};

TEST_F(FluidPortTest, InFileModeNotesBecomeSoundInTheWavFile) {
  UseSynth("file");
  CMidiOut out(CMidiOut::kMidiMapper);
  ASSERT_TRUE(out.IsOpen());
  PlayChord(out, 600);

  const test::WavContent wav = test::ReadWav(wavPath_);
  ASSERT_TRUE(wav.valid);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sampleRate, 44100);
  // Real time: the file is as long as the port was open (a free-running render would have
  // written a minute of sound by now), give or take scheduling.
  EXPECT_GE(wav.Seconds(), 0.55);
  EXPECT_LT(wav.Seconds(), 1.5);
  EXPECT_GT(wav.Peak(), 1000);
  // The file was asked for, so nothing is shown.
  EXPECT_TRUE(sink_->Texts().empty());
}

TEST_F(FluidPortTest, WithoutAWorkingAudioDriverItFallsBackToTheWavFileAndSaysWhere) {
  UseSynth("no-such-driver");
  for (int run = 0; run < 2; ++run) {
    CMidiOut out(CMidiOut::kMidiMapper);
    ASSERT_TRUE(out.IsOpen());
    PlayChord(out, 200);
  }
  EXPECT_GT(test::ReadWav(wavPath_).Peak(), 1000);
  // Said once per run, with the path.
  EXPECT_EQ(sink_->Texts(),
            std::vector<std::string>{std::string(kWavFallbackMessage) + " [" + wavPath_ + "]"});
}

TEST_F(FluidPortTest, ASecondPortCannotRenderIntoTheBusyWavFile) {
  UseSynth("file");
  CMidiOut first(CMidiOut::kMidiMapper);
  ASSERT_TRUE(first.IsOpen());
  CMidiOut second(CMidiOut::kMidiMapper);
  EXPECT_FALSE(second.IsOpen());
  const std::string detail = "[WAV: " + wavPath_ + "]";
  EXPECT_EQ(sink_->Texts(),
            (std::vector<std::string>{
                "指定されたリソースは既に割り当てられています。 " + detail,
                "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、"
                "ＰＣを再起動してください。 " + detail}));
  first.Close();
  EXPECT_TRUE(second.Open(CMidiOut::kMidiMapper));
}

TEST_F(FluidPortTest, AMissingSoundFontFailsTheOpenWithItsPath) {
  const std::string missing = folder_.File("missing.sf2");
  UseSynth("file", missing);
  CMidiOut out(CMidiOut::kMidiMapper);
  EXPECT_FALSE(out.IsOpen());
  const std::string reason = "指定されたポインタまたは構造体は無効です。 [SoundFont: " + missing + "]";
  EXPECT_EQ(sink_->Texts(),
            (std::vector<std::string>{
                reason, "MDCT07000001 Midiデバイスのオープンに失敗しました。連続して発生する場合は、"
                        "ＰＣを再起動してください。 [SoundFont: " + missing + "]"}));
}

#endif

}  // namespace
}  // namespace vmp
