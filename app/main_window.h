// CVelmorantPlayerDlg: the main window's state and commands, free of any window system.
//
// Every control of the main dialog is a view of one value held here (a list with its
// entries and selection, an up-down with its range and position, the lyric ticker, the
// eight picture buttons' labels and enabled flags); every button is a command. The front
// end (Qt in ui/, a recording view in tests) implements CMainWindowView: it shows the
// values, runs the platform dialogs and the timer, and calls the commands and the list
// notifications back.
//
// Threads: every method is called on the UI thread. Arrangement runs work on a thread of
// their own and the playback engine calls back on its thread; both talk to the window only
// through the message queue (Queue()), which the front end drains on the UI thread with
// ProcessMessages(). The activity indicator's state and phase are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/activity_indicator.h"
#include "common/settings.h"
#include "app/message_queue.h"
#include "app/run/arrange_run.h"
#include "app/singing_run.h"
#include "playback/playback_clock.h"

namespace vmp {

class CKaraokeLyrics;
class CSongData;
class CXfKaraokeFile;
class CVmKaraoke;
class CLyricTicker;
class CSongPlayback;
class CMidiFile0;

// Control ids of the main dialog.
namespace ctl {
inline constexpr int kTicker = 1001;
inline constexpr int kTempoField = 1005;
inline constexpr int kTempo = 1006;
inline constexpr int kKeyField = 1007;
inline constexpr int kKey = 1008;
inline constexpr int kStartBarField = 1009;
inline constexpr int kStartBar = 1010;
inline constexpr int kEndBarField = 1011;
inline constexpr int kEndBar = 1012;
inline constexpr int kGuide = 1014;
inline constexpr int kInterlude = 1015;
inline constexpr int kStyle = 1019;
inline constexpr int kGenre = 1022;
inline constexpr int kIndicator = 1027;
}  // namespace ctl

inline constexpr int kActivityTimerId = 12;
inline constexpr int kActivityTimerMs = 200;
// Runs while a delay measurement waits for the test syllable: takes the singing host's block
// levels (the host's render thread only stores them; posting would allocate there).
inline constexpr int kLevelTimerId = 13;
inline constexpr int kLevelTimerMs = 10;
// Runs while a singer sings with the lyrics shown: the lyric line follows the voice as heard
// (the singing playback has no melody notes to post lyric ticks from).
inline constexpr int kLyricTimerId = 14;
inline constexpr int kLyricTimerMs = 40;
inline constexpr int kTickerBytes = 108;
inline constexpr int kNoneEntryProgram = 128;  // list 1015's "なし"

inline constexpr const char* kNoneEntryText = "なし";
inline constexpr const char* kBusyMessage = "演奏中にこの操作はできません。";
inline constexpr const char* kVersionMessage =
    "ソフトのバージョンが異なるためデータが読み込めません。ソフトをバージョンアップしてください。";
inline constexpr const char* kDropErrorMessage = "error";
inline constexpr const char* kSingerExportMessage = "%sの音色はエクスポートできません。";
inline constexpr const char* kSavedMessage = "保存しました。";
inline constexpr const char* kBarRangeMessage = "開始小節が終了小節より後になっています。";
inline constexpr const char* kPlayLabel = "  　再　生";
inline constexpr const char* kStopLabel = "  　停　止";
inline constexpr const char* kPlayFileName = "temp.mid";
inline constexpr const char* kPhoneFileName = "VMPlayer.mid";
inline constexpr const char* kHelpFileName = "help/index.htm";

// A drop-down list: entries (UTF-8), their item data and the selection (-1: none).
struct CListControl {
  std::vector<std::string> items;
  std::vector<int> itemData;
  int selection = -1;
  bool enabled = true;
  int revision = 0;  // changes whenever the entries change (the view reloads them)

  int Count() const { return static_cast<int>(items.size()); }
  void Clear();
  int Add(std::string text, int data = 0);
  // Selects `index` when it names an entry; false (selection unchanged) otherwise.
  bool Select(int index);
  const std::string* SelectedText() const;
  std::optional<int> SelectedData() const;
};

// The genre and style lists as the main window and the store preview fill them.
// Genre list: the 9 genre names (item data: the genre), `genre` selected.
void FillGenreList(CListControl& list, int genre);
// Style list: the named styles of the genre (item data: the slot), the first selected.
void FillStyleList(CListControl& list, int genre);
// The style list entry of a song's style slot: by slot number, else the first entry that
// begins with the slot's style name; 0 when neither matches.
int FindStyleEntry(const CListControl& styles, int genre, int slot);

// A number field with its up-down buddy.
struct CUpDownControl {
  int low = 0;
  int high = 100;
  int position = 0;
  bool enabled = true;

  void SetRange(int lo, int hi) { low = lo, high = hi; }
  // Positions outside the range are clamped, as the up-down does.
  void SetPosition(int value);
};

// One of the eight picture buttons (ids 0..7).
struct MainButton {
  int controlId = 0;
  std::string label;  // UTF-8
  bool enabled = true;
  struct Rect {
    int left, top, right, bottom;
  } normal, large;
};

// The settings dialog's inputs and results.
struct SettingsDialogValues {
  int singingDelayMs = 0;
  int showLyrics = 1;
  bool guideIsSinger = false;
  // The dialog's window, as UWM_MEASURE_DELAY carries it.
  uintptr_t window = 0;
};

// The presentation: platform dialogs, the timer, repainting. Defaults do nothing and
// answer "cancel", so a view overrides only what it shows.
class CMainWindowView {
 public:
  virtual ~CMainWindowView() = default;
  // The controls' values changed; the view shows them again.
  virtual void ControlsChanged() {}
  virtual void RepaintButtons() {}
  virtual void RepaintIndicator() {}
  virtual void SetTimer(int id, int periodMs) { (void)id, (void)periodMs; }
  virtual void KillTimer(int id) { (void)id; }
  // Ends the dialog's message loop (Exit).
  virtual void EndDialog() {}
  // 0 normal layout, 1 large fonts, 2 any other resolution.
  virtual int LayoutMode() const { return 0; }

  // Open dialog: default extension "mwd", filter "velmorant files|*.mwd|" and the MusicXML
  // lead sheets (*.musicxml, *.xml, *.mxl), file must exist.
  virtual bool AskOpenSong(std::string& path) { (void)path; return false; }
  // Save dialog: default extension "mid", filter "midi files|*.mid|" and "karaoke
  // files|*.kar|" (a standard karaoke file), overwrite prompt.
  virtual bool AskSaveMidi(std::string& path) { (void)path; return false; }
  // Export dialog: 0 close, 1 MIDI file, 2 phone transfer.
  virtual int RunExportDialog() { return 0; }
  // Settings dialog: on ok the values are updated; otherwise left as they were.
  virtual void RunSettingsDialog(SettingsDialogValues& values) { (void)values; }
  // Accompaniment dialog with the main and sub instruments (256: that part is off).
  virtual void RunStyleDialog(int& mainProgram, int& subProgram) { (void)mainProgram, (void)subProgram; }
  // Library dialog; true with a song path to load.
  virtual bool RunLibraryDialog(const std::string& programFolder, const std::string& userFolder,
                                std::string& path) {
    (void)programFolder, (void)userFolder, (void)path;
    return false;
  }
  // Phone transfer dialog on the transfer file; returns when it closes.
  virtual void RunPhoneTransferDialog(const std::string& path) { (void)path; }
  virtual void ShowAbout() {}
  virtual void OpenHelp(const std::string& path) { (void)path; }
  // Sends a message to another window (UWM_DELAY_MEASURED to the settings dialog).
  virtual void SendToWindow(uintptr_t window, unsigned id, uintptr_t wParam) {
    (void)window, (void)id, (void)wParam;
  }
};

struct MainWindowOptions {
  std::string programFolder;  // empty: ProgramFolder()
  std::string userFolder;     // empty: UserFolder()
  std::unique_ptr<CSingingSupport> singing;
  // Start-up step 14 when `singing` is not given: checks the plug-in and the voice folder and
  // makes the support, or none.
  std::function<std::unique_ptr<CSingingSupport>()> makeSinging;
  // Pause after Stop so that released notes fade (the sequencer's default: 1000 ms).
  int stopSettleMs = 1000;
  // Seeds every run's generator (repeatable runs); the clock otherwise.
  std::optional<uint32_t> seed;
  // The platform's millisecond tick count (delay measurement).
  std::function<uint32_t()> tickCount;
  // Called on the run's thread as an arrangement run starts (tests hold a run there).
  std::function<void()> runStarting;
};

// Internal messages of the window (not part of the user-message table).
inline constexpr unsigned kMsgRunTimer = kWmApp + 300;        // wParam 1 on, 0 off
inline constexpr unsigned kMsgIndicator = kWmApp + 301;       // redraw the indicator
inline constexpr unsigned kMsgPlaybackEnded = kWmApp + 302;   // wParam: playback number

class CVelmorantPlayerDlg {
 public:
  CVelmorantPlayerDlg(CMainWindowView& view, MainWindowOptions options = {});
  // Shutdown: waits for a run still working, deletes the run objects in the designed
  // order and writes the settings back.
  ~CVelmorantPlayerDlg();
  CVelmorantPlayerDlg(const CVelmorantPlayerDlg&) = delete;
  CVelmorantPlayerDlg& operator=(const CVelmorantPlayerDlg&) = delete;

  // Start-up in the designed order (folders, settings, indicator, buttons, catalogue,
  // lists, singers).
  void OnInitDialog();

  // ---- Commands ----
  void Exit();
  void Load();
  void PlayStop();
  void Help();
  void Export();
  void Library();
  void Settings();
  void MusicStyle();
  void About();
  void DropFiles(const std::vector<std::string>& paths);
  // Deletes the current song and loads `path` (Load, Library, drop).
  void LoadSongFile(const std::string& path);

  // Picture buttons: commands 1..7 act on press, Exit (0) on release.
  void OnButtonPressed(int id);
  void OnButtonReleased(int id);

  // ---- List and field notifications (user changes) ----
  void OnGenreSelected(int index);
  void OnStyleSelected(int index);
  void OnGuideSelected(int index);
  void OnInterludeSelected(int index);
  void OnTempoChanged(int bpm);
  void OnStartBarChanged(int bar);
  void OnEndBarChanged(int bar);

  // ---- Messages ----
  // Handles every queued message; returns how many.
  int ProcessMessages();
  void HandleMessage(const QueuedMessage& message);
  void OnTimer(int id);
  CMessageQueue& Queue() { return queue_; }

  // ---- State, for the view and tests ----
  const CListControl& List(int id) const;
  const CUpDownControl& UpDown(int id) const;
  const MainButton& Button(int id) const { return buttons_[static_cast<size_t>(id)]; }
  MainButton::Rect ButtonRect(int id) const;
  // The ticker text (Shift-JIS bytes, at most 108).
  const std::string& TickerText() const;
  bool Playing() const { return playing_ != 0; }
  bool RunWorking() const { return runWorking_.load(); }
  const CSongData* CurrentSong() const { return currentSong_.get(); }
  const CSongData* WorkingSong() const { return workingSong_.get(); }
  const CXfKaraokeFile* KaraokePlayer() const { return karaokePlayer_.get(); }
  const CVmKaraoke* LyricTimeline() const { return lyricTimeline_.get(); }
  const SetupRecord& Setup() const { return settings_; }
  int MainProgram() const { return mainProgram_; }
  int SubProgram() const { return subProgram_; }
  const std::string& ProgramFolderPath() const { return programFolder_; }
  const std::string& UserFolderPath() const { return userFolder_; }
  const std::string& PhoneFilePath() const { return phoneFilePath_; }
  const ArrangeRequest& PlayRequest() const { return playRequest_; }
  const ArrangeRequest& ExportRequest() const { return exportRequest_; }
  const CMidiFile0* SingingPlayer() const { return singingPlayer_.get(); }
  // The karaoke screen's words of the latest Play run (none before one, or without lyrics).
  const CKaraokeLyrics* KaraokeWords() const { return karaokeWords_.get(); }
  // Where the music is as heard now, in ticks (96 a quarter note): while a singer sings, as
  // the voice is heard (its latency counted). None while nothing plays.
  std::optional<double> LyricPosition() const;
  // The delay a singing run gives the accompaniment: the setting, or the voice's own latency
  // while the setting still holds its default (see the definition).
  int SingingDelayForRun() const;
  ActivityIndicator& Indicator() { return indicator_; }
  bool TimerRunning() const { return timerRunning_; }
  int LayoutMode() const { return layoutMode_; }

  // Waits until no run works, handling the messages that arrive meanwhile (command line,
  // tests). False when `timeout` passed first.
  bool WaitForRun(std::chrono::milliseconds timeout);
  // Waits until normal playback has ended (end of file or Stop), handling messages.
  bool WaitForPlaybackEnd(std::chrono::milliseconds timeout);

  // The engine's progress callback: advances the indicator as a timer tick does.
  static void EngineProgress();

 private:
  CListControl& MutableList(int id);
  void FillStyleList(int genre);
  void ApplySelectedStyle();
  void ResetTickerToCredits();
  bool GuideIsSinger() const;
  bool GuideIsNone() const;
  ArrangeChoices CurrentChoices() const;
  // Fills the request with the working song cut to the bar range and starts the run.
  bool StartRun(ArrangeRequest& request, const std::string& outputPath, unsigned completion);
  void AdvanceIndicator();
  void StartPlayback();
  void StartSingingRun(const std::string& path);
  void PollLevels();
  void StopPlayback();
  void EndOfPlayback(uintptr_t playbackNumber);
  void FollowVoice();
  void OnRunCompleted();
  void SetButtonLabel(int id, const char* label);
  void EnableButton(int id, bool enabled);
  void EnableTempo(bool enabled);
  void Changed() { view_.ControlsChanged(); }

  CMainWindowView& view_;
  MainWindowOptions options_;
  CMessageQueue queue_;

  // Main window state, in the designed order.
  std::array<MainButton, 8> buttons_;
  int playing_ = 0;
  std::unique_ptr<CSongData> currentSong_;
  std::unique_ptr<CLyricTicker> ticker_;
  ActivityIndicator indicator_;
  std::atomic<int> indicatorPhase_{0};
  uint32_t measureStart_ = 0;
  uintptr_t measureReplyWindow_ = 0;
  std::unique_ptr<CXfKaraokeFile> karaokePlayer_;
  std::unique_ptr<CSongData> workingSong_;
  int measureArmed_ = 0;
  std::unique_ptr<CMidiFile0> singingPlayer_;
  std::unique_ptr<CVmKaraoke> lyricTimeline_;
  SetupRecord settings_;
  std::string userFolder_;
  std::unique_ptr<CConfigControl> configControl_;
  int mainProgram_ = 0;
  int subProgram_ = 0;
  std::string phoneFilePath_;
  std::string programFolder_;
  // Where setup.ini and the phone file go: the program folder, or the user folder when the
  // program runs on its installed (shared) data folder.
  std::string programFilesFolder_;
  std::unique_ptr<uint8_t[]> audioScratch_;

  CListControl genreList_, styleList_, guideList_, interludeList_;
  CUpDownControl tempo_, key_, startBar_, endBar_;
  int layoutMode_ = 0;
  bool timerRunning_ = false;
  bool levelTimerRunning_ = false;

  // Runs: one request per kind, the run's thread (the arrangement's, then a singing run's;
  // joined when its completion arrives or at shutdown) and the lyric timeline a Play run
  // builds, handed over on UWM_ARRANGED_PLAY.
  ArrangeRequest playRequest_;
  ArrangeRequest exportRequest_;
  std::thread runThread_;
  std::atomic<bool> runWorking_{false};
  std::unique_ptr<CVmKaraoke> pendingTimeline_;
  // The karaoke screen's words a Play run builds, handed over on UWM_ARRANGED_PLAY.
  std::unique_ptr<CKaraokeLyrics> pendingWords_;
  std::unique_ptr<CKaraokeLyrics> karaokeWords_;
  CPlaybackClock playClock_;
  bool singingPlayback_ = false;  // the playback is a singing run's
  bool lyricTimerRunning_ = false;
  std::unique_ptr<CSongPlayback> playback_;
  uintptr_t playbackNumber_ = 0;
  bool playbackActive_ = false;  // normal playback started and not yet ended or stopped
};

}  // namespace vmp
