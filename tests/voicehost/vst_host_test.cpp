// The plug-in host with the recording test plug-in in its own process, rendering into the
// capture device whose clock each test advances by hand (10 ms per turn, as the render
// thread sees it). What the plug-in received is read from its log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/message_sink.h"
#include "tests/support/test_support.h"
#include "tests/voicehost/plugin_log.h"
#include "tests/voicehost/singer_driver.h"
#include "voice/plugin_folder.h"
#include "voice/singing_cc.h"
#include "voice/vst_host.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;
using test::PluginLog;
using test::ScopedEnv;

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

int Pump(CVstHostMain& host) { return test::RenderDue(host); }

// A host with the test plug-in on channel 0, switched on, its audio started without the
// render thread. The log outlives it, so that a test reads what the plug-in got to its close.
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
  // One turn: every block that is due, then 10 ms of the device.
  int Step() {
    const int n = Pump(host);
    device->Advance(441);
    return n;
  }
  CaptureSettings settings;
  ScopedRecordingSink sink;
  CVstHostMain host{nullptr, -1, 2048, 4, 46, 10, nullptr, 0};
  CCaptureWaveDevice* device = nullptr;
};

int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(VstHost, ThePluginIsDrivenAsAHostIsExpectedTo) {
  PluginLog log;
  {
    HostFixture f;
    EXPECT_EQ(f.host.LeadFrames(), 2469);
    EXPECT_EQ(f.host.BlockFrames(), 882);
    EXPECT_EQ(f.host.ProcessFrames(), 512);
    f.host.SetTempo(90);
    f.host.SetProgram(0, 1);
    f.host.SetParameter(0, 0, 0.75f);
    f.host.SetParameter(0, 1, 0.0f);  // beyond numParams: not sent
    f.host.Resume(0);                 // already on: nothing more reaches the plug-in
    for (int i = 0; i < 20; ++i) f.Step();
    EXPECT_EQ(f.host.SlotCount(), 1);
    f.host.Shutdown(0);
    EXPECT_TRUE(f.sink->Texts().empty());
  }
  // The host callback's answers, asked by the plug-in at effOpen.
  const std::vector<std::string> host = log.Lines("host");
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0],
            "host version=2400 language=6 rate=44100 block=512 sendVstEvents=1 sendVstMidiEvent=1 supplyIdle=1 "
            "sendVstTimeInfo=1 startStopProcess=1 receiveVstTimeInfo=0 opcode99=0");
  // Set up while off, switched on before the first block and off after the last, closed.
  const std::vector<std::string> expected = {"open",      "rate 44100",  "block 512", "mains 1", "start",
                                             "program 1", "param 0 0.750", "stop",    "mains 0", "close"};
  EXPECT_EQ(log.Calls(), expected);
  const std::vector<std::string> lines = log.Lines();
  const auto firstProcess = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("process", 0) == 0; });
  EXPECT_LT(std::find(lines.begin(), lines.end(), "start"), firstProcess);
  // Whole blocks of the declared size, one after the other, with the transport.
  const auto blocks = log.Processes();
  ASSERT_GE(blocks.size(), 20u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].frames, 512) << i;
    EXPECT_EQ(blocks[i].samplePos, 512.0 * double(i)) << i;
    EXPECT_EQ(blocks[i].timeFlags & (vst::kTransportPlaying | vst::kTempoValid | vst::kPpqPosValid),
              vst::kTransportPlaying | vst::kTempoValid | vst::kPpqPosValid);
    EXPECT_EQ(blocks[i].tempo, 90.0);
  }
}

TEST(VstHost, ABlockIsRenderedOnceItLiesWithinTheLead) {
  PluginLog log;
  HostFixture f;
  // The lead (2469 frames) holds four whole blocks at first.
  EXPECT_EQ(f.Step(), 4 * 512);
  EXPECT_EQ(f.host.WriteFrame(), 2048u);
  // Then a block whenever the device has played enough for one more: never past the lead,
  // never a whole block short of it.
  for (int i = 0; i < 40; ++i) {
    f.Step();
    const uint32_t position = f.host.WaveOut().Position();
    EXPECT_LE(f.host.WriteFrame(), position - 441 + 2469) << i;
    EXPECT_GT(f.host.WriteFrame() + 512, position - 441 + 2469) << i;
  }
  // Without the device moving there is nothing more to render.
  Pump(f.host);
  EXPECT_EQ(Pump(f.host), 0);
}

TEST(VstHost, EachQueuedEventSoundsAtItsFrameInExactlyOneBlock) {
  PluginLog log;
  std::vector<uint32_t> due;  // the frame each event is queued for
  {
    HostFixture f;
    f.Step();
    f.Step();
    auto queue = [&](uint8_t status, uint8_t d1, uint8_t d2) {
      due.push_back(f.host.WaveOut().Position() + 2469);
      f.host.QueueMidi(status, d1, d2);
    };
    // Three events between two turns, none in the next, two after it.
    queue(0xB0, 99, 80);
    queue(0xB0, 98, 0);
    queue(0xB0, 6, 200 & 0x7F);
    f.Step();
    f.device->Advance(100);
    f.Step();
    queue(0xB0, 98, 1);
    f.host.QueueMidi(0xB1, 1, 1);  // channel 1 has no plug-in: dropped
    for (int i = 0; i < 10; ++i) f.Step();
  }
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 4u);
  const int data1[] = {99, 98, 6, 98};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].data1, data1[i]) << i;
    EXPECT_GE(events[i].delta, 0);
    EXPECT_LT(events[i].delta, 512);
    // Block b of the plug-in starts at frame 512 b.
    EXPECT_EQ(uint32_t(events[i].block * 512 + events[i].delta), due[i]) << i;
  }
}

TEST(VstHost, HandOverFromAnotherThreadLosesAndRepeatsNothing) {
  PluginLog log;
  constexpr int kEvents = 30000;
  {
    HostFixture f;
    std::atomic<bool> done{false};
    std::atomic<int> turns{0};
    // Bursts of 200 events, each after the render side has finished another turn, so the
    // queue (1024) never fills however the two threads are scheduled.
    std::thread producer([&] {
      for (int i = 0; i < kEvents; ++i) {
        f.host.QueueMidi(0xB0, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>((i >> 7) & 0x7F));
        if (i % 200 == 199) {
          const int seen = turns.load();
          while (turns.load() == seen) std::this_thread::yield();
        }
      }
      done.store(true);
    });
    while (!done.load()) {
      f.Step();
      f.device->ClearCapture();
      turns.fetch_add(1);
    }
    producer.join();
    for (int i = 0; i < 10; ++i) f.Step();
    EXPECT_TRUE(f.sink->Texts().empty());
  }
  const auto events = log.Events();
  ASSERT_EQ(events.size(), size_t(kEvents));
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(events[size_t(i)].data1 | (events[size_t(i)].data2 << 7), i & 0x3FFF) << i;
    ASSERT_GE(events[size_t(i)].delta, 0);
    ASSERT_LT(events[size_t(i)].delta, 512);
  }
}

TEST(VstHost, AFullQueueIsReportedAndTheEventDropped) {
  PluginLog log;
  {
    HostFixture f;
    for (int i = 0; i < 1025; ++i) f.host.QueueMidi(0xB0, 7, 1);
    EXPECT_EQ(f.sink->Texts(), std::vector<std::string>{kVstQueueFull});
    for (int i = 0; i < 10; ++i) f.Step();
  }
  EXPECT_EQ(log.Events().size(), 1024u);
}

TEST(VstHost, MixAppliesGainAndClipsToSixteenBitsWithoutAGap) {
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
    ASSERT_EQ(out.size(), 12u * 441);
    // Every frame the device played was rendered: no silent gap, no old audio.
    EXPECT_EQ(std::count(out.begin(), out.end(), c.sample), std::ptrdiff_t(out.size())) << c.level << " " << c.gain;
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
  host.Resume(0);
  host.SetParameter(0, 0, 0.25f / 4.0f + 0.5f);  // level 0.25
  ASSERT_TRUE(host.StartAudio());
  auto* device = static_cast<CCaptureWaveDevice*>(host.WaveOut().Device());
  Pump(host);
  ASSERT_EQ(window.posts.size(), 4u);  // one per block
  for (const auto& post : window.posts) {
    EXPECT_EQ(post.id, kSingLevelMessage);
    EXPECT_NEAR(*reinterpret_cast<const double*>(post.wParam), 20 * std::log10(0.25), 1e-6);
  }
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
  EXPECT_EQ(out.size(), 4410u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(f.host.LevelDb(), -1.7e308);
  // Queueing with no slot in use drops the event silently.
  f.host.QueueMidi(0xB0, 1, 1);
  EXPECT_TRUE(f.sink->Texts().empty());
}

TEST(VstHost, EveryLoadFailureHasItsMessageAndLeavesTheSlotEmpty) {
  test::TempFolder folder;
  const std::vector<uint8_t> plugin = test::ReadBytes(TEST_PLUGIN_PATH);
  ASSERT_GT(plugin.size(), 8000u);
  const std::string garbage = folder.Write("garbage.so", std::vector<uint8_t>(5000, 0x5A));
  const std::string text = folder.Write("text.so", {'n', 'o', 't', ' ', 'a', ' ', 's', 'o'});
  // Cut short: the loader would map pages the file does not have.
  const std::string cut = folder.Write("cut.so", std::vector<uint8_t>(plugin.begin(), plugin.begin() + 3000));
  const std::string cutLate = folder.Write("cut-late.so", std::vector<uint8_t>(plugin.begin(), plugin.end() - 100));
  const std::string loadFailed = std::string(kVstLoadFailed) + " [";
  struct Case {
    int channel;
    std::string path;
    PluginLoadError error;
    std::string message;  // the whole text, or its start when it ends with "["
  };
  const Case cases[] = {
      {16, TEST_PLUGIN_PATH, PluginLoadError::BadChannel, kVstBadChannel},
      {0, garbage, PluginLoadError::NotLoadable, loadFailed + "not an ELF shared object]"},
      {0, text, PluginLoadError::NotLoadable, loadFailed + "not an ELF shared object (8 bytes)]"},
      {0, cut, PluginLoadError::NotLoadable, loadFailed + "truncated"},
      {0, cutLate, PluginLoadError::NotLoadable, loadFailed + "truncated"},
      {0, "/nonexistent/plugin.so", PluginLoadError::NotLoadable, loadFailed + "cannot be opened"},
      // A bare name is a file of the plug-in folder, never a system library.
      {0, "libm.so.6", PluginLoadError::NotLoadable, loadFailed + "cannot be opened"},
      {0, TEST_PLUGIN_NOENTRY_PATH, PluginLoadError::NoEntry, kVstNoEntry},
      {0, TEST_PLUGIN_NULL_PATH, PluginLoadError::NoInstance, kVstNoInstance},
      {0, TEST_PLUGIN_BADMAGIC_PATH, PluginLoadError::NotVst, kVstNotVst},
  };
  const std::string previousFolder = PluginFolder();
  SetPluginFolder(folder.Path());
  for (const Case& c : cases) {
    ScopedRecordingSink sink;
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    EXPECT_FALSE(host.LoadPlugin(c.channel, c.path)) << c.path;
    EXPECT_EQ(host.LastLoadError(), c.error) << c.path;
    ASSERT_EQ(sink->Texts().size(), 1u) << c.path;
    EXPECT_EQ(sink->Texts()[0].substr(0, c.message.size()), c.message) << c.path;
    EXPECT_EQ(host.SlotCount(), 0);
    EXPECT_EQ(host.Plugin(0), nullptr);
  }
  // A bare name that is in the plug-in folder loads from there.
  fs::copy_file(TEST_PLUGIN_PATH, folder.File("recorder.so"));
  {
    ScopedRecordingSink sink;
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    EXPECT_TRUE(host.LoadPlugin(0, "recorder.so"));
    EXPECT_EQ(std::string(host.Plugin(0)->Info().name), "Recorder");
  }
  SetPluginFolder(previousFolder);
}

TEST(VstHost, TheOldEntryNameLoadsAndUnloadCloses) {
  PluginLog log;
  ScopedRecordingSink sink;
  {
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    ASSERT_TRUE(host.LoadPlugin(3, TEST_PLUGIN_MAIN_PATH));
    EXPECT_EQ(host.SlotCount(), 1);
    // Loading again into the same slot replaces the plug-in (and its process).
    ASSERT_TRUE(host.LoadPlugin(3, TEST_PLUGIN_MAIN_PATH));
    EXPECT_EQ(Count(log.Lines(), "close"), 1);
    EXPECT_EQ(host.SlotCount(), 1);
    host.Shutdown(0);
    EXPECT_EQ(Count(log.Lines(), "close"), 2);
    EXPECT_EQ(host.SlotCount(), 0);
  }
  EXPECT_TRUE(sink->Texts().empty());
}

TEST(VstHost, SingingEventsForwardControlChangesOnly) {
  PluginLog log;
  {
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
    for (int i = 0; i < 8; ++i) f.Step();
  }
  const auto events = log.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, 0xB0);
  EXPECT_EQ(events[0].data1, 6);
  EXPECT_EQ(events[0].data2, 0);
}

TEST(VstHost, TheTestSyllableSendsSetUpNoteAndEnd) {
  PluginLog log;
  {
    HostFixture f;
    f.host.SetGain(0);
    f.host.SendTestSyllable(1, "a");
    EXPECT_EQ(f.host.Gain(), 1.0);
    for (int i = 0; i < 8; ++i) f.Step();
  }
  const auto events = log.Events();
  ASSERT_EQ(events.size(), size_t(12 + 55 + 6));
  EXPECT_EQ(events[11].data1, 6);
  EXPECT_EQ(events[11].data2, 1);        // the voice value
  EXPECT_EQ(events[12 + 8].data2, 60);   // (6, pitch)
  EXPECT_EQ(events[12 + 12].data2, 3);   // 500 / 128
  EXPECT_EQ(events[12 + 13].data2, 116);  // 500 mod 128
}

// A plug-in that crashes, aborts, ends or hangs takes only its own process with it: at load
// the load fails with the reason; while playing its slot falls silent, the stop is reported
// once with the reason, the host goes on rendering, and the next load starts afresh.
TEST(VstHost, APluginThatCrashesOrHangsStopsAloneAndIsReported) {
  struct Case {
    const char* fault;
    const char* reason;
  };
  const Case atLoad[] = {{"abort@open", "異常終了しました (SIGABRT)"},
                         {"segv@open", "異常終了しました (SIGSEGV)"},
                         {"hang@open", "応答がないため終了させました"}};
  for (const Case& c : atLoad) {
    ScopedEnv fault("VMP_TEST_PLUGIN_FAULT", c.fault);
    ScopedRecordingSink sink;
    CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
    EXPECT_FALSE(host.LoadPlugin(0, TEST_PLUGIN_PATH)) << c.fault;
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{std::string(kVstLoadFailed) + " [" + c.reason + "]"})
        << c.fault;
    EXPECT_EQ(host.SlotCount(), 0);
  }
  const std::string name = fs::path(TEST_PLUGIN_PATH).filename().string();
  const Case whilePlaying[] = {{"abort@process:6", "異常終了しました (SIGABRT)"},
                               {"segv@process:6", "異常終了しました (SIGSEGV)"},
                               {"exit@process:6", "終了しました (終了コード 3)"},
                               {"hang@process:6", "応答がないため終了させました"}};
  for (const Case& c : whilePlaying) {
    auto fault = std::make_unique<ScopedEnv>("VMP_TEST_PLUGIN_FAULT", c.fault);
    HostFixture f;
    f.host.SetParameter(0, 0, 0.5f / 4.0f + 0.5f);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) f.Step();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.fault;
    ASSERT_TRUE(f.host.Plugin(0)->Stopped()) << c.fault;
    // Reported once, from the process watcher (wait for it to have spoken).
    for (int i = 0; i < 200 && f.sink->Texts().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f.sink->Texts(), std::vector<std::string>{std::string(kVstPluginStopped) + " [" + name + ": " +
                                                        c.reason + "]"})
        << c.fault;
    // Sound up to the fault, silence after it, and the device never starved.
    const auto& out = f.device->Captured();
    ASSERT_EQ(out.size(), 60u * 441);
    EXPECT_EQ(out[100], 16383);
    EXPECT_EQ(out.back(), 0);
    // The next load is a fresh process.
    fault.reset();
    ASSERT_TRUE(f.host.LoadPlugin(0, TEST_PLUGIN_PATH));
    f.host.Resume(0);
    f.host.SetParameter(0, 0, 0.5f / 4.0f + 0.5f);
    f.device->ClearCapture();
    for (int i = 0; i < 20; ++i) f.Step();
    EXPECT_FALSE(f.host.Plugin(0)->Stopped());
    EXPECT_EQ(f.device->Captured().back(), 16383) << c.fault;
    EXPECT_EQ(f.sink->Texts().size(), 1u);
  }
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
