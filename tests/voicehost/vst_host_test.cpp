// The plug-in host with the recording test plug-in, rendering into the capture device whose
// clock each test advances by hand (10 ms per block, as the render thread does).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/message_sink.h"
#include "tests/voicehost/test_plugin.h"
#include "voice/singing_cc.h"
#include "voice/vst_host.h"

namespace vmp {
namespace {

using test::TestPluginState;

struct CaptureSettings {
  CaptureSettings() {
    previous = GetWaveOutSettings();
    WaveOutSettings s;
    s.device = "capture";
    SetWaveOutSettings(s);
  }
  ~CaptureSettings() { SetWaveOutSettings(previous); }
  WaveOutSettings previous;
};

// A host with the test plug-in on channel 0, its audio started without the render thread.
struct HostFixture {
  explicit HostFixture(bool load = true) {
    host.SetRenderThreadEnabled(false);
    if (load) {
      EXPECT_TRUE(host.LoadPlugin(0, TEST_PLUGIN_PATH));
      host.Resume(0);
    }
    EXPECT_TRUE(host.StartAudio());
    device = static_cast<CCaptureWaveDevice*>(host.WaveOut().Device());
  }
  TestPluginState& State() { return *static_cast<TestPluginState*>(host.Plugin(0)->effect->object); }
  // One render period: a block, then 10 ms of the device.
  int Step() {
    const int n = host.RenderBlock();
    device->Advance(441);
    return n;
  }
  CaptureSettings settings;
  ScopedRecordingSink sink;
  CVstHostMain host{nullptr, -1, 2048, 4, 46, 10, nullptr, 0};
  CCaptureWaveDevice* device = nullptr;
};

TEST(VstHost, DerivedSizesAreTheDesignedOnes) {
  HostFixture f;
  EXPECT_EQ(f.host.LeadFrames(), 2469);
  EXPECT_EQ(f.host.BlockFrames(), 882);
  TestPluginState& s = f.State();
  EXPECT_EQ(s.opened, 1);
  EXPECT_EQ(s.sampleRate, 44100.0f);
  EXPECT_EQ(s.blockSize, 882);
  EXPECT_EQ(s.mains, 1);
  // The host callback's answers, asked by the plug-in at effOpen.
  EXPECT_EQ(s.hostVersion, 2400);
  EXPECT_EQ(s.hostLanguage, 6);
  EXPECT_EQ(s.canSendEvents, 1);
  EXPECT_EQ(s.canSendMidi, 1);
  EXPECT_EQ(s.canSupplyIdle, 1);
  EXPECT_EQ(s.canOther, 0);
  EXPECT_EQ(s.otherOpcode, 0);
  f.host.Suspend(0);
  EXPECT_EQ(s.mains, 0);
  f.host.SetProgram(0, 1);
  EXPECT_EQ(s.program, 1);
  f.host.SetParameter(0, 0, 0.75f);
  EXPECT_FLOAT_EQ(s.level, 1.0f);
  f.host.SetParameter(0, 1, 0.0f);  // beyond numParams: ignored
  EXPECT_FLOAT_EQ(s.level, 1.0f);
  EXPECT_EQ(f.host.SlotCount(), 1);
}

TEST(VstHost, BlocksFollowThePlayPosition) {
  HostFixture f;
  // First block: 882 frames (the most), and the write position jumps to the target.
  EXPECT_EQ(f.Step(), 882);
  EXPECT_EQ(f.host.WriteFrame(), 2469u);
  // From then on one period's worth per block.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(f.Step(), 441);
  EXPECT_EQ(f.State().lastFrames, 441);
  // Without the device moving there is nothing more to render.
  EXPECT_EQ(f.host.RenderBlock(), 441);
  EXPECT_EQ(f.host.RenderBlock(), 0);
}

TEST(VstHost, EachQueuedEventReachesThePluginInExactlyOneBlock) {
  HostFixture f;
  f.Step();
  f.Step();
  // Three events before a block, none in the next, two after it.
  f.host.QueueMidi(0xB0, 99, 80);
  f.host.QueueMidi(0xB0, 98, 0);
  f.host.QueueMidi(0xB0, 6, 200 & 0x7F);
  f.Step();
  f.Step();
  f.host.QueueMidi(0xB0, 98, 1);
  f.host.QueueMidi(0xB1, 1, 1);  // channel 1 has no plug-in: dropped
  f.Step();
  TestPluginState& s = f.State();
  ASSERT_EQ(s.recordCount, 4);
  EXPECT_EQ(s.records[0].block, 2);
  EXPECT_EQ(s.records[2].block, 2);
  EXPECT_EQ(s.records[3].block, 4);
  EXPECT_EQ(s.records[0].data[1], 99);
  EXPECT_EQ(s.records[3].data[1], 98);
  for (int i = 0; i < s.recordCount; ++i) {
    // Queued between blocks, every event lands at the block's end: lead frames after the
    // device position it was queued at.
    EXPECT_EQ(s.records[i].deltaFrames, 440) << i;
  }
}

TEST(VstHost, HandOverFromAnotherThreadLosesAndRepeatsNothing) {
  HostFixture f;
  constexpr int kEvents = 30000;
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  // Bursts of 200 events, each burst after the render side has finished another block, so
  // the queue (1024) never fills however the two threads are scheduled.
  std::thread producer([&] {
    for (int i = 0; i < kEvents; ++i) {
      f.host.QueueMidi(0xB0, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>((i >> 7) & 0x7F));
      if (i % 200 == 199) {
        const int seen = blocks.load();
        while (blocks.load() == seen) std::this_thread::yield();
      }
    }
    done.store(true);
  });
  while (!done.load()) {
    f.Step();
    f.device->ClearCapture();
    blocks.fetch_add(1);
  }
  producer.join();
  f.Step();
  TestPluginState& s = f.State();
  ASSERT_EQ(s.recordCount, kEvents);
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(s.records[i].data[1] | (s.records[i].data[2] << 7), i & 0x3FFF) << i;
    ASSERT_GE(s.records[i].deltaFrames, 0);
    ASSERT_LT(s.records[i].deltaFrames, 882);
  }
  EXPECT_TRUE(f.sink->Texts().empty());
}

TEST(VstHost, AFullQueueIsReportedAndTheEventDropped) {
  HostFixture f;
  for (int i = 0; i < 1025; ++i) f.host.QueueMidi(0xB0, 7, 1);
  EXPECT_EQ(f.sink->Texts(), std::vector<std::string>{kVstQueueFull});
  f.Step();
  EXPECT_EQ(f.State().recordCount, 1024);
}

TEST(VstHost, MixAppliesGainAndClipsToSixteenBits) {
  struct Case {
    float level;
    double gain;
    int16_t sample;
    double levelDb;
  };
  const Case cases[] = {
      {0.5f, 1.0, 16383, 20 * std::log10(0.5)},
      {1.5f, 1.0, 32767, 20 * std::log10(1.5)},  // the peak before clipping
      {-1.5f, 1.0, -32767, 20 * std::log10(1.5)},
      {0.5f, 0.5, 8191, 20 * std::log10(0.25)},
      {0.5f, 0.0, 0, -1.7e308},
  };
  for (const Case& c : cases) {
    HostFixture f;
    f.host.SetGain(c.gain);
    f.host.SetParameter(0, 0, c.level / 4.0f + 0.5f);
    for (int i = 0; i < 12; ++i) f.Step();
    const auto& out = f.device->Captured();
    ASSERT_GE(out.size(), 4000u);
    // The first block wrote frames 0..881 and moved on to the lead (2469): the frames in
    // between stay silent.
    EXPECT_EQ(out[100], c.sample) << c.level << " " << c.gain;
    EXPECT_EQ(out[1000], 0);
    EXPECT_EQ(out[3000], c.sample);
    EXPECT_DOUBLE_EQ(f.host.LevelDb(), c.levelDb);
  }
}

// Records what the host posts to its window.
struct RecordingNotify final : CVstHostNotify {
  void Post(unsigned id, uintptr_t wParam, intptr_t lParam) override { posts.push_back({id, wParam, lParam}); }
  struct Message {
    unsigned id;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Message> posts;
};

TEST(VstHost, TheWindowGetsEachBlocksLevelAndEachPlayedBuffer) {
  CaptureSettings settings;
  ScopedRecordingSink sink;
  RecordingNotify window;
  CVstHostMain host(&window, -1, 2048, 4, 46, 10, nullptr, 0);
  host.SetRenderThreadEnabled(false);
  ASSERT_TRUE(host.LoadPlugin(0, TEST_PLUGIN_PATH));
  host.SetParameter(0, 0, 0.25f / 4.0f + 0.5f);  // level 0.25
  ASSERT_TRUE(host.StartAudio());
  auto* device = static_cast<CCaptureWaveDevice*>(host.WaveOut().Device());
  host.RenderBlock();
  ASSERT_EQ(window.posts.size(), 1u);
  EXPECT_EQ(window.posts[0].id, kSingLevelMessage);
  EXPECT_NEAR(*reinterpret_cast<const double*>(window.posts[0].wParam), 20 * std::log10(0.25), 1e-6);
  // A played buffer goes to the window, which queues it again through the host.
  window.posts.clear();
  device->Advance(1024);
  ASSERT_EQ(window.posts.size(), 1u);
  EXPECT_EQ(window.posts[0].id, kWaveBufferDoneMessage);
  auto* header = reinterpret_cast<WaveHeader*>(window.posts[0].lParam);
  EXPECT_EQ(header, &host.WaveOut().Ring().headers[0]);
  EXPECT_TRUE(header->flags & kWaveHeaderDone);
  host.RequeueBuffer(header);
  EXPECT_TRUE(header->flags & kWaveHeaderInQueue);
  host.StopAudio();
  EXPECT_FALSE(host.Running());
}

TEST(VstHost, AnEmptyHostWritesSilenceAtTheLowestLevel) {
  HostFixture f(false);
  for (int i = 0; i < 10; ++i) f.Step();
  const auto& out = f.device->Captured();
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(f.host.LevelDb(), -1.7e308);
  // Queueing with no slot in use drops the event silently.
  f.host.QueueMidi(0xB0, 1, 1);
  EXPECT_TRUE(f.sink->Texts().empty());
}

TEST(VstHost, EveryLoadFailureHasItsMessageAndLeavesTheSlotEmpty) {
  const std::string notLoadable =
      (std::filesystem::temp_directory_path() / "vmp_not_a_plugin.so").string();
  std::ofstream(notLoadable) << "not a shared object";
  struct Case {
    int channel;
    std::string path;
    PluginLoadError error;
    const char* message;
  };
  const Case cases[] = {
      {16, TEST_PLUGIN_PATH, PluginLoadError::BadChannel, kVstBadChannel},
      {0, notLoadable, PluginLoadError::NotLoadable, kVstLoadFailed},
      {0, "/nonexistent/plugin.so", PluginLoadError::NotLoadable, kVstLoadFailed},
      {0, TEST_PLUGIN_NOENTRY_PATH, PluginLoadError::NoEntry, kVstNoEntry},
      {0, TEST_PLUGIN_NULL_PATH, PluginLoadError::NoInstance, kVstNoInstance},
      {0, TEST_PLUGIN_BADMAGIC_PATH, PluginLoadError::NotVst, kVstNotVst},
  };
  for (const Case& c : cases) {
    ScopedRecordingSink sink;
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    EXPECT_FALSE(host.LoadPlugin(c.channel, c.path)) << c.path;
    EXPECT_EQ(host.LastLoadError(), c.error) << c.path;
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{c.message}) << c.path;
    EXPECT_EQ(host.SlotCount(), 0);
    EXPECT_EQ(host.Plugin(0), nullptr);
  }
  std::filesystem::remove(notLoadable);
}

TEST(VstHost, TheOldEntryNameLoadsAndUnloadCloses) {
  void* keep = dlopen(TEST_PLUGIN_MAIN_PATH, RTLD_NOW);  // keeps the close counter readable
  ASSERT_NE(keep, nullptr);
  auto* closed = static_cast<int*>(dlsym(keep, "g_testPluginClosed"));
  ASSERT_NE(closed, nullptr);
  ScopedRecordingSink sink;
  {
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    ASSERT_TRUE(host.LoadPlugin(3, TEST_PLUGIN_MAIN_PATH));
    EXPECT_EQ(host.SlotCount(), 1);
    // Loading again into the same slot replaces the plug-in.
    ASSERT_TRUE(host.LoadPlugin(3, TEST_PLUGIN_MAIN_PATH));
    EXPECT_EQ(*closed, 1);
    EXPECT_EQ(host.SlotCount(), 1);
    host.Shutdown(0);
    EXPECT_EQ(*closed, 2);
    EXPECT_EQ(host.SlotCount(), 0);
  }
  EXPECT_TRUE(sink->Texts().empty());
  dlclose(keep);
}

TEST(VstHost, SingingEventsForwardControlChangesOnly) {
  HostFixture f;
  CMidiEvent cc;
  cc.SetControlChange(0, 6, 0);
  cc.value = 200;  // beyond a data byte: sent as 0
  CMidiEvent note;
  note.SetNote(0, 60, 100, 480);
  note.kind = EventKind::NoteOn;
  CMidiEvent other;
  other.SetControlChange(1, 7, 100);
  f.host.OnSingingEvent(&cc, 0);
  f.host.OnSingingEvent(&note, 0);
  f.host.OnSingingEvent(&other, 0);
  EXPECT_EQ(cc.kind, EventKind::Dropped);
  EXPECT_EQ(note.kind, EventKind::Dropped);
  EXPECT_EQ(other.kind, EventKind::ControlChange);
  f.Step();
  TestPluginState& s = f.State();
  ASSERT_EQ(s.recordCount, 1);
  EXPECT_EQ(s.records[0].data[0], 0xB0);
  EXPECT_EQ(s.records[0].data[1], 6);
  EXPECT_EQ(s.records[0].data[2], 0);
}

TEST(VstHost, TheTestSyllableSendsSetUpNoteAndEnd) {
  HostFixture f;
  f.host.SetGain(0);
  f.host.SendTestSyllable(1, "a");
  EXPECT_EQ(f.host.Gain(), 1.0);
  f.Step();
  TestPluginState& s = f.State();
  ASSERT_EQ(s.recordCount, 12 + 55 + 6);
  EXPECT_EQ(s.records[11].data[1], 6);
  EXPECT_EQ(s.records[11].data[2], 1);  // the voice value
  EXPECT_EQ(s.records[12 + 8].data[2], 60);  // (6, pitch)
  EXPECT_EQ(s.records[12 + 12].data[2], 3);  // 500 / 128
  EXPECT_EQ(s.records[12 + 13].data[2], 116);  // 500 mod 128
}

TEST(SingingCc, PairCountsFollowThePhonemeLength) {
  EXPECT_EQ(VoiceSetupPairs(3).size(), 12u);
  EXPECT_EQ(NoteEndPairs().size(), 6u);
  for (const char* ph : {"a", "k a", "k' i", "p\\' M", "N"}) {
    const size_t n = CompactPhoneme(ph).size();
    EXPECT_EQ(NoteSequencePairs(60, 500, ph).size(), 3 * n + 51 + (n != 3 ? 1 : 0)) << ph;
  }
  // 「k'i」: no (38, ...) after the middle character.
  const auto p = NoteSequencePairs(60, 750, "k' i");
  EXPECT_EQ(p[12].value, 5);
  EXPECT_EQ(p[13].value, 110);
  const std::vector<std::pair<int, int>> chars = {{98, 19}, {6, 107}, {38, 64}, {98, 20},
                                                  {6, 39},  {98, 21}, {6, 105}, {38, 0}};
  for (size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(p[26 + i].controller, chars[i].first) << i;
    EXPECT_EQ(p[26 + i].value, chars[i].second) << i;
  }
}

}  // namespace
}  // namespace vmp
