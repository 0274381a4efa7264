// The store preview without a window system: the 40-second cut, the lists and the style
// defaults, Listen/Stop through the capture port with trial.tmp in the user folder, the
// before-navigate rule, Back's refusal while playing and the main window's part in it.
#include "app/store_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_names.h"
#include "common/random.h"
#include "midi/midi_event.h"
#include "midi/midi_file.h"
#include "midi/midi_track.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "playback/capture_port.h"
#include "playback/midi_port.h"
#include "playback/sequencer.h"
#include "song/song_data.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"

namespace vmp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the preview asks of its presentation; the browser shows `address`.
struct FakeView : CStorePreviewView {
  std::string caption;
  std::string address;
  std::vector<std::string> navigations;
  std::vector<std::pair<int, int>> timers;  // (id, period); period 0: killed
  int pauses = 0;
  bool ended = false;

  void SetCaption(const std::string& text) override { caption = text; }
  void Navigate(const std::string& to) override {
    navigations.push_back(to);
    address = to;
  }
  std::string CurrentAddress() const override { return address; }
  void SetTimer(int id, int ms) override { timers.emplace_back(id, ms); }
  void KillTimer(int id) override { timers.emplace_back(id, 0); }
  void PauseAfterPress(int ms) override { pauses += ms; }
  void EndDialog() override { ended = true; }
};

constexpr const char* kStore = "http://127.0.0.1:8080/music/store/furusato.html";

// A program folder with the knowledge bases, a user folder that does not exist yet, the
// capture port and the style catalogue.
struct PreviewFixture {
  PreviewFixture() {
    SetEngineReportPause(0ms);
    for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
      if (entry.is_regular_file() && entry.path().filename().string().find(".DB") != std::string::npos) {
        fs::copy_file(entry.path(), fs::path(programFolder.Path()) / entry.path().filename());
      }
    }
    SetProgramFolder(programFolder.Path());
    MidiOutSettings settings = GetMidiOutSettings();
    settings.port = "capture";
    SetMidiOutSettings(settings);
    CaptureLog().Clear();
    BuildStyleCatalogue();
    int bars = 0, beats = 0, key = 0;
    song = std::make_unique<CSongData>(test::SourcePath("data/Library/furusato.mwd"), bars, beats, key);
  }
  std::unique_ptr<CStorePreview> Open(StorePreviewHost host = {}) {
    StorePreviewOptions options;
    options.userFolder = userFolder();
    options.stopSettleMs = 0;
    options.seed = 5;
    options.host = std::move(host);
    auto preview = std::make_unique<CStorePreview>(view, *song, kStore, std::move(options));
    preview->OnInitDialog();
    return preview;
  }
  std::string userFolder() const { return userRoot.File("VMP"); }

  ScopedRecordingSink sink;
  test::TempFolder programFolder;
  test::TempFolder userRoot;
  FakeView view;
  std::unique_ptr<CSongData> song;
};

TEST(StorePreviewBars, TheCutIsTheSmallerOfTheSongAndFortySeconds) {
  struct Case {
    int tempo, beatsPerBar, bars, expected;
  };
  const Case cases[] = {
      {120, 4, 100, 20},  // 120 x 40 / 60 / 4
      {60, 3, 10, 10},    // 13 would fit: the song is shorter
      {90, 3, 50, 20},    // 3600 / 60 / 3
      {100, 4, 100, 16},  // 4000 / 60 = 66, / 4 = 16: integer divisions
      {240, 2, 30, 30},
  };
  for (const Case& c : cases) {
    CSongData song;
    song.MakeEmpty(c.bars, c.beatsPerBar, 0, 4);
    song.header.tempo = c.tempo;
    EXPECT_EQ(PreviewBars(song), c.expected) << c.tempo << " BPM " << c.beatsPerBar << "/4 " << c.bars;
    const CSongData cut(song, 0, PreviewBars(song));
    EXPECT_EQ(cut.bars, c.expected);
  }
}

TEST(StorePreviewStart, ListsShowTheSongsChoicesAndTheStorePageOpens) {
  PreviewFixture f;
  f.song->header.guideProgram = 73;
  f.song->header.interludeProgram = 0;  // 0: the guide melody's program
  auto preview = f.Open();
  const SongHeader& h = f.song->header;

  EXPECT_EQ(preview->List(ctl::kGenre).Count(), kGenreCount);
  EXPECT_EQ(preview->List(ctl::kGenre).selection, h.genre);
  ASSERT_TRUE(preview->List(ctl::kStyle).SelectedData().has_value());
  EXPECT_EQ(*preview->List(ctl::kStyle).SelectedData(), h.styleSlot);
  EXPECT_EQ(preview->List(ctl::kStyle).itemData, Catalogue().ListedSlots(h.genre));
  // Instruments only for the guide melody; the interlude adds "なし".
  const CListControl& guide = preview->List(ctl::kGuide);
  const CListControl& interlude = preview->List(ctl::kInterlude);
  ASSERT_EQ(guide.Count(), 128);
  EXPECT_EQ(guide.items[127], InstrumentName(127));
  ASSERT_EQ(interlude.Count(), 129);
  EXPECT_EQ(interlude.items[128], "なし");
  EXPECT_EQ(guide.selection, 73);
  EXPECT_EQ(interlude.selection, 73);

  EXPECT_EQ(f.view.caption, kStore);
  EXPECT_EQ(f.view.navigations, std::vector<std::string>{kStore});
  EXPECT_EQ(f.view.timers, (std::vector<std::pair<int, int>>{{1, 500}}));
  EXPECT_EQ(preview->ButtonLabel(0), "    戻　 る");
  EXPECT_EQ(preview->ButtonLabel(1), "    試   聴");
  // Timer 1 toggles the Listen highlight.
  preview->OnTimer(1);
  EXPECT_TRUE(preview->ListenHighlighted());
  preview->OnTimer(1);
  EXPECT_FALSE(preview->ListenHighlighted());

  // Back closes when nothing plays, after the pressed button has been shown.
  preview->OnButtonPressed(0);
  EXPECT_EQ(f.view.pauses, 100);
  EXPECT_TRUE(f.view.ended);
  EXPECT_EQ(f.view.timers.back(), std::make_pair(1, 0));
}

// Genre and style changes select the style's own guide melody and interlude as they are:
// a program the list does not hold leaves it without a selection.
TEST(StorePreviewStyles, DefaultsApplyWithoutRangeChecks) {
  PreviewFixture f;
  // A catalogue of the preview's own, where genre 2's first style names special voices.
  RandomGenerator generator(1);
  auto catalogue = std::make_unique<StyleCatalogue>();
  catalogue->Build(generator);
  const int first = Catalogue().ListedSlots(2).front();
  const int second = Catalogue().ListedSlots(2).at(1);
  auto& special = const_cast<CStyleParams&>(catalogue->At(2, first));
  special.partProgram[1] = 130;
  special.partProgram[15] = 256;
  auto& plain = const_cast<CStyleParams&>(catalogue->At(2, second));
  plain.partProgram[1] = 40;
  plain.partProgram[15] = 128;

  StorePreviewOptions options;
  options.userFolder = f.userFolder();
  options.catalogue = catalogue.get();
  CStorePreview preview(f.view, *f.song, kStore, options);
  preview.OnInitDialog();
  preview.OnGenreSelected(2);
  EXPECT_EQ(preview.List(ctl::kStyle).itemData, Catalogue().ListedSlots(2));
  EXPECT_EQ(preview.List(ctl::kStyle).selection, 0);
  EXPECT_EQ(preview.List(ctl::kGuide).selection, -1);
  EXPECT_EQ(preview.List(ctl::kInterlude).selection, -1);
  preview.OnStyleSelected(1);
  EXPECT_EQ(preview.List(ctl::kGuide).selection, 40);
  EXPECT_EQ(preview.List(ctl::kInterlude).selection, 128);  // "なし"
  preview.OnStyleSelected(0);
  EXPECT_EQ(preview.List(ctl::kGuide).selection, -1);
  // The user picks an instrument again.
  preview.OnGuideSelected(12);
  EXPECT_EQ(preview.List(ctl::kGuide).selection, 12);
}

TEST(StorePreviewListen, ArrangesFortySecondsIntoTheUserFolderAndPlaysUntilStopped) {
  PreviewFixture f;
  f.song->header.tempo = 120;
  auto preview = f.Open();
  preview->OnGuideSelected(40);
  preview->OnInterludeSelected(128);  // "なし"
  // The browser has followed a link: Listen brings the store page back first.
  f.view.address = "http://127.0.0.1:8080/other.html";

  preview->OnButtonPressed(1);
  EXPECT_EQ(f.view.navigations.back(), kStore);
  EXPECT_TRUE(preview->Playing());
  EXPECT_EQ(preview->ButtonLabel(1), "    停   止");
  ASSERT_NE(preview->PreviewSong(), nullptr);
  EXPECT_EQ(preview->PreviewSong()->bars,
            std::min(f.song->UsableBars(), 120 * 40 / 60 / f.song->beatsPerBar));
  // trial.tmp was written in the user folder (created for it) and deleted once loaded; the
  // program folder stays untouched.
  ASSERT_NE(preview->PreviewPlayer(), nullptr);
  EXPECT_GT(preview->PreviewPlayer()->Track()->EventCount(), 50);
  EXPECT_EQ(preview->TrialFilePath(), JoinPath(f.userFolder(), "trial.tmp"));
  EXPECT_TRUE(fs::is_directory(f.userFolder()));
  EXPECT_FALSE(fs::exists(preview->TrialFilePath()));
  EXPECT_FALSE(fs::exists(fs::path(f.programFolder.Path()) / "trial.tmp"));
  EXPECT_EQ(f.sink->Texts(), std::vector<std::string>{});
  // The engine's file as it is, without karaoke data: the chosen guide melody, the
  // interlude's "なし" as program 128 (the engine's voice 53), the song's tempo, no lyrics.
  const CMidiTrack& track = *preview->PreviewPlayer()->Track();
  EXPECT_EQ(track.ProgramOf(1), 40);
  EXPECT_EQ(track.ProgramOf(15), 53);
  int tempo = 0;
  ASSERT_TRUE(track.FirstTempo(tempo));
  EXPECT_EQ(tempo, 500000);
  std::string lyric;
  EXPECT_FALSE(track.MetaText(meta::kLyric, lyric));
  EXPECT_NE(preview->PreviewPlayer()->Division(), 480);

  // Notes reach the port.
  const auto noteOnSent = [] {
    for (const auto& m : CaptureLog().WireMessages()) {
      if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!noteOnSent() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(noteOnSent());

  // Navigating to the store page itself changes nothing; Back is refused while playing.
  preview->OnBeforeNavigate(kStore);
  EXPECT_TRUE(preview->Playing());
  preview->OnButtonPressed(0);
  EXPECT_FALSE(f.view.ended);
  EXPECT_EQ(f.sink->Texts(), std::vector<std::string>{"再生を停止してください。"});

  // Stop.
  preview->OnButtonPressed(1);
  EXPECT_FALSE(preview->Playing());
  EXPECT_EQ(preview->ButtonLabel(1), "    試   聴");
  preview->OnButtonPressed(0);
  EXPECT_TRUE(f.view.ended);
}

TEST(StorePreviewListen, FollowingALinkStopsAndTheEndOfThePreviewResetsTheButton) {
  PreviewFixture f;
  f.song->bars = 2;  // a short preview that ends by itself
  auto preview = f.Open();
  preview->Listen();
  ASSERT_TRUE(preview->Playing());
  preview->OnBeforeNavigate("http://127.0.0.1:8080/other.html");
  EXPECT_FALSE(preview->Playing());
  EXPECT_EQ(preview->ButtonLabel(1), "    試   聴");
  // A link followed while nothing plays changes nothing.
  preview->OnBeforeNavigate("http://127.0.0.1:8080/third.html");
  EXPECT_FALSE(preview->Playing());

  preview->Listen();
  ASSERT_TRUE(preview->Playing());
  // The end callback reaches the preview through its queue.
  EXPECT_TRUE(preview->WaitForPlaybackEnd(30s));
  EXPECT_FALSE(preview->Playing());
  EXPECT_EQ(preview->ButtonLabel(1), "    試   聴");
}

// Opened from the main window: the window's playback is stopped through the window before
// the preview plays on the same engine, and a running arrangement refuses Listen.
TEST(StorePreviewListen, TheWindowsPlaybackStopsAndItsRunRefusesListen) {
  PreviewFixture f;
  bool working = true;
  int stops = 0;
  StorePreviewHost host;
  host.runWorking = [&] { return working; };
  host.stopWindowPlayback = [&] { ++stops; };
  auto preview = f.Open(host);
  preview->Listen();
  EXPECT_FALSE(preview->Playing());
  EXPECT_EQ(preview->PreviewSong(), nullptr);
  EXPECT_EQ(f.sink->Texts(), std::vector<std::string>{kBusyMessage});
  EXPECT_EQ(stops, 0);

  working = false;
  preview->Listen();
  EXPECT_TRUE(preview->Playing());
  EXPECT_EQ(stops, 1);
  preview.reset();  // closing stops the preview
  EXPECT_FALSE(PlayControl().HasPlayer());
}

}  // namespace
}  // namespace vmp
