// The wave output's ring positions, ring writes and device round trips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/message_sink.h"
#include "voice/wave_out.h"

namespace vmp {
namespace {

const WaveFormat kFormat{};

TEST(BuffPos, SetSplitsAnAbsoluteFrameIntoBufferAndOffset) {
  CBuffPos p(2048, 4, kFormat);
  p.Set(5000);
  EXPECT_EQ(p.index, 0);
  EXPECT_EQ(p.offset, 904);
  EXPECT_EQ(p.absolute, 5000u);
  p.Set(3 * 1024 + 1000);
  EXPECT_EQ(p.index, 3);
  EXPECT_EQ(p.offset, 1000);
}

TEST(BuffPos, FramesToWalksForwardAroundTheRing) {
  struct Case {
    int fromIndex, fromOffset, toIndex, toOffset, frames;
  };
  const Case cases[] = {
      {3, 1000, 0, 100, 124},   // across the ring's end
      {0, 500, 0, 100, -400},   // behind within one buffer
      {0, 100, 0, 500, 400},    // ahead within one buffer
      {0, 0, 3, 0, 3072},       // three buffers ahead
      {1, 1023, 2, 0, 1},
  };
  for (const Case& c : cases) {
    CBuffPos a(2048, 4, kFormat), b(2048, 4, kFormat);
    a.index = c.fromIndex, a.offset = c.fromOffset;
    b.index = c.toIndex, b.offset = c.toOffset;
    EXPECT_EQ(a.FramesTo(b), c.frames) << c.fromIndex << ":" << c.fromOffset;
  }
}

TEST(WaveOut, WriteWrapsAcrossBuffers) {
  CWaveOut2 out(-1, kFormat, 2048, 4);
  ASSERT_TRUE(out.Ring().ok);
  std::vector<int16_t> samples(1500);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i + 1);
  out.Write(3, 1000, samples.data(), 1500);
  auto at = [&](int index, int frame) {
    return reinterpret_cast<int16_t*>(out.Ring().Data(index))[frame];
  };
  EXPECT_EQ(at(3, 999), 0);
  EXPECT_EQ(at(3, 1000), 1);
  EXPECT_EQ(at(3, 1023), 24);
  EXPECT_EQ(at(0, 0), 25);
  EXPECT_EQ(at(0, 1023), 1048);
  EXPECT_EQ(at(1, 451), 1500);
  EXPECT_EQ(at(1, 452), 0);
  // Out-of-range positions and counts are clamped: never written past the ring.
  std::vector<int16_t> many(100000, 7);
  out.Write(9, 5000, many.data(), 100000);
  EXPECT_EQ(at(3, 1023), 7);
  EXPECT_EQ(at(0, 0), 7);
}

struct CaptureOut {
  CaptureOut() {
    previous = GetWaveOutSettings();
    SetWaveOutSettings({"capture", ""});
  }
  ~CaptureOut() { SetWaveOutSettings(previous); }
  WaveOutSettings previous;
};

TEST(WaveOut, TheRingPlaysOverAndOverWhenPlayedBuffersAreQueuedAgain) {
  CaptureOut settings;
  ScopedRecordingSink sink;
  CWaveOut2 out(-1, kFormat, 2048, 4);
  ASSERT_TRUE(out.CheckFormat());
  int played = 0;
  ASSERT_TRUE(out.Open([&](WaveHeader* h) {
    ++played;
    out.Requeue(h);
  }));
  EXPECT_FALSE(out.Open(nullptr));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{kWaveAlreadyOpen});
  ASSERT_TRUE(out.QueueAll());
  auto* device = static_cast<CCaptureWaveDevice*>(out.Device());
  EXPECT_EQ(device->Advance(100), 0u);  // paused until restarted
  out.Restart();
  const int16_t marker[1] = {1234};
  out.Write(1, 10, marker, 1);
  EXPECT_EQ(device->Advance(4096 + 2048), 4096u + 2048u);
  EXPECT_EQ(out.Position(), 6144u);
  EXPECT_EQ(played, 6);
  const auto& captured = device->Captured();
  EXPECT_EQ(captured[1024 + 10], 1234);
  EXPECT_EQ(captured[4096 + 1024 + 10], 1234);  // the second time round
  // A header that is not done is left alone.
  WaveHeader& queued = out.Ring().headers[3];
  const uint32_t flags = queued.flags;
  EXPECT_TRUE(out.Requeue(&queued));
  EXPECT_EQ(queued.flags, flags);
  EXPECT_TRUE(out.Reset());
  EXPECT_EQ(out.Position(), 0u);
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(out.Position(), 0u);
  EXPECT_EQ(sink->Texts().size(), 1u);
}

TEST(WaveOut, WithoutASoundCardAWavFileTakesThePlayedRingInRealTime) {
  const std::string path = (std::filesystem::temp_directory_path() / "vmp_wave_out_test.wav").string();
  std::filesystem::remove(path);
  WaveOutSettings previous = GetWaveOutSettings();
  SetWaveOutSettings({"file", path});
  ScopedRecordingSink sink;
  {
    CWaveOut2 out(-1, kFormat, 2048, 4);
    ASSERT_TRUE(out.CheckFormat());
    ASSERT_TRUE(out.Open([&](WaveHeader* h) { out.Requeue(h); }));
    ASSERT_TRUE(out.QueueAll());
    std::vector<int16_t> tone(4096, 1000);
    out.Write(0, 0, tone.data(), 4096);
    out.Restart();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const uint32_t position = out.Position();
    EXPECT_GT(position, 4000u);    // about 11000 frames by the clock
    EXPECT_LT(position, 44100u);
    EXPECT_TRUE(out.Close());
  }
  SetWaveOutSettings(previous);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u + 4096u);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  int16_t first = 0;
  std::memcpy(&first, bytes.data() + 44, 2);
  EXPECT_EQ(first, 1000);
  std::filesystem::remove(path);
}

TEST(WaveOut, WithoutASoundCardTheDefaultDeviceFallsBackToTheWavFileAndSaysSoOnce) {
  const std::string path = (std::filesystem::temp_directory_path() / "vmp_wave_out_auto.wav").string();
  WaveOutSettings previous = GetWaveOutSettings();
  SetWaveOutSettings({"auto", path});
  ScopedRecordingSink sink;
  bool fellBack = false;
  for (int round = 0; round < 2; ++round) {
    CWaveOut2 out(-1, kFormat, 2048, 4);
    ASSERT_TRUE(out.CheckFormat());
    ASSERT_TRUE(out.Open(nullptr));
    fellBack = out.Device()->Describe().rfind("WAV file", 0) == 0;
    EXPECT_TRUE(out.Close());
  }
  SetWaveOutSettings(previous);
  if (!fellBack) GTEST_SKIP() << "this machine has a sound card";
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{std::string(kWaveFileFallback) + " [" + path + "]"});
  std::filesystem::remove(path);
}

TEST(WaveOut, AFailingOpenIsReported) {
  WaveOutSettings previous = GetWaveOutSettings();
  SetWaveOutSettings({"file", "/nonexistent/dir/out.wav"});
  ScopedRecordingSink sink;
  CWaveOut2 out(-1, kFormat, 2048, 4);
  EXPECT_FALSE(out.Open(nullptr));
  ASSERT_EQ(sink->Texts().size(), 1u);
  EXPECT_EQ(sink->Texts()[0].rfind(kWaveOpenFailed, 0), 0u);
  CWaveOut2 bad(5, kFormat, 2048, 4);
  EXPECT_FALSE(bad.CheckFormat());
  EXPECT_EQ(sink->Texts().back(), kWaveNoDevice);
  SetWaveOutSettings(previous);
}

}  // namespace
}  // namespace vmp
