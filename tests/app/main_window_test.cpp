// The main window controller without a window system: start-up, song loading, the lyric
// ticker, list changes, Play/Stop through the capture port, export, settings and the
// delay measurement, the refusals.
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/services.h"
#include "midi/karaoke_file.h"
#include "midi/midi_event.h"
#include "midi/midi_track.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "playback/capture_port.h"
#include "playback/midi_port.h"
#include "playback/lyric_timeline.h"
#include "playback/sequencer.h"
#include "platform/wave_device.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"
#include "app/instrument_names.h"
#include "app/voice_singing.h"
#include "voice/vocalist_list.h"

#include "song/song_data.h"

namespace vmp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the controller asks of its presentation and answers the dialogs.
struct FakeView : CMainWindowView {
  int controlsChanged = 0;
  int timersSet = 0;
  int timersKilled = 0;
  int lyricTimers = 0;  // running
  bool ended = false;
  std::string openAnswer;
  std::string saveAnswer;
  int exportChoice = 0;
  int exportDialogs = 0;
  int layoutMode = 0;
  std::vector<std::string> phoneDialogs;
  std::vector<bool> phoneFileExisted;
  std::optional<SettingsDialogValues> settingsSeen;
  std::optional<SettingsDialogValues> settingsAnswer;
  std::vector<std::pair<uintptr_t, uintptr_t>> sent;  // (window, wParam) of UWM_DELAY_MEASURED
  std::string helpOpened;
  std::optional<std::pair<int, int>> styleAnswer;

  void ControlsChanged() override { ++controlsChanged; }
  void SetTimer(int id, int ms) override {
    if (id == kLevelTimerId) return;  // the delay measurement's level poll
    if (id == kLyricTimerId) {        // the lyric line following a singer
      EXPECT_EQ(ms, kLyricTimerMs);
      ++lyricTimers;
      return;
    }
    EXPECT_EQ(id, 12);
    EXPECT_EQ(ms, 200);
    ++timersSet;
  }
  void KillTimer(int id) override {
    if (id == kLevelTimerId) return;
    if (id == kLyricTimerId) {
      --lyricTimers;
      return;
    }
    EXPECT_EQ(id, 12);
    ++timersKilled;
  }
  void EndDialog() override { ended = true; }
  bool AskOpenSong(std::string& path) override {
    path = openAnswer;
    return !path.empty();
  }
  bool AskSaveMidi(std::string& path) override {
    path = saveAnswer;
    return !path.empty();
  }
  int RunExportDialog() override {
    ++exportDialogs;
    return exportChoice;
  }
  int LayoutMode() const override { return layoutMode; }
  void RunSettingsDialog(SettingsDialogValues& values) override {
    settingsSeen = values;
    if (settingsAnswer) values = *settingsAnswer;
  }
  void RunPhoneTransferDialog(const std::string& path) override {
    phoneDialogs.push_back(path);
    phoneFileExisted.push_back(fs::exists(path));
  }
  void OpenHelp(const std::string& path) override { helpOpened = path; }
  void RunStyleDialog(int& mainProgram, int& subProgram) override {
    if (styleAnswer) std::tie(mainProgram, subProgram) = *styleAnswer;
  }
  void SendToWindow(uintptr_t window, unsigned id, uintptr_t wParam) override {
    EXPECT_EQ(id, UWM_DELAY_MEASURED);
    sent.emplace_back(window, wParam);
  }
};

// A singing support without a host: records what the runs ask of it and writes no
// sequence, so a singing run plays the arranged file with the singing channel held back.
struct FakeSinging : CSingingSupport {
  struct Render {
    int singer, delayMs, quarterMs;
  };
  std::vector<std::string> names;
  std::vector<int>* testSyllables;
  std::vector<Render> renders;
  std::atomic<int> singingChannelEvents{0};
  std::atomic<double> gain{-1};
  bool audio = false;
  std::function<void()> onRender;  // called on the singing thread
  explicit FakeSinging(std::vector<std::string> n, std::vector<int>* calls)
      : names(std::move(n)), testSyllables(calls) {}
  std::vector<std::string> SingerNames() const override { return names; }
  void SetOutputGain(double g) override { gain = g; }
  void StartAudio() override { audio = true; }
  void StopAudio() override { audio = false; }
  void SendTestSyllable(int singer) override { testSyllables->push_back(singer); }
  bool RenderSinging(CXfKaraokeFile&, const std::string&, int singer, int delayMs, int quarterMs) override {
    renders.push_back({singer, delayMs, quarterMs});
    if (onRender) onRender();
    return false;
  }
  void OnSingingEvent(CMidiEvent* event) override {
    if (!event || event->channel != kSingingChannel) return;
    ++singingChannelEvents;
    event->kind = EventKind::Dropped;
  }
  int VoiceLatencyMs() const override { return 40; }
};

// A controller on a scratch program folder (the knowledge bases copied in) and user
// folder, playing through the capture port.
struct WindowFixture {
  explicit WindowFixture(std::unique_ptr<CSingingSupport> singing = nullptr,
                         std::function<uint32_t()> clock = nullptr) {
    SetEngineReportPause(0ms);
    for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
      if (entry.is_regular_file() && entry.path().filename().string().find(".DB") != std::string::npos) {
        fs::copy_file(entry.path(), fs::path(programFolder.Path()) / entry.path().filename());
      }
    }
    MidiOutSettings settings = GetMidiOutSettings();
    settings.port = "capture";
    SetMidiOutSettings(settings);
    CaptureLog().Clear();
    MainWindowOptions options;
    options.programFolder = programFolder.Path();
    options.userFolder = userFolder.File("VMP");
    options.singing = std::move(singing);
    options.stopSettleMs = 0;
    options.seed = 11;
    options.tickCount = std::move(clock);
    options.runStarting = [this] {
      while (holdRuns.load()) std::this_thread::sleep_for(1ms);
    };
    window = std::make_unique<CVelmorantPlayerDlg>(view, std::move(options));
    window->OnInitDialog();
  }
  // Copies a sample song into the scratch folder, letting `patch` change its header.
  std::string Song(const std::string& name, const std::function<void(SongHeader&)>& patch = {}) {
    std::vector<uint8_t> bytes = test::ReadBytes(test::SourcePath("data/Library/" + name));
    if (patch) {
      SongHeader header;
      std::memcpy(&header, bytes.data() + song_file::kHeaderOffset, sizeof header);
      patch(header);
      std::memcpy(bytes.data() + song_file::kHeaderOffset, &header, sizeof header);
    }
    const std::string path = userFolder.File(name);
    test::WriteBytes(path, bytes);
    return path;
  }
  void LoadAndPickBars(const std::string& name, int from, int to) {
    window->LoadSongFile(Song(name));
    window->OnStartBarChanged(from);
    window->OnEndBarChanged(to);
  }
  std::vector<std::string> Texts() { return sink->Texts(); }

  std::atomic<bool> holdRuns{false};  // runs wait at their start while set
  ScopedRecordingSink sink;
  test::TempFolder programFolder;
  test::TempFolder userFolder;
  FakeView view;
  std::unique_ptr<CVelmorantPlayerDlg> window;
};

TEST(MainWindowStartUp, FillsTheListsAndAppliesTheFirstStyleOfGenreZero) {
  WindowFixture f;
  CVelmorantPlayerDlg& w = *f.window;
  EXPECT_EQ(w.List(ctl::kGenre).Count(), 9);
  EXPECT_EQ(w.List(ctl::kGenre).items[6], "ｹﾞｰﾑ音楽 / ｻｳﾝﾄﾞﾄﾗｯｸ");
  EXPECT_EQ(w.List(ctl::kGenre).selection, 0);

  const std::vector<int> slots = Catalogue().ListedSlots(0);
  ASSERT_EQ(w.List(ctl::kStyle).Count(), static_cast<int>(slots.size()));
  EXPECT_EQ(w.List(ctl::kStyle).itemData, slots);
  EXPECT_EQ(w.List(ctl::kStyle).selection, 0);
  const CStyleParams& first = Catalogue().At(0, slots.front());
  EXPECT_EQ(w.UpDown(ctl::kTempo).position, StyleBpm(first));
  EXPECT_EQ(w.MainProgram(), first.partProgram[3]);
  EXPECT_EQ(w.SubProgram(), first.partProgram[7]);

  // Without the singing plug-in: 128 instruments and "なし".
  const CListControl& guide = w.List(ctl::kGuide);
  ASSERT_EQ(guide.Count(), 129);
  EXPECT_EQ(guide.items[0], "ｸﾞﾗﾝﾄﾞ ﾋﾟｱﾉ");
  EXPECT_EQ(guide.items[127], "銃声");
  EXPECT_EQ(guide.items[128], "なし");
  // Guide melody program 0 and interlude "なし", although the first style names 22 and 48.
  EXPECT_EQ(first.partProgram[1], 22);
  EXPECT_EQ(first.partProgram[15], 48);
  EXPECT_EQ(guide.selection, 0);
  EXPECT_EQ(w.List(ctl::kInterlude).Count(), 129);
  EXPECT_EQ(w.List(ctl::kInterlude).selection, 128);

  EXPECT_EQ(w.UpDown(ctl::kStartBar).position, 1);
  EXPECT_EQ(w.UpDown(ctl::kEndBar).high, 250);
  EXPECT_EQ(w.UpDown(ctl::kKey).low, -12);
  EXPECT_FALSE(w.UpDown(ctl::kKey).enabled);
  EXPECT_EQ(w.Button(2).label, "  　再　生");
  EXPECT_EQ(w.Button(4).label, "   ｴｸｽﾎﾟｰﾄ");
  EXPECT_EQ(w.ButtonRect(7).top, 60);
  EXPECT_TRUE(w.Setup().showLyrics == 1 && w.Setup().singingDelayMs == 1972);
  EXPECT_TRUE(fs::is_directory(w.UserFolderPath()));
  EXPECT_TRUE(f.Texts().empty());
}

TEST(MainWindowStartUp, OffersInstalledSingersBetweenTheInstrumentsAndNone) {
  std::vector<int> calls;
  WindowFixture f(std::make_unique<FakeSinging>(std::vector<std::string>{"歌手A", "歌手B"}, &calls));
  const CListControl& guide = f.window->List(ctl::kGuide);
  ASSERT_EQ(guide.Count(), 131);
  EXPECT_EQ(guide.items[128], "歌手A");
  EXPECT_EQ(guide.itemData[129], 1);
  EXPECT_EQ(guide.items[130], "なし");
}

TEST(MainWindowStartUp, ListsTheSingersOfTheVoiceFolder) {
  test::TempFolder voices;
  test::WriteBytes(voices.File("voice.map"), MakeVoiceMap({2, 0, 1}));
  test::WriteBytes(voices.File("vvoice1.vvd"), MakeVoiceFile(Utf8ToSjis("初音テスト")));
  test::WriteBytes(voices.File("vvoice2.vvd"), MakeVoiceFile("Stand-in Alto"));
  const WaveOutSettings saved = GetWaveOutSettings();
  SetWaveOutSettings({"capture", {}});
  auto singing = MakeVoiceSinging({SINGER_PLUGIN_PATH, voices.Path(), nullptr, 0});
  ASSERT_NE(singing, nullptr);
  WindowFixture f(std::move(singing));
  const CListControl& guide = f.window->List(ctl::kGuide);
  ASSERT_EQ(guide.Count(), 131);
  EXPECT_EQ(guide.items[127], InstrumentName(127));
  EXPECT_EQ(guide.items[128], "Stand-in Alto");
  EXPECT_EQ(guide.items[129], "初音テスト");
  EXPECT_EQ(guide.items[130], "なし");
  // Without the voice folder or the plug-in file no singers are offered.
  EXPECT_EQ(MakeVoiceSinging({SINGER_PLUGIN_PATH, voices.File("none"), nullptr, 0}), nullptr);
  EXPECT_EQ(MakeVoiceSinging({voices.File("none.so"), voices.Path(), nullptr, 0}), nullptr);
  f.window.reset();
  SetWaveOutSettings(saved);
}

TEST(MainWindowCommands, ChangingTheGenreAppliesTheFirstStyleOfTheNewGenre) {
  WindowFixture f;
  for (int genre : {3, 8}) {
    f.window->OnGenreSelected(genre);
    const std::vector<int> slots = Catalogue().ListedSlots(genre);
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(f.window->List(ctl::kStyle).itemData, slots);
    EXPECT_EQ(f.window->List(ctl::kStyle).selection, 0);
    const CStyleParams& style = Catalogue().At(genre, slots.front());
    EXPECT_EQ(f.window->UpDown(ctl::kTempo).position, StyleBpm(style)) << genre;
    EXPECT_EQ(f.window->MainProgram(), style.partProgram[3]);
    EXPECT_EQ(CurrentStyle().tempoMicros, style.tempoMicros);
  }
}

TEST(MainWindowLoading, ShowsTheSongsValuesAndSelections) {
  WindowFixture f;
  const std::string path = f.Song("sakura.mwd");
  int bars = 0, beats = 0, key = 0;
  CSongData song(path, bars, beats, key);
  f.window->LoadSongFile(path);
  CVelmorantPlayerDlg& w = *f.window;
  ASSERT_NE(w.CurrentSong(), nullptr);
  EXPECT_EQ(w.UpDown(ctl::kTempo).position, song.header.tempo);
  EXPECT_EQ(w.UpDown(ctl::kEndBar).position, song.UsableBars());
  EXPECT_EQ(w.UpDown(ctl::kEndBar).high, song.UsableBars());
  EXPECT_EQ(w.UpDown(ctl::kStartBar).position, 1);
  EXPECT_EQ(w.List(ctl::kGenre).selection, song.header.genre);
  EXPECT_EQ(w.List(ctl::kStyle).SelectedData(), song.header.styleSlot);
  EXPECT_EQ(w.TickerText().size(), 108u);
  EXPECT_NE(SjisToUtf8(w.TickerText()).find("さくらさくら"), std::string::npos);
  EXPECT_NE(SjisToUtf8(w.TickerText()).find("作曲 : "), std::string::npos);
}

TEST(MainWindowLoading, InterludeAndAccompanimentProgramsFollowTheDesignedRules) {
  struct Case {
    int guide, interlude, main, sub;
    int wantInterlude;
    bool fromStyle;
    int wantMain, wantSub;
  };
  const Case cases[] = {
      {40, 0, 0, 5, 40, false, 0, 5},     // interlude 0 takes the guide program
      {73, 128, 0, 0, 128, true, 0, 0},  // "なし"; main and sub both 0 come from the style
      {10, 20, 33, 0, 20, false, 33, 0},
  };
  for (const Case& c : cases) {
    WindowFixture f;
    f.window->LoadSongFile(f.Song("furusato.mwd", [&](SongHeader& h) {
      h.guideProgram = c.guide;
      h.interludeProgram = c.interlude;
      h.mainProgram = c.main;
      h.subProgram = c.sub;
    }));
    const CSongData* song = f.window->CurrentSong();
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(f.window->List(ctl::kGuide).selection, c.guide);
    EXPECT_EQ(f.window->List(ctl::kInterlude).selection, c.wantInterlude);
    EXPECT_EQ(song->header.interludeProgram, c.wantInterlude);
    const CStyleParams& style = Catalogue().At(song->header.genre, song->header.styleSlot);
    EXPECT_EQ(f.window->MainProgram(), c.fromStyle ? style.partProgram[3] : c.wantMain);
    EXPECT_EQ(f.window->SubProgram(), c.fromStyle ? style.partProgram[7] : c.wantSub);
  }
}

TEST(MainWindowLoading, FormatCode50IsRefusedAndPlayThenDoesNothing) {
  WindowFixture f;
  f.window->LoadSongFile(f.Song("sakura.mwd"));
  const int tempoBefore = f.window->UpDown(ctl::kTempo).position;
  f.window->LoadSongFile(f.Song("furusato.mwd", [](SongHeader& h) {
    h.formatCode = 50;
    h.tempo = 77;
  }));
  EXPECT_EQ(f.window->CurrentSong(), nullptr);
  EXPECT_EQ(f.Texts(), std::vector<std::string>{kVersionMessage});
  EXPECT_EQ(f.window->UpDown(ctl::kTempo).position, tempoBefore);
  f.window->PlayStop();
  EXPECT_FALSE(f.window->Playing());
  EXPECT_FALSE(f.window->RunWorking());
}

TEST(MainWindowPlay, AStartBarAfterTheEndBarPlaysNothing) {
  WindowFixture f;
  f.LoadAndPickBars("sakura.mwd", 3, 2);
  f.window->PlayStop();
  EXPECT_FALSE(f.window->Playing());
  EXPECT_FALSE(f.window->RunWorking());
}

TEST(MainWindowExport, AStartBarAfterTheEndBarIsToldBeforeAnyDialog) {
  WindowFixture f;
  f.LoadAndPickBars("sakura.mwd", 3, 2);
  f.view.exportChoice = 2;
  f.window->Export();
  EXPECT_EQ(f.view.exportDialogs, 0);
  EXPECT_FALSE(f.window->RunWorking());
  EXPECT_TRUE(f.window->Button(2).enabled);
  EXPECT_EQ(f.Texts(), (std::vector<std::string>{kBarRangeMessage}));
}

TEST(MainWindowStartUp, LargeFontsMoveTheButtonRowsDown) {
  ScopedRecordingSink sink;
  test::TempFolder program;
  FakeView view;
  view.layoutMode = 1;
  MainWindowOptions options;
  options.programFolder = program.Path();
  options.userFolder = program.File("VMP");
  CVelmorantPlayerDlg window(view, std::move(options));
  window.OnInitDialog();
  const MainButton::Rect exit = window.ButtonRect(0), style = window.ButtonRect(7);
  EXPECT_EQ(std::make_tuple(exit.left, exit.top, exit.right, exit.bottom),
            std::make_tuple(680, 145, 780, 175));
  EXPECT_EQ(style.top, 105);
}

TEST(MainWindowLoading, DroppingOtherThanOneFileShowsErrorAndKeepsTheSong) {
  WindowFixture f;
  const std::string a = f.Song("sakura.mwd"), b = f.Song("furusato.mwd");
  f.window->DropFiles({a});
  const CSongData* loaded = f.window->CurrentSong();
  ASSERT_NE(loaded, nullptr);
  f.window->DropFiles({a, b});
  f.window->DropFiles({});
  EXPECT_EQ(f.Texts(), (std::vector<std::string>{"error", "error"}));
  EXPECT_EQ(f.window->CurrentSong(), loaded);
}

TEST(MainWindowTicker, KeepsTheLast108BytesWithoutSplittingACharacter) {
  WindowFixture f;
  // "A" + "   作曲 : " + 31 x "あ" + "  作詞 : " + 23 x "い" + "  " = 1+10+62+9+46+2 = 130 bytes.
  std::string composer, lyricist;
  for (int i = 0; i < 31; ++i) composer += "あ";
  for (int i = 0; i < 23; ++i) lyricist += "い";
  f.window->LoadSongFile(f.Song("sakura.mwd", [&](SongHeader& h) {
    SetFieldText(h.title, "A");
    SetFieldText(h.composer, Utf8ToSjis(composer));
    SetFieldText(h.lyricist, Utf8ToSjis(lyricist));
  }));
  const std::string line =
      Utf8ToSjis("A   作曲 : " + composer + "  作詞 : " + lyricist + "  ");
  ASSERT_EQ(line.size(), 130u);
  // Dropping 22 bytes would cut the composer's 6th character: it goes whole.
  EXPECT_EQ(f.window->TickerText(), line.substr(23));
}

// One Play run: the button and timer states during the run, the refusals, playback through
// the capture port with the ticker advancing, and Stop.
TEST(MainWindowPlay, RunsPlaysAdvancesTheTickerAndStops) {
  WindowFixture f;
  f.LoadAndPickBars("sakura.mwd", 1, 4);
  const std::string credits = f.window->TickerText();
  f.window->OnButtonPressed(2);
  EXPECT_TRUE(f.window->Playing());
  EXPECT_FALSE(f.window->Button(2).enabled);
  EXPECT_EQ(f.window->Button(2).label, kStopLabel);
  EXPECT_FALSE(f.window->UpDown(ctl::kTempo).enabled);
  // Button 2 during the run and Exit while playing do nothing but refuse.
  f.window->OnButtonPressed(2);
  EXPECT_TRUE(f.window->Playing());
  f.window->OnButtonReleased(0);
  EXPECT_FALSE(f.view.ended);
  EXPECT_EQ(f.Texts(), std::vector<std::string>{kBusyMessage});

  ASSERT_TRUE(f.window->WaitForRun(60s));
  EXPECT_EQ(f.view.timersSet, 1);
  EXPECT_EQ(f.view.timersKilled, 1);
  EXPECT_FALSE(f.window->TimerRunning());
  ASSERT_NE(f.window->KaraokePlayer(), nullptr);
  ASSERT_NE(f.window->LyricTimeline(), nullptr);
  EXPECT_TRUE(f.window->Button(2).enabled);
  EXPECT_EQ(f.window->Button(2).label, kStopLabel);
  // The file is the karaoke file at 480 ticks per quarter note.
  EXPECT_EQ(f.window->KaraokePlayer()->division, kKaraokeDivision);

  // The ticker gains the song's first lyric characters as the melody plays.
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (f.window->TickerText() == credits && std::chrono::steady_clock::now() < until) {
    f.window->Queue().WaitForMessage(100ms);
    f.window->ProcessMessages();
  }
  EXPECT_NE(f.window->TickerText(), credits);
  EXPECT_EQ(f.window->TickerText().size(), 108u);
  EXPECT_FALSE(CaptureLog().WireMessages().empty());

  f.window->OnButtonPressed(2);
  EXPECT_FALSE(f.window->Playing());
  EXPECT_EQ(f.window->Button(2).label, kPlayLabel);
  EXPECT_TRUE(f.window->UpDown(ctl::kTempo).enabled);
  EXPECT_EQ(f.window->KaraokePlayer(), nullptr);
  EXPECT_EQ(f.window->TickerText(), credits);
  f.window->OnButtonReleased(0);
  EXPECT_TRUE(f.view.ended);
}

TEST(MainWindowPlay, PlaybackEndingOnItsOwnReturnsToIdle) {
  WindowFixture f;
  f.LoadAndPickBars("sakura.mwd", 1, 1);
  f.window->PlayStop();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  EXPECT_TRUE(f.window->Playing());
  ASSERT_TRUE(f.window->WaitForPlaybackEnd(30s));
  EXPECT_EQ(f.window->Button(2).label, kPlayLabel);
  EXPECT_TRUE(f.window->UpDown(ctl::kTempo).enabled);
  EXPECT_NE(f.window->KaraokePlayer(), nullptr);  // kept until the next run or Stop
}

TEST(MainWindowPlay, NoneAsGuideRemovesTheSungNotesAndLyricsOffBuildsNoTimeline) {
  WindowFixture f;
  f.view.settingsAnswer = SettingsDialogValues{1972, 0, false, 0};
  f.window->Settings();
  ASSERT_EQ(f.window->Setup().showLyrics, 0);
  f.LoadAndPickBars("sakura.mwd", 1, 2);
  const CListControl& guide = f.window->List(ctl::kGuide);
  f.window->OnGuideSelected(guide.Count() - 1);
  const std::string credits = f.window->TickerText();
  f.window->PlayStop();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  EXPECT_EQ(f.window->LyricTimeline(), nullptr);
  const CSongData* working = f.window->WorkingSong();
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(working->bars, 2);
  for (const MelodyCell& cell : working->melodyCells) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cell.syllables[i][0], 0);
  }
  // The arranged file carries no lyrics.
  const CMidiTrack* lyrics = f.window->KaraokePlayer()->LyricTrack();
  ASSERT_NE(lyrics, nullptr);
  for (int i = 0; i < lyrics->EventCount(); ++i) {
    const CMidiEvent& e = lyrics->Event(i);
    EXPECT_FALSE(e.kind == EventKind::Meta && e.subtype == 0x05);
  }
  std::this_thread::sleep_for(300ms);
  f.window->ProcessMessages();
  EXPECT_EQ(f.window->TickerText(), credits);
  f.window->PlayStop();
  EXPECT_FALSE(f.window->Playing());
}

TEST(MainWindowExport, SavesAMidiFileWithoutTouchingThePlayState) {
  WindowFixture f;
  f.LoadAndPickBars("haru_ga_kita.mwd", 1, 2);
  // Cancelling the save dialog starts nothing.
  f.view.exportChoice = 1;
  f.window->Export();
  EXPECT_FALSE(f.window->RunWorking());
  EXPECT_TRUE(f.window->Button(2).enabled);

  f.view.saveAnswer = f.userFolder.File("out.mid");
  f.holdRuns = true;  // the run waits at its start until the checks below are done
  f.window->Export();
  EXPECT_FALSE(f.window->Button(2).enabled);
  EXPECT_FALSE(f.window->Playing());
  // A second export while the run works starts nothing: the engine runs one at a time.
  f.window->Export();
  EXPECT_EQ(f.view.exportDialogs, 2);
  // Exit waits for nothing, so it is refused while the export run works.
  f.window->Exit();
  EXPECT_FALSE(f.view.ended);
  f.holdRuns = false;
  ASSERT_TRUE(f.window->WaitForRun(60s));
  EXPECT_TRUE(f.window->Button(2).enabled);
  EXPECT_EQ(f.window->Button(2).label, kPlayLabel);
  EXPECT_EQ(f.Texts(), (std::vector<std::string>{kBusyMessage, kSavedMessage}));
  int status = 0;
  CXfKaraokeFile saved(f.view.saveAnswer, 0, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(saved.division, kKaraokeDivision);
}

// A small MusicXML lead sheet: 3/4 in G, a pickup, chords and lyrics.
std::string LeadSheet(const test::TempFolder& folder) {
  std::string notes;
  for (const char* s : {"ha", "ru", "ga", "ki", "ta"}) {
    notes += "<note><pitch><step>B</step><octave>4</octave></pitch><duration>1</duration>"
             "<voice>1</voice><lyric number=\"1\"><syllabic>single</syllabic><text>" +
             std::string(s) + "</text></lyric></note>";
  }
  const std::string xml =
      "<?xml version=\"1.0\"?><score-partwise><work><work-title>Spring</work-title></work>"
      "<part-list><score-part id=\"P1\"><part-name>V</part-name></score-part></part-list><part id=\"P1\">"
      "<measure number=\"0\" implicit=\"yes\"><attributes><divisions>1</divisions><key><fifths>1</fifths>"
      "</key><time><beats>3</beats><beat-type>4</beat-type></time></attributes>"
      "<note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration><voice>1</voice></note>"
      "</measure><measure number=\"1\"><harmony><root><root-step>G</root-step></root><kind>major</kind>"
      "</harmony>" + notes + "<note><rest/><duration>1</duration><voice>1</voice></note></measure></part>"
      "</score-partwise>";
  return folder.Write("spring.musicxml", std::vector<uint8_t>(xml.begin(), xml.end()));
}

TEST(MainWindowLoading, MusicXmlLeadSheetsOpenFromTheDialogAndByDrop) {
  WindowFixture f;
  f.view.openAnswer = LeadSheet(f.userFolder);
  f.window->Load();
  ASSERT_NE(f.window->CurrentSong(), nullptr);
  EXPECT_EQ(f.window->CurrentSong()->beatsPerBar, 3);
  EXPECT_EQ(f.window->CurrentSong()->bars, 3);
  EXPECT_EQ(f.window->UpDown(ctl::kEndBar).high, 3);
  EXPECT_NE(SjisToUtf8(f.window->TickerText()).find("Spring"), std::string::npos);
  EXPECT_TRUE(f.Texts().empty());

  // A broken score is refused with its reason; the empty song stands in, as for a .mwd.
  const std::string broken = f.userFolder.Write("broken.xml", {'<', 'x'});
  f.window->DropFiles({broken});
  ASSERT_EQ(f.Texts().size(), 1u);
  EXPECT_NE(f.Texts()[0].find("not well-formed"), std::string::npos);
}

TEST(MainWindowExport, SavesAStandardKaraokeFile) {
  WindowFixture f;
  f.window->LoadSongFile(LeadSheet(f.userFolder));
  f.view.exportChoice = 1;
  f.view.saveAnswer = f.userFolder.File("out.kar");
  f.window->Export();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  EXPECT_EQ(f.Texts(), (std::vector<std::string>{kSavedMessage}));
  const std::vector<uint8_t> bytes = test::ReadBytes(f.view.saveAnswer);
  ASSERT_GT(bytes.size(), 14u);
  EXPECT_EQ(bytes[9], 1);  // format 1
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("@KMIDI KARAOKE FILE"), std::string::npos);
  EXPECT_NE(text.find("Words"), std::string::npos);
  EXPECT_NE(text.find("\\ha "), std::string::npos);
  EXPECT_EQ(text.find("XFKM"), std::string::npos);
}

TEST(MainWindowExport, PhoneTransferGetsTheFileWhichIsDeletedAfterwards) {
  WindowFixture f;
  f.LoadAndPickBars("haru_ga_kita.mwd", 1, 2);
  f.view.exportChoice = 2;
  f.window->Export();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  const std::string phone = f.programFolder.File("VMPlayer.mid");
  EXPECT_EQ(f.view.phoneDialogs, std::vector<std::string>{phone});
  EXPECT_EQ(f.view.phoneFileExisted, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(phone));
  EXPECT_TRUE(f.window->Button(2).enabled);
}

TEST(MainWindowExport, IsRefusedWhilePlayingAndForASinger) {
  std::vector<int> calls;
  WindowFixture f(std::make_unique<FakeSinging>(std::vector<std::string>{"歌手A"}, &calls));
  f.LoadAndPickBars("haru_ga_kita.mwd", 1, 1);
  f.view.exportChoice = 1;
  f.view.saveAnswer = f.userFolder.File("never.mid");
  f.window->OnGuideSelected(128);
  f.window->Export();
  EXPECT_EQ(f.Texts(), std::vector<std::string>{"歌手Aの音色はエクスポートできません。"});
  EXPECT_FALSE(f.window->RunWorking());

  f.sink->Clear();
  f.window->OnGuideSelected(0);
  f.window->PlayStop();
  f.window->Export();
  EXPECT_EQ(f.Texts(), std::vector<std::string>{kBusyMessage});
  ASSERT_TRUE(f.window->WaitForRun(60s));
  f.window->PlayStop();
  EXPECT_FALSE(fs::exists(f.view.saveAnswer));
}

TEST(MainWindowSettings, DialogValuesComeBackAndAreWrittenAtShutdown) {
  WindowFixture f;
  f.view.settingsAnswer = SettingsDialogValues{2500, 0, false, 0};
  f.window->Settings();
  ASSERT_TRUE(f.view.settingsSeen);
  EXPECT_EQ(f.view.settingsSeen->singingDelayMs, 1972);
  EXPECT_EQ(f.view.settingsSeen->showLyrics, 1);
  EXPECT_FALSE(f.view.settingsSeen->guideIsSinger);
  f.window.reset();
  const std::vector<uint8_t> bytes = test::ReadBytes(f.programFolder.File("setup.ini"));
  ASSERT_EQ(bytes.size(), sizeof(SetupRecord));
  SetupRecord record;
  std::memcpy(&record, bytes.data(), sizeof record);
  EXPECT_EQ(record.singingDelayMs, 2500);
  EXPECT_EQ(record.showLyrics, 0);
}

TEST(MainWindowSettings, DelayMeasurementAnswersZeroForAnInstrumentAndTimesASinger) {
  std::vector<int> calls;
  uint32_t now = 5000;
  WindowFixture f(std::make_unique<FakeSinging>(std::vector<std::string>{"歌手A", "歌手B"}, &calls),
                  [&now] { return now; });
  f.window->OnGuideSelected(3);
  f.window->Queue().Post(UWM_MEASURE_DELAY, 77);
  f.window->ProcessMessages();
  ASSERT_EQ(f.view.sent.size(), 1u);
  EXPECT_EQ(f.view.sent[0], (std::pair<uintptr_t, uintptr_t>{77, 0}));

  f.window->OnGuideSelected(129);
  f.window->Settings();
  EXPECT_TRUE(f.view.settingsSeen->guideIsSinger);
  f.window->Queue().Post(UWM_MEASURE_DELAY, 78);
  f.window->ProcessMessages();
  EXPECT_EQ(calls, std::vector<int>{1});
  const double level = -12.5;
  now += 1000;
  f.window->Queue().Post(UWM_SING_LEVEL, reinterpret_cast<uintptr_t>(&level));
  f.window->Queue().Post(UWM_SING_LEVEL, reinterpret_cast<uintptr_t>(&level));  // disarmed
  f.window->ProcessMessages();
  ASSERT_EQ(f.view.sent.size(), 2u);
  EXPECT_EQ(f.view.sent[1], (std::pair<uintptr_t, uintptr_t>{78, 915}));
}

TEST(MainWindowSettings, DelayMeasurementCountsOnlyRealLevelsAwayFromZeroDb) {
  std::vector<int> calls;
  uint32_t now = 0;
  WindowFixture f(std::make_unique<FakeSinging>(std::vector<std::string>{"歌手A"}, &calls),
                  [&now] { return now; });
  f.window->OnGuideSelected(128);
  const struct {
    double level;
    bool counts;
  } cases[] = {
      {-1.7e308, false},  // the host's silence report
      {-1e9, false},
      {-1e19, false},  // beyond the range of any integer type
      {-std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {-0.4, false},  // truncates to 0 dB
      {0.9, false},
      {-96.3, true},
      {-1.0, true},
      {3.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    f.view.sent.clear();
    f.window->Queue().Post(UWM_MEASURE_DELAY, 5);
    f.window->ProcessMessages();
    now += 2000;
    f.window->Queue().Post(UWM_SING_LEVEL, reinterpret_cast<uintptr_t>(&c.level));
    f.window->ProcessMessages();
    if (c.counts) {
      ASSERT_EQ(f.view.sent.size(), 1u);
      EXPECT_EQ(f.view.sent[0].second, 1830u);
    } else {
      EXPECT_TRUE(f.view.sent.empty());
    }
  }
}

TEST(MainWindowCommands, HelpOpensThePageAndMusicStyleKeepsTheDialogsChoice) {
  WindowFixture f;
  f.window->OnButtonPressed(3);
  EXPECT_EQ(f.view.helpOpened, f.programFolder.File("help/index.htm"));
  const int mainBefore = f.window->MainProgram(), subBefore = f.window->SubProgram();
  f.window->OnButtonPressed(7);  // closed without ok: unchanged
  EXPECT_EQ(f.window->MainProgram(), mainBefore);
  EXPECT_EQ(f.window->SubProgram(), subBefore);
  f.view.styleAnswer = std::pair{5, 256};
  f.window->OnButtonPressed(7);
  EXPECT_EQ(f.window->MainProgram(), 5);
  EXPECT_EQ(f.window->SubProgram(), 256);
}

// ---- Singing runs ------------------------------------------------------------------

// Waits until the sequencer has played to its end, handling the window's messages.
bool WaitForSequencerEnd(CVelmorantPlayerDlg& window, std::chrono::seconds timeout,
                         const std::function<void()>& meanwhile = {}) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!PlayControl().IsIdle()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (meanwhile) meanwhile();
    window.Queue().WaitForMessage(10ms);
    window.ProcessMessages();
  }
  window.ProcessMessages();
  return true;
}

// Messages of this type (0x90, 0xB0, ...) and channel that reached the MIDI output.
int WireMessages(uint8_t type, int channel) {
  int count = 0;
  for (const std::vector<uint8_t>& m : CaptureLog().WireMessages()) {
    if (!m.empty() && (m[0] & 0xF0) == type && (m[0] & 0x0F) == channel) ++count;
  }
  return count;
}

TEST(MainWindowSinging, RendersThenPlaysStaysPlayingAfterTheEndAndStopReturnsToPlay) {
  std::vector<int> calls;
  auto fake = std::make_unique<FakeSinging>(std::vector<std::string>{"歌手A", "歌手B"}, &calls);
  FakeSinging& singing = *fake;
  WindowFixture f(std::move(fake));
  f.LoadAndPickBars("sakura.mwd", 1, 1);
  f.window->OnGuideSelected(129);
  struct Seen {
    bool buttonEnabled, timerRunning;
    int indicatorState;
  };
  std::optional<Seen> during;
  CVelmorantPlayerDlg& window = *f.window;
  // The window's thread waits for the run meanwhile, so it changes nothing while we look.
  singing.onRender = [&] {
    during = Seen{window.Button(2).enabled, window.TimerRunning(), window.Indicator().State()};
  };
  f.window->PlayStop();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  ASSERT_EQ(singing.renders.size(), 1u);
  // During the singing render: button 2 disabled, timer 12 on, the indicator in state 1.
  ASSERT_TRUE(during);
  EXPECT_FALSE(during->buttonEnabled);
  EXPECT_TRUE(during->timerRunning);
  EXPECT_EQ(during->indicatorState, 1);
  EXPECT_EQ(singing.renders[0].singer, 1);
  // The setting still holds its default: the accompaniment waits for the voice's latency.
  EXPECT_EQ(singing.renders[0].delayMs, 40);
  EXPECT_EQ(singing.renders[0].quarterMs, 60000 / f.window->UpDown(ctl::kTempo).position);
  // Timer 12 ran for the arrangement and again for the singing render, which left the
  // indicator in state 1 (the arrangement ends in state 2).
  EXPECT_EQ(f.view.timersSet, 2);
  EXPECT_EQ(f.view.timersKilled, 2);
  EXPECT_FALSE(window.TimerRunning());
  EXPECT_EQ(window.Indicator().State(), 1);
  ASSERT_NE(window.SingingPlayer(), nullptr);
  EXPECT_TRUE(window.Playing());
  EXPECT_TRUE(window.Button(2).enabled);
  EXPECT_EQ(window.Button(2).label, kStopLabel);
  EXPECT_EQ(singing.gain.load(), 1.0);
  EXPECT_TRUE(singing.audio);
  // The lyric line follows the voice: its timer runs, and within a few seconds of the
  // singing's start the first syllables are on it.
  EXPECT_EQ(f.view.lyricTimers, 1);
  const std::string credits = window.TickerText();
  const auto start = std::chrono::steady_clock::now();
  while (window.TickerText() == credits && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(20ms);
    window.OnTimer(kLyricTimerId);
  }
  EXPECT_NE(window.TickerText(), credits);
  ASSERT_TRUE(window.LyricPosition());

  // Played to its end, the window stays playing: only Stop returns to Play.
  ASSERT_TRUE(WaitForSequencerEnd(window, 30s));
  EXPECT_TRUE(window.Playing());
  EXPECT_EQ(window.Button(2).label, kStopLabel);
  // The melody is the singer's: none of its notes reached the MIDI output.
  EXPECT_GT(singing.singingChannelEvents.load(), 0);
  EXPECT_EQ(WireMessages(0x90, kSingingChannel), 0);
  EXPECT_FALSE(CaptureLog().WireMessages().empty());
  window.PlayStop();
  EXPECT_FALSE(window.Playing());
  EXPECT_EQ(window.Button(2).label, kPlayLabel);
  EXPECT_TRUE(window.UpDown(ctl::kTempo).enabled);
  EXPECT_EQ(singing.gain.load(), 0.0);
  EXPECT_FALSE(singing.audio);
  EXPECT_EQ(f.view.lyricTimers, 0);
  EXPECT_FALSE(window.LyricPosition());

  // A delay the user has set is given as it is.
  f.view.settingsAnswer = SettingsDialogValues{300, 1, true, 0};
  f.window->Settings();
  f.window->PlayStop();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  ASSERT_EQ(singing.renders.size(), 2u);
  EXPECT_EQ(singing.renders[1].delayMs, 300);
  f.window->PlayStop();
  EXPECT_FALSE(window.Playing());
}

TEST(SingingRun, SingsAQuarterOf500WithoutATempoAndNoSlowerThan2000) {
  ScopedRecordingSink sink;
  MidiOutSettings settings = GetMidiOutSettings();
  settings.port = "capture";
  SetMidiOutSettings(settings);
  test::TempFolder folder;
  const struct {
    int tempoMicros;  // 0: no tempo event
    int quarterMs;
  } cases[] = {{0, 500}, {3000000, 2000}, {750000, 750}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tempoMicros);
    CMidiTrack main(TrackForm::Note);
    if (c.tempoMicros) main.AddTempo(c.tempoMicros);
    main.AddNote(0, 0, 60, 100, 480);
    main.AddNote(1, 0, 48, 100, 480);
    main.AddEndOfTrack(480);
    auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw);
    lyrics->AddMeta(0, 5, Utf8ToSjis("さ"));
    lyrics->AddEndOfTrack(480);
    CXfKaraokeFile karaoke(main, std::move(lyrics), 480);
    const std::string path = folder.File("temp.mid");
    ASSERT_TRUE(karaoke.Save(path));

    std::vector<int> calls;
    FakeSinging singing({"歌手A"}, &calls);
    CSongPlayback playback;
    playback.SetSettleMs(0);
    std::unique_ptr<CMidiFile0> player;
    int started = 0;
    EXPECT_TRUE(RunSinging({path, 0, 0}, karaoke, singing, playback, player, {[&started] { ++started; }}));
    ASSERT_EQ(singing.renders.size(), 1u);
    EXPECT_EQ(singing.renders[0].quarterMs, c.quarterMs);
    EXPECT_EQ(started, 1);
    EXPECT_NE(player, nullptr);
    playback.StopPlayback();
  }
}

// The stand-in singer through the real host: the voice reaches the wave output while the
// accompaniment plays, the singing channel never reaches the MIDI output, and Stop silences
// the voice.
TEST(MainWindowSinging, TheStandInSingerSingsTheMelodyIntoTheWaveOutput) {
  const WaveOutSettings saved = GetWaveOutSettings();
  SetWaveOutSettings({"capture", {}});
  auto support = MakeVoiceSinging({SINGER_PLUGIN_PATH, test::SourcePath("data/voice"), nullptr, 0});
  ASSERT_NE(support, nullptr);
  CVstHostMain& host = static_cast<CHostSinging&>(*support).Host();
  ASSERT_EQ(host.SlotCount(), 1);
  EXPECT_FALSE(host.Running());  // no wave output until something is sung
  WindowFixture f(std::move(support));
  ASSERT_EQ(f.window->List(ctl::kGuide).items[128], "Velmo Alto");
  f.LoadAndPickBars("sakura.mwd", 1, 2);
  f.window->OnGuideSelected(128);
  f.window->PlayStop();
  ASSERT_TRUE(f.window->WaitForRun(60s));
  ASSERT_NE(f.window->SingingPlayer(), nullptr);
  EXPECT_EQ(f.window->Button(2).label, kStopLabel);
  auto* device = static_cast<CCaptureWaveDevice*>(host.WaveOut().Device());
  ASSERT_NE(device, nullptr);

  // The device plays in step with the clock while the sequence plays.
  auto clock = std::chrono::steady_clock::now();
  auto advance = [&] {
    const auto now = std::chrono::steady_clock::now();
    const auto frames = std::chrono::duration_cast<std::chrono::microseconds>(now - clock).count() * 441 / 10000;
    if (frames > 0) {
      device->Advance(static_cast<size_t>(frames));
      clock += std::chrono::microseconds(frames * 10000 / 441);
    }
  };
  ASSERT_TRUE(WaitForSequencerEnd(*f.window, 60s, advance));
  int peak = 0;
  for (int16_t v : device->Captured()) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 3000);
  // The voice's control changes went to the singer: only those of the lead-in, which the
  // sequencer sends at once before reporting them, reached the MIDI output.
  int voiceChanges = 0, releases = 0;
  const CMidiTrack& sequence = *f.window->SingingPlayer()->Track();
  for (int i = 0; i < sequence.EventCount(); ++i) {
    const CMidiEvent& e = sequence.Event(i);
    voiceChanges += e.kind == EventKind::ControlChange && e.channel == kSingingChannel;
    releases += e.kind == EventKind::ControlChange && e.channel == kSingingChannel && e.subtype == 123;
  }
  EXPECT_GT(voiceChanges, 4 * 55);  // the set-up and every sung note's sequence
  EXPECT_GE(releases, 1);           // the window's run releases the voice (after the last note)
  EXPECT_LT(WireMessages(0xB0, kSingingChannel), 12 + 2 * 61);
  EXPECT_EQ(WireMessages(0x90, kSingingChannel), 0);
  EXPECT_FALSE(CaptureLog().WireMessages().empty());
  EXPECT_TRUE(f.window->Playing());

  // Stop silences the voice and closes the wave output until the next singing.
  f.window->PlayStop();
  EXPECT_EQ(host.Gain(), 0.0);
  EXPECT_FALSE(host.Running());
  EXPECT_EQ(host.WaveOut().Device(), nullptr);
  EXPECT_EQ(f.window->Button(2).label, kPlayLabel);
  f.window.reset();
  SetWaveOutSettings(saved);
}

// The stand-in singer through the real host into a capture wave device that plays by the
// clock (from `base` on, on a thread of its own), the accompaniment to the capture port.
struct LiveSinging {
  LiveSinging() {
    MidiOutSettings midi = GetMidiOutSettings();
    midi.port = "capture";
    SetMidiOutSettings(midi);
    SetWaveOutSettings({"capture", {}});
    CaptureLog().Clear();
    playback.SetSettleMs(0);
    singing = MakeVoiceSinging({SINGER_PLUGIN_PATH, test::SourcePath("data/voice"), nullptr, 0});
    if (!singing) return;
    singing->StartAudio();
    device = static_cast<CCaptureWaveDevice*>(static_cast<CHostSinging&>(*singing).Host().WaveOut().Device());
    if (!device) return;
    clock = std::thread([this] {
      uint64_t played = 0;
      while (playing) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - base);
        const uint64_t due = uint64_t(us.count()) * 441 / 10000;
        if (due > played) played += device->Advance(size_t(due - played));
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~LiveSinging() {
    StopClock();
    playback.StopPlayback();
    singing.reset();
    SetWaveOutSettings(saved);
  }
  void StopClock() {
    playing = false;
    if (clock.joinable()) clock.join();
  }
  // Saves the karaoke file of `main` and `lyrics` (480 ticks a quarter note) and sings it as
  // the singing run does; once it has played, and 300 ms more, the device's clock stops.
  bool Sing(const CMidiTrack& main, std::unique_ptr<CMidiTrack> lyrics, int delayMs) {
    const std::string path = folder.File("temp.mid");
    if (!singing || !device || !CXfKaraokeFile(main, std::move(lyrics), 480).Save(path)) return false;
    CXfKaraokeFile karaoke(path, 0, nullptr);
    if (!RunSinging({path, 0, delayMs}, karaoke, *singing, playback, player, {})) return false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!PlayControl().IsIdle() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    StopClock();
    return true;
  }
  // The first captured frame where the voice is heard (the end when it never is).
  size_t Onset() const {
    const std::vector<int16_t>& heard = device->Captured();
    size_t onset = 0;
    while (onset < heard.size() && std::abs(int(heard[onset])) < 1000) ++onset;
    return onset;
  }

  ScopedRecordingSink sink;
  const WaveOutSettings saved = GetWaveOutSettings();
  test::TempFolder folder;
  std::unique_ptr<CSingingSupport> singing;
  CCaptureWaveDevice* device = nullptr;
  CSongPlayback playback;
  std::unique_ptr<CMidiFile0> player;
  const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::atomic<bool> playing{true};
  std::thread clock;
};

// With the delay setting at its default, the accompaniment waits as long as the voice takes
// to be heard: a sung note and an accompaniment note written at the same tick sound together.
TEST(SingingRun, VoiceAndAccompanimentOfOneTickSoundTogether) {
  LiveSinging live;
  ASSERT_NE(live.device, nullptr);
  // An accompaniment note at 0 (the lead-in ends there), then at 480 a sung note with an
  // accompaniment note of its own.
  CMidiTrack main(TrackForm::Note);
  main.AddTempo(500000);
  main.AddNote(1, 0, 48, 100, 240);
  main.AddNote(0, 480, 67, 100, 480);
  main.AddNote(1, 0, 52, 100, 480);
  main.AddEndOfTrack(960);
  auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw);
  lyrics->AddMeta(480, 5, Utf8ToSjis("あ"));
  lyrics->AddEndOfTrack(960);
  ASSERT_TRUE(live.Sing(main, std::move(lyrics), live.singing->VoiceLatencyMs()));

  // When the accompaniment's second note went out, and when the voice was heard.
  std::optional<std::chrono::steady_clock::time_point> accompaniment;
  for (const CapturedMessage& m : CaptureLog().Messages()) {
    if (m.bytes.size() == 3 && m.bytes[0] == 0x91 && m.bytes[1] == 52 && m.bytes[2] > 0) accompaniment = m.time;
  }
  ASSERT_TRUE(accompaniment);
  const size_t onset = live.Onset();
  ASSERT_LT(onset, live.device->Captured().size());
  const auto voice = live.base + std::chrono::microseconds(int64_t(onset) * 1000000 / 44100);
  const auto apartMs = std::chrono::duration_cast<std::chrono::milliseconds>(voice - *accompaniment).count();
  EXPECT_GE(apartMs, -25);
  EXPECT_LE(apartMs, 40);
}

// The sequence's control changes end no note: the singing run releases the voice where a
// sung note ends before a rest, so the singer is silent through a rest longer than a beat.
TEST(SingingRun, TheVoiceFallsSilentInARestLongerThanABeat) {
  LiveSinging live;
  ASSERT_NE(live.device, nullptr);
  // 120 BPM: a sung note from 0.5 s to 1 s, three beats' rest, a sung note from 2.5 s to 3 s;
  // accompaniment notes at 0 and 3.5 s.
  CMidiTrack main(TrackForm::Note);
  main.AddTempo(500000);
  main.AddNote(1, 0, 48, 100, 240);
  main.AddNote(0, 480, 67, 100, 480);
  main.AddNote(0, 1920, 64, 100, 480);
  main.AddNote(1, 960, 48, 100, 240);
  main.AddEndOfTrack(240);
  auto lyrics = std::make_unique<CMidiTrack>(TrackForm::Raw);
  lyrics->AddMeta(480, 5, Utf8ToSjis("あ"));
  lyrics->AddMeta(1920, 5, Utf8ToSjis("い"));
  lyrics->AddEndOfTrack(960);
  ASSERT_TRUE(live.Sing(main, std::move(lyrics), 0));
  // The player holds the releases (the written sequence does not).
  const CMidiTrack& played = *live.player->Track();
  std::vector<int64_t> releases;
  for (int i = 0; i < played.EventCount(); ++i) {
    const CMidiEvent& e = played.Event(i);
    if (e.kind == EventKind::ControlChange && e.channel == kSingingChannel && e.subtype == 123) {
      releases.push_back(played.TimeOf(i));
    }
  }
  EXPECT_EQ(releases, (std::vector<int64_t>{959, 2879}));  // the sung notes end a tick early

  // Measured from where the first note is heard: the rest is silent once the note has faded
  // (300 ms) until shortly before the next note; the next note is sung.
  const std::vector<int16_t>& heard = live.device->Captured();
  const size_t onset = live.Onset();
  ASSERT_LT(onset, heard.size());
  auto peak = [&](double fromS, double toS) {
    int p = 0;
    for (size_t i = onset + size_t(fromS * 44100); i < std::min(heard.size(), onset + size_t(toS * 44100)); ++i) {
      p = std::max(p, std::abs(int(heard[i])));
    }
    return p;
  };
  EXPECT_GT(peak(0.1, 0.4), 1000);  // the first note
  EXPECT_LT(peak(0.8, 1.9), 30);    // the rest
  EXPECT_GT(peak(2.1, 2.4), 1000);  // the note after it
}

// 自動検出 with the stand-in singer: the test syllable's first played block ends the
// measurement, a little over the host's buffering.
TEST(MainWindowSinging, AutoDetectMeasuresTheStandInSinger) {
  const WaveOutSettings saved = GetWaveOutSettings();
  SetWaveOutSettings({"capture", {}});
  auto support = MakeVoiceSinging({SINGER_PLUGIN_PATH, test::SourcePath("data/voice"), nullptr, 0});
  ASSERT_NE(support, nullptr);
  CVstHostMain& host = static_cast<CHostSinging&>(*support).Host();
  const int latencyMs = support->VoiceLatencyMs();
  EXPECT_EQ(latencyMs, 55);  // 2469 frames of lead, nothing declared by the singer
  WindowFixture f(std::move(support));
  f.window->OnGuideSelected(129);
  f.window->Queue().Post(UWM_MEASURE_DELAY, 9);
  f.window->ProcessMessages();
  auto* device = static_cast<CCaptureWaveDevice*>(host.WaveOut().Device());
  ASSERT_NE(device, nullptr);
  for (int i = 0; i < 300 && f.view.sent.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    device->Advance(441);
    f.window->OnTimer(kLevelTimerId);
  }
  ASSERT_EQ(f.view.sent.size(), 1u);
  EXPECT_EQ(f.view.sent[0].first, 9u);
  EXPECT_GE(f.view.sent[0].second, uintptr_t(latencyMs / 2));
  EXPECT_LE(f.view.sent[0].second, uintptr_t(latencyMs + 100));
  f.window.reset();
  SetWaveOutSettings(saved);
}

TEST(MessageQueue, PostReplacingKeepsAtMostOneTick) {
  CMessageQueue queue;
  queue.Post(UWM_ARRANGED_PLAY);
  queue.PostReplacing(UWM_LYRIC_TICK, 0, 10);
  queue.PostReplacing(UWM_LYRIC_TICK, 0, 20);
  ASSERT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.Take()->id, UWM_ARRANGED_PLAY);
  const auto tick = queue.Take();
  EXPECT_EQ(tick->id, UWM_LYRIC_TICK);
  EXPECT_EQ(tick->lParam, 20);
  EXPECT_FALSE(queue.Take());
}

TEST(ActivityIndicator, HeadFollowsThePhaseAndTheDiscBlinks) {
  EXPECT_EQ(ActivityIndicator::HeadAngle(0), 180);
  EXPECT_EQ(ActivityIndicator::HeadAngle(50), 0);
  EXPECT_EQ(ActivityIndicator::HeadAngle(2), 172);
  EXPECT_EQ(DoubledColour({32, 64, 32}), (Rgb{64, 128, 64}));
  EXPECT_EQ(DoubledColour({200, 10, 128}), (Rgb{255, 20, 255}));

  ActivityIndicator indicator;
  std::vector<uint32_t> pixels;
  auto at = [&](int x, int y) { return pixels[size_t(y) * 50 + size_t(x)]; };
  indicator.SetPhase(0);
  indicator.Draw(pixels, 50, 50);
  const uint32_t base = Rgb{32, 64, 32}.Packed();
  EXPECT_EQ(at(25, 25), base);                     // phase 0: no disc
  EXPECT_GT((at(10, 25) >> 8) & 0xFF, 100u);       // the head (180 degrees) is green
  indicator.SetPhase(16);
  indicator.Draw(pixels, 50, 50);
  EXPECT_EQ(at(25, 25), (Rgb{64, 128, 64}.Packed()));
  indicator.SetState(2);
  indicator.SetPhase(50);
  indicator.Draw(pixels, 50, 50);
  EXPECT_EQ(at(0, 0), base);
  // r = 15: circles of radius 8 and 7.5 (rounded to the same pixel, the unscaled one last).
  EXPECT_EQ(at(33, 25), (Rgb{64, 200, 0}.Packed()));
}

}  // namespace
}  // namespace vmp
