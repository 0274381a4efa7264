// The singing host's live path on a real-time device: a PulseAudio daemon of the test's own
// with a null sink, reached through ALSA's default device as a sound card would be, its
// monitor recorded with parecord. The recording test plug-in sings a ramp that counts its
// frames, so every block shows where it belongs: what the device played must be the ramp
// without a break (no stale block from a turn of the ring ago, none repeated, no gap).
// A binary of its own: ALSA decides what its default device is when it first loads its
// configuration, which must see the daemon running.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/message_sink.h"
#include "platform/wave_device.h"
#include "tests/support/pulse_daemon.h"
#include "tests/voicehost/plugin_log.h"
#include "voice/vst_host.h"

namespace vmp {
namespace {

// The left channel of a 16-bit stereo WAV file as parecord writes it.
std::vector<int16_t> LeftChannel(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadBytes(path);
  std::vector<int16_t> left;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
    if (std::memcmp(&bytes[at], "data", 4) == 0) {
      const size_t end = std::min(bytes.size(), at + 8 + size_t(size));
      for (size_t i = at + 8; i + 3 < end; i += 4) left.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
      break;
    }
    at += 8 + size;
  }
  return left;
}

// Reads the recorded ramp back: each sample v is the frame f with v = f x 37 (mod 65536),
// so f = v x 37^-1. From the first sound on, every sample should be the frame after the one
// before; a silent run or a frame further on is a dropout, a frame already played or older
// a step back (a stale or repeated block).
struct RampCheck {
  long long frames = 0, droppedFrames = 0, firstDrop = -1, firstBack = -1;
  int stepsBack = 0;
};
RampCheck CheckRamp(const std::vector<int16_t>& samples) {
  uint16_t inverse = 1;
  while (uint16_t(inverse * 37u) != 1) ++inverse;
  auto frameOf = [&](int16_t v) { return uint16_t(uint16_t(v) * inverse); };
  RampCheck c;
  size_t i = 0;
  while (i < samples.size() && samples[i] == 0) ++i;
  if (i >= samples.size()) return c;
  uint16_t last = frameOf(samples[i]);
  const size_t first = i;
  int unread = 0;  // samples since `last` that told no frame
  for (++i; i < samples.size(); ++i) {
    const int16_t v = samples[i];
    if (v == 0 || v == -32767) {  // silence (or the one clamped value) tells no frame
      ++unread;
      continue;
    }
    const uint16_t f = frameOf(v);
    const auto advance = int16_t(uint16_t(f - last));
    if (advance <= 0) {
      if (c.stepsBack++ == 0) c.firstBack = (long long)(i - first);
    } else if (advance > 1 + unread || (unread > 2 && advance > 0)) {
      // A run of silence, or frames further on: the device went without.
      c.droppedFrames += std::max<long long>(advance - 1, unread);
      if (c.firstDrop < 0) c.firstDrop = (long long)(i - first);
    }
    last = f;
    unread = 0;
  }
  c.frames = (long long)(samples.size() - first);
  return c;
}

TEST(LiveAudio, TheVoicePlaysWholeWithoutAStaleOrRepeatedBlock) {
  if (!test::PulseDaemon::Available()) GTEST_SKIP() << "pulseaudio is not installed";
  test::PulseDaemon pulse({"load-module module-null-sink sink_name=out rate=44100 channels=2"});
  ASSERT_TRUE(pulse.Ready()) << pulse.Log();
  test::TempFolder work;
  test::ScopedEnv ramp("VMP_TEST_PLUGIN_SIGNAL", "ramp");
  ScopedRecordingSink sink;
  const std::string wav = work.File("out.wav");
  {
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    ASSERT_TRUE(pulse.StartRecording("out.monitor", wav, 2));
    ASSERT_TRUE(pulse.WaitForRecording(wav));
    ASSERT_TRUE(host.LoadSingingPlugin(0, TEST_PLUGIN_PATH));  // the audio starts
    ASSERT_TRUE(host.Running());
    EXPECT_EQ(host.WaveOut().Device()->Describe(), "ALSA default");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    pulse.StopRecording();
    host.Shutdown(0);
  }
  EXPECT_TRUE(sink->Texts().empty()) << sink->Texts().front();
  const RampCheck check = CheckRamp(LeftChannel(wav));
  std::printf("recorded %lld frames of the voice: %lld frames of dropouts, %d steps back\n", check.frames,
              check.droppedFrames, check.stepsBack);
  ASSERT_GT(check.frames, 3 * 44100) << "less than 3 s of the voice were recorded";
  // Never a frame from before the one played last: no stale block, none repeated.
  EXPECT_EQ(check.stepsBack, 0) << "first at frame " << check.firstBack;
  // Whole: a dropout would mean the device was not fed in time (a loaded machine may cost a
  // few milliseconds now and then).
  EXPECT_LT(check.droppedFrames, 441) << "first at frame " << check.firstDrop;
}

}  // namespace
}  // namespace vmp
