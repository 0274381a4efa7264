// The stand-in singer, loaded through the host like the singing run loads it and sung into
// memory: pitch, onset timing and vowel formants measured on the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/folders.h"
#include "platform/message_sink.h"
#include "voice/plugin_folder.h"
#include "plugins/singer_synth.h"
#include "tests/voicehost/singer_driver.h"

namespace vmp {
namespace {

using test::SungNoteAt;

struct SingerHost {
  SingerHost() {
    previous = GetWaveOutSettings();
    SetWaveOutSettings({"capture", ""});
    host.SetRenderThreadEnabled(false);
    loaded = host.LoadSingingPlugin(0, SINGER_PLUGIN_PATH);
  }
  ~SingerHost() { SetWaveOutSettings(previous); }
  WaveOutSettings previous;
  ScopedRecordingSink sink;
  CVstHostMain host{nullptr, -1, 2048, 4, 46, 10, nullptr, 0};
  bool loaded = false;
};

// A scale of syllables, legato, a quarter note (500 ms) each.
std::vector<SungNoteAt> Scale(int low) {
  const char* syllables[] = {"d o", "4 e", "m i", "p\\ a", "s o", "4 a", "S i", "d o",
                             "k a", "g e", "n o", "h a", "tS i", "j M", "w a", "b' i",
                             "ts M", "dz e", "N", "k' o"};
  const int steps[] = {0, 2, 4, 5, 7, 9, 11, 12, 11, 9, 7, 5, 4, 2, 0, 2, 4, 7, 9, 12};
  std::vector<SungNoteAt> notes;
  for (int i = 0; i < 20; ++i) notes.push_back({i * 500, low + steps[i], syllables[i]});
  return notes;
}

TEST(SingerQuality, TheFundamentalOfEachSustainedNoteIsWithinFiftyCents) {
  struct Voice {
    int value, low;
  };
  for (const Voice v : {Voice{0, 60}, Voice{1, 48}}) {
    SingerHost f;
    ASSERT_TRUE(f.loaded);
    const auto notes = Scale(v.low);
    const test::SingResult out = test::Sing(f.host, v.value, 500, notes, 600);
    int good = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
      const size_t start = size_t(out.expected[i]);
      const size_t length = i + 1 < notes.size() ? size_t(out.expected[i + 1]) - start : 22050;
      const double hz = test::MedianPitch(out.samples, start + length / 4, start + length * 3 / 4);
      const double cents = hz > 0 ? test::CentsBetween(hz, notes[i].pitch) : 1e9;
      if (std::fabs(cents) <= 50) ++good;
      std::printf("voice %d note %2zu %-5s %3d: %7.1f Hz %+7.1f cents\n", v.value, i,
                  notes[i].phoneme.c_str(), notes[i].pitch, hz, cents);
    }
    EXPECT_GE(good * 10, int(notes.size()) * 9) << "voice " << v.value;
    // Loud enough to hear, at the level of a guide vocal: well below full scale.
    int peak = 0;
    for (int16_t x : out.samples) peak = std::max(peak, std::abs(int(x)));
    std::printf("voice %d peak %d\n", v.value, peak);
    EXPECT_GT(peak, 2000);
    EXPECT_LT(peak, 16384);
  }
}

TEST(SingerQuality, EachSyllableStartsWithinThirtyMsOfItsSequence) {
  SingerHost f;
  ASSERT_TRUE(f.loaded);
  // Separate syllables: a quarter note of 250 ms holds a note for at most a second, so each
  // starts from silence 1.5 s after the last.
  const char* syllables[] = {"a", "k a", "s a", "t a", "n a", "h a", "m a", "4 a", "g a", "p a", "tS i", "w a"};
  std::vector<SungNoteAt> notes;
  for (int i = 0; i < 12; ++i) notes.push_back({i * 1500, 62 + (i % 5), syllables[i]});
  const test::SingResult out = test::Sing(f.host, 0, 250, notes, 1500);
  for (size_t i = 0; i < notes.size(); ++i) {
    const auto expected = size_t(out.expected[i]);
    // Silence before: the previous note was released.
    const int64_t onset = test::Onset(out.samples, expected > 4410 ? expected - 4410 : 0, expected + 13230, 0.1);
    ASSERT_GE(onset, 0) << i;
    const double errorMs = double(onset - int64_t(expected)) * 1000.0 / 44100.0;
    std::printf("onset %-5s %+6.1f ms\n", notes[i].phoneme.c_str(), errorMs);
    EXPECT_LE(std::fabs(errorMs), 30.0) << notes[i].phoneme;
  }
}

TEST(SingerQuality, TheFiveVowelsAreToldApartByTheirFirstTwoFormants) {
  const char vowels[] = {'a', 'i', 'M', 'e', 'o'};
  for (int voice : {0, 1}) {
    SingerHost f;
    ASSERT_TRUE(f.loaded);
    std::vector<SungNoteAt> notes;
    for (int i = 0; i < 5; ++i) notes.push_back({i * 1500, voice == 0 ? 57 : 48, std::string(1, vowels[i])});
    const test::SingResult out = test::Sing(f.host, voice, 500, notes, 1000);
    double f1[5], f2[5];
    for (int i = 0; i < 5; ++i) {
      const auto [a, b] = test::Formants(out.samples, size_t(out.expected[size_t(i)]) + 8820);
      f1[i] = a;
      f2[i] = b;
      std::printf("voice %d vowel %c: F1 %6.0f F2 %6.0f\n", voice, vowels[i], a, b);
    }
    // Each vowel lies nearest to its own expected place in the F1-F2 plane (log scale).
    const double s = singer::Voice(voice).formantScale;
    const double ref[5][2] = {{850, 1300}, {310, 2650}, {360, 1450}, {520, 2150}, {500, 900}};
    for (int i = 0; i < 5; ++i) {
      int nearest = -1;
      double best = 1e9;
      for (int j = 0; j < 5; ++j) {
        const double d = std::hypot(std::log(f1[i] / (ref[j][0] * s)), std::log(f2[i] / (ref[j][1] * s)));
        if (d < best) best = d, nearest = j;
      }
      EXPECT_EQ(nearest, i) << "voice " << voice << " vowel " << vowels[i];
    }
    // And the classic order: /a/ has the highest F1, /i/ the highest F2, /o/ the lowest F2.
    EXPECT_EQ(std::max_element(f1, f1 + 5) - f1, 0);
    EXPECT_EQ(std::max_element(f2, f2 + 5) - f2, 1);
    EXPECT_EQ(std::min_element(f2, f2 + 5) - f2, 4);
  }
}

TEST(SingerQuality, EveryPhonemeOfTheKanaTableIsUnderstood) {
  const char* phonemes[] = {"a", "i", "M", "e", "o", "N", "k a", "k' i", "s a", "S i", "t a", "tS i",
                            "ts M", "n a", "J i", "h a", "C i", "p\\ M", "m a", "m' i", "j a", "4 a",
                            "4' i", "w a", "g a", "g' i", "dz a", "dZ i", "d a", "b a", "b' i", "p a",
                            "p' i", "t' i", "d' i", "p\\' i", "N' a"};
  for (const char* text : phonemes) {
    const std::string compact = CompactPhoneme(text);
    const singer::Phoneme p = singer::ParsePhoneme(compact.c_str(), int(compact.size()));
    const bool vowelOnly = compact.size() == 1;
    EXPECT_EQ(p.consonant < 0, vowelOnly) << text;
    EXPECT_EQ(p.vowel, compact.back()) << text;
  }
}

TEST(SingerQuality, TheDecoderSingsOnlyCompleteNoteSequences) {
  singer::CSingerSynth synth;
  for (const CcPair& p : VoiceSetupPairs(1)) synth.ControlChange(p.controller, p.value);
  EXPECT_EQ(synth.CurrentVoice(), 1);
  EXPECT_FALSE(synth.Active());
  // A sequence cut before its last pair starts nothing.
  auto pairs = NoteSequencePairs(65, 750, "k' i");
  for (size_t i = 0; i + 1 < pairs.size(); ++i) synth.ControlChange(pairs[i].controller, pairs[i].value);
  EXPECT_EQ(synth.NotesStarted(), 0);
  // The whole sequence and the note end: one syllable, singing.
  for (const CcPair& p : pairs) synth.ControlChange(p.controller, p.value);
  for (const CcPair& p : NoteEndPairs()) synth.ControlChange(p.controller, p.value);
  EXPECT_EQ(synth.NotesStarted(), 1);
  EXPECT_TRUE(synth.Active());
  EXPECT_EQ(synth.CurrentVoice(), 1);  // the note end's values change nothing
  std::vector<float> out(4410);
  synth.Render(out.data(), int(out.size()));
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
  // All Notes Off releases; after the fade the voice is idle and silent.
  synth.ControlChange(123, 0);
  std::vector<float> tail(22050);
  synth.Render(tail.data(), int(tail.size()));
  EXPECT_FALSE(synth.Active());
  EXPECT_EQ(tail.back(), 0.0f);
}

TEST(SingerQuality, ANoteIsReleasedAfterFourQuarterNotesAndSwitchingOffSilences) {
  SingerHost f;
  ASSERT_TRUE(f.loaded);
  const test::SingResult out = test::Sing(f.host, 0, 250, {{0, 60, "a"}}, 2000);
  const size_t start = size_t(out.expected[0]);
  auto level = [&](size_t from) {
    double e = 0;
    for (size_t i = from; i < from + 441; ++i) e += double(out.samples[i]) * out.samples[i];
    return std::sqrt(e / 441);
  };
  EXPECT_GT(level(start + 22050), 500.0);   // 0.5 s: singing
  EXPECT_LT(level(start + 44100 + 13230), 50.0);  // 1.3 s: released after 1 s
  EXPECT_TRUE(f.sink->Texts().empty());

  // Switched off, the plug-in falls silent at once.
  auto* device = static_cast<CCaptureWaveDevice*>(f.host.WaveOut().Device());
  for (const CcPair& p : NoteSequencePairs(64, 500, "o")) f.host.QueueMidi(0xB0, p.controller, p.value);
  for (int i = 0; i < 30; ++i) test::RenderDue(f.host), device->Advance(441);
  f.host.Suspend(0);
  device->ClearCapture();
  for (int i = 0; i < 30; ++i) test::RenderDue(f.host), device->Advance(441);
  const auto& after = device->Captured();
  // What was already in the ring ahead of the device plays out; then silence.
  ASSERT_GT(after.size(), 6000u);
  EXPECT_TRUE(std::all_of(after.begin() + 4096, after.end(), [](int16_t x) { return x == 0; }));
}

// The whole real-time path: the render thread, the device thread writing the WAV file that
// stands in for the sound card, the ring re-queued as played, and the test syllable.
TEST(SingerRealTime, TheTestSyllableIsSungIntoTheWavFileOnTime) {
  const std::string path = (std::filesystem::temp_directory_path() / "vmp_singer_realtime.wav").string();
  std::filesystem::remove(path);
  const WaveOutSettings previous = GetWaveOutSettings();
  SetWaveOutSettings({"file", path});
  {
    ScopedRecordingSink sink;
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    ASSERT_TRUE(host.LoadSingingPlugin(0, SINGER_PLUGIN_PATH));
    ASSERT_TRUE(host.Running());
    host.SendTestSyllable(0, "a");  // returns after the set-up and 500 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    host.Shutdown(0);
    EXPECT_LT(host.LevelDb(), 0.0);
  }
  SetWaveOutSettings(previous);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u + 2u * 44100u);
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  // Set-up, 500 ms, then the syllable, heard the host's lead (56 ms) later. The processes
  // on a loaded machine may delay a block, so the window is wider than for the offline test.
  const int64_t onset = test::Onset(samples, 0, samples.size(), 0.1);
  ASSERT_GT(onset, 0);
  const double onsetMs = double(onset) * 1000.0 / 44100.0;
  std::printf("real-time onset %.1f ms (expected about 556)\n", onsetMs);
  EXPECT_GT(onsetMs, 500.0);
  EXPECT_LT(onsetMs, 700.0);
  const double hz = test::MedianPitch(samples, size_t(onset) + 13230, size_t(onset) + 30870);
  EXPECT_LE(std::fabs(test::CentsBetween(hz, 60)), 50.0) << hz;
  std::filesystem::remove(path);
}

TEST(SingerRealTime, TheDefaultPluginFolderHoldsTheBuiltSinger) {
  EXPECT_EQ(SingingPluginPath(), std::string(SINGER_PLUGIN_PATH));
  EXPECT_TRUE(std::filesystem::exists(JoinPath(DefaultPluginFolder(), "voicedbdir/voice.map")));
}

}  // namespace
}  // namespace vmp
