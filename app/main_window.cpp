#include "app/main_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/services.h"
#include "app/instrument_names.h"
#include "app/karaoke_words.h"
#include "midi/kar_file.h"
#include "midi/karaoke_file.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "playback/karaoke_lines.h"
#include "playback/lyric_ticker.h"
#include "playback/lyric_timeline.h"
#include "playback/sequencer.h"
#include "styles/catalogue.h"

#include "song/song_data.h"

namespace vmp {
namespace {

// The window reached by the engine's progress callback (a plain function pointer).
std::atomic<CVelmorantPlayerDlg*> g_window{nullptr};

// The buttons: control, label, rectangle in normal and large-font layouts.
const MainButton kButtons[8] = {
    {1000, "  　終　了", true, {680, 100, 780, 130}, {680, 145, 780, 175}},
    {1002, "  　読　込", true, {60, 100, 160, 130}, {60, 145, 160, 175}},
    {1003, kPlayLabel, true, {160, 100, 260, 130}, {160, 145, 260, 175}},
    {1004, "  　ヘルプ", true, {580, 100, 680, 130}, {580, 145, 680, 175}},
    {1013, "   ｴｸｽﾎﾟｰﾄ", true, {260, 100, 360, 130}, {260, 145, 360, 175}},
    {1017, "    ﾗｲﾌﾞﾗﾘ", true, {360, 100, 460, 130}, {360, 145, 460, 175}},
    {1018, "    設　定", true, {460, 100, 560, 130}, {460, 145, 560, 175}},
    {1020, "  音楽ｽﾀｲﾙ", true, {680, 60, 780, 90}, {680, 105, 780, 135}},
};

// A block level (dB) below this is the singing host's silence report (about -1.7e308):
// 20·log10 of any positive peak, even the smallest double, lies above -6500.
constexpr double kSilenceFloorDb = -1e4;

// True when a block level is a measured sound: a real level, not the silence report, that
// does not truncate to 0 dB. Compared as a double so no value can overflow an integer.
bool IsMeasuredLevel(double level) {
  return std::isfinite(level) && level > kSilenceFloorDb && std::trunc(level) != 0.0;
}

uint32_t SteadyTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// ---- Controls ----------------------------------------------------------------------

void CListControl::Clear() {
  items.clear();
  itemData.clear();
  selection = -1;
  ++revision;
}

int CListControl::Add(std::string text, int data) {
  items.push_back(std::move(text));
  itemData.push_back(data);
  ++revision;
  return Count() - 1;
}

bool CListControl::Select(int index) {
  if (index < 0 || index >= Count()) return false;
  selection = index;
  return true;
}

const std::string* CListControl::SelectedText() const {
  return selection >= 0 && selection < Count() ? &items[static_cast<size_t>(selection)] : nullptr;
}

std::optional<int> CListControl::SelectedData() const {
  if (selection < 0 || selection >= Count()) return std::nullopt;
  return itemData[static_cast<size_t>(selection)];
}

void FillGenreList(CListControl& list, int genre) {
  list.Clear();
  for (int g = 0; g < kGenreCount; ++g) list.Add(SjisToUtf8(GenreName(g)), g);
  list.Select(genre);
}

void FillStyleList(CListControl& list, int genre) {
  list.Clear();
  if (genre >= 0 && genre < kGenreCount) {
    for (int slot : Catalogue().ListedSlots(genre)) {
      list.Add(SjisToUtf8(StyleNameJa(Catalogue().At(genre, slot))), slot);
    }
  }
  list.Select(0);
}

int FindStyleEntry(const CListControl& styles, int genre, int slot) {
  for (int i = 0; i < styles.Count(); ++i) {
    if (styles.itemData[static_cast<size_t>(i)] == slot) return i;
  }
  const CStyleParams* slotRecord = Catalogue().Find(genre, slot);
  const std::string name = slotRecord ? SjisToUtf8(StyleNameJa(*slotRecord)) : std::string();
  for (int i = 0; i < styles.Count(); ++i) {
    if (styles.items[static_cast<size_t>(i)].starts_with(name)) return i;
  }
  return 0;
}

void CUpDownControl::SetPosition(int value) {
  const int lo = std::min(low, high), hi = std::max(low, high);
  position = std::clamp(value, lo, hi);
}

// ---- Start-up and shutdown -----------------------------------------------------------

CVelmorantPlayerDlg::CVelmorantPlayerDlg(CMainWindowView& view, MainWindowOptions options)
    : view_(view), options_(std::move(options)) {
  if (!options_.tickCount) options_.tickCount = SteadyTickCount;
  ticker_ = std::make_unique<CLyricTicker>();
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i] = kButtons[i];
}

void CVelmorantPlayerDlg::OnInitDialog() {
  // 2, 3: the folders.
  // The program folder is process-wide: the engine reads its knowledge bases there.
  if (!options_.programFolder.empty()) SetProgramFolder(options_.programFolder);
  programFolder_ = ProgramFolder();
  userFolder_ = options_.userFolder.empty() ? UserFolder() : options_.userFolder;
  MakeFolders(userFolder_);
  programFilesFolder_ = ProgramFilesFolder(programFolder_, userFolder_, InstalledDataFolder());
  // 4: the audio scratch buffer and cleared run state.
  audioScratch_ = std::make_unique<uint8_t[]>(44100);
  karaokePlayer_.reset();
  workingSong_.reset();
  singingPlayer_.reset();
  lyricTimeline_.reset();
  ticker_->SetSyllableIndex(0);
  mainProgram_ = subProgram_ = 0;
  measureArmed_ = 0;
  // 5: settings.
  const SetupRecord defaults{};
  configControl_ =
      std::make_unique<CConfigControl>(JoinPath(programFilesFolder_, kSetupFileName), &settings_,
                                       sizeof settings_, &defaults);
  // 6.
  playing_ = 0;
  currentSong_.reset();
  // 7: layout.
  layoutMode_ = view_.LayoutMode();
  // 8: the activity indicator.
  indicator_.SetBaseColour({32, 64, 32});
  indicator_.SetState(1);
  indicator_.SetPhase(0);
  indicatorPhase_ = 0;
  g_window = this;
  // 9: the buttons are created by the view from Button() and ButtonRect().
  // 10: the style catalogue.
  BuildStyleCatalogue();
  // 11: genres, the styles of genre 0 and its first style applied.
  FillGenreList(genreList_, 0);
  FillStyleList(0);
  // 12: ranges.
  key_.SetRange(-12, 12);
  key_.SetPosition(0);
  key_.enabled = false;
  startBar_.SetRange(1, 250);
  startBar_.SetPosition(1);
  endBar_.SetRange(1, 250);
  endBar_.SetPosition(1);
  tempo_.SetRange(30, 240);
  // 13: instruments.
  guideList_.Clear();
  interludeList_.Clear();
  for (int p = 0; p < kInstrumentCount; ++p) {
    guideList_.Add(InstrumentName(p), p);
    interludeList_.Add(InstrumentName(p), p);
  }
  // 14: singers, when the singing plug-in is installed.
  if (!options_.singing && options_.makeSinging) options_.singing = options_.makeSinging();
  if (options_.singing) {
    const std::vector<std::string> singers = options_.singing->SingerNames();
    for (size_t i = 0; i < singers.size(); ++i) guideList_.Add(singers[i], static_cast<int>(i));
    options_.singing->SetOutputGain(1.0);
  }
  // 15.
  guideList_.Add(kNoneEntryText, -1);
  interludeList_.Add(kNoneEntryText, kNoneEntryProgram);
  // The style is applied once the ranges are set (its tempo would be clamped to the
  // default range); start-up still begins on program 0 as guide melody and no interlude,
  // whatever the first style names.
  ApplySelectedStyle();
  guideList_.Select(0);
  interludeList_.Select(kNoneEntryProgram);
  Changed();
}

CVelmorantPlayerDlg::~CVelmorantPlayerDlg() {
  // A run still working reads the window's requests and posts to its queue: wait for it.
  if (runThread_.joinable()) runThread_.join();
  g_window = nullptr;
  // Playback of the karaoke player's copy ends before the objects go.
  if (playback_) {
    playback_->SetSettleMs(0);
    playback_.reset();
  }
  currentSong_.reset();
  karaokePlayer_.reset();
  workingSong_.reset();
  options_.singing.reset();
  audioScratch_.reset();
  singingPlayer_.reset();
  lyricTimeline_.reset();
  pendingTimeline_.reset();
  pendingWords_.reset();
  karaokeWords_.reset();
  configControl_.reset();  // writes setup.ini
}

// ---- Lists and styles ----------------------------------------------------------------

void CVelmorantPlayerDlg::FillStyleList(int genre) { vmp::FillStyleList(styleList_, genre); }

void CVelmorantPlayerDlg::ApplySelectedStyle() {
  const std::optional<int> genre = genreList_.SelectedData();
  const std::optional<int> slot = styleList_.SelectedData();
  if (!genre || !slot) return;
  const CStyleParams* record = Catalogue().Find(*genre, *slot);
  if (!record) return;
  // A run works on the engine's current style; it makes its own style current, so the
  // window leaves the engine alone until the run has ended.
  if (!runWorking_) MakeStyleCurrent(*record);
  if (record->tempoMicros / 1000 != 0) {
    tempo_.SetPosition(MicrosToBpm(static_cast<uint32_t>(record->tempoMicros)));
  } else {
    MicrosToBpm(static_cast<uint32_t>(record->tempoMicros));  // reports; the field stays
  }
  if (record->partProgram[1] >= 0 && record->partProgram[1] < 128) {
    guideList_.Select(record->partProgram[1]);
  }
  if (record->partProgram[15] >= 0 && record->partProgram[15] < 128) {
    interludeList_.Select(record->partProgram[15]);
  }
  mainProgram_ = record->partProgram[3];
  subProgram_ = record->partProgram[7];
}

void CVelmorantPlayerDlg::OnGenreSelected(int index) {
  if (!genreList_.Select(index)) return;
  FillStyleList(*genreList_.SelectedData());
  ApplySelectedStyle();
  Changed();
}

void CVelmorantPlayerDlg::OnStyleSelected(int index) {
  if (!styleList_.Select(index)) return;
  ApplySelectedStyle();
  Changed();
}

void CVelmorantPlayerDlg::OnGuideSelected(int index) { guideList_.Select(index); }
void CVelmorantPlayerDlg::OnInterludeSelected(int index) { interludeList_.Select(index); }
void CVelmorantPlayerDlg::OnTempoChanged(int bpm) {
  if (tempo_.enabled) tempo_.SetPosition(bpm);
}
void CVelmorantPlayerDlg::OnStartBarChanged(int bar) { startBar_.SetPosition(bar); }
void CVelmorantPlayerDlg::OnEndBarChanged(int bar) { endBar_.SetPosition(bar); }

const CListControl& CVelmorantPlayerDlg::List(int id) const {
  return const_cast<CVelmorantPlayerDlg*>(this)->MutableList(id);
}

CListControl& CVelmorantPlayerDlg::MutableList(int id) {
  switch (id) {
    case ctl::kGenre: return genreList_;
    case ctl::kStyle: return styleList_;
    case ctl::kGuide: return guideList_;
    default: return interludeList_;
  }
}

const CUpDownControl& CVelmorantPlayerDlg::UpDown(int id) const {
  switch (id) {
    case ctl::kTempo:
    case ctl::kTempoField: return tempo_;
    case ctl::kKey:
    case ctl::kKeyField: return key_;
    case ctl::kStartBar:
    case ctl::kStartBarField: return startBar_;
    default: return endBar_;
  }
}

MainButton::Rect CVelmorantPlayerDlg::ButtonRect(int id) const {
  const MainButton& b = buttons_[static_cast<size_t>(id)];
  return layoutMode_ == 1 ? b.large : b.normal;
}

const std::string& CVelmorantPlayerDlg::TickerText() const { return ticker_->Text(); }

bool CVelmorantPlayerDlg::GuideIsNone() const {
  return guideList_.selection == guideList_.Count() - 1;
}

bool CVelmorantPlayerDlg::GuideIsSinger() const {
  return guideList_.selection >= kInstrumentCount && !GuideIsNone();
}

// ---- Loading --------------------------------------------------------------------------

void CVelmorantPlayerDlg::ResetTickerToCredits() {
  if (currentSong_) {
    const SongHeader& h = currentSong_->header;
    ticker_->ResetToCredits(FieldText(h.title), FieldText(h.composer), FieldText(h.lyricist));
  } else {
    ticker_->ResetToCredits({}, {}, {});
  }
}

void CVelmorantPlayerDlg::LoadSongFile(const std::string& path) {
  currentSong_.reset();
  int bars = 0, beatsPerBar = 0, keyIndex = 0;
  auto song = std::make_unique<CSongData>(path, bars, beatsPerBar, keyIndex);
  SongHeader& h = song->header;
  if (h.formatCode >= 3 && h.formatCode <= 99) {
    ShowMessage(kVersionMessage);
    Changed();
    return;
  }
  currentSong_ = std::move(song);
  tempo_.SetPosition(h.tempo);
  const int usable = std::max(currentSong_->UsableBars(), 1);
  startBar_.SetRange(1, usable);
  startBar_.SetPosition(1);
  endBar_.SetRange(1, usable);
  endBar_.SetPosition(usable);
  ResetTickerToCredits();

  // Genre and style lists: a genre outside the catalogue shows genre 0.
  const int genre = h.genre >= 0 && h.genre < kGenreCount ? h.genre : 0;
  FillGenreList(genreList_, genre);
  FillStyleList(genre);
  styleList_.Select(FindStyleEntry(styleList_, genre, h.styleSlot));

  if (h.interludeProgram == 0) h.interludeProgram = h.guideProgram;
  if (h.guideProgram >= 0 && h.guideProgram < kInstrumentCount) guideList_.Select(h.guideProgram);
  if (h.interludeProgram >= 0 && h.interludeProgram <= kNoneEntryProgram) {
    interludeList_.Select(h.interludeProgram);
  }
  mainProgram_ = h.mainProgram;
  subProgram_ = h.subProgram;
  if (h.mainProgram == 0 && h.subProgram == 0) {
    if (const CStyleParams* record = Catalogue().Find(genre, h.styleSlot)) {
      mainProgram_ = record->partProgram[3];
      subProgram_ = record->partProgram[7];
    }
  }
  Changed();
}

// ---- Commands -------------------------------------------------------------------------

void CVelmorantPlayerDlg::OnButtonPressed(int id) {
  switch (id) {
    case 1: Load(); break;
    case 2: PlayStop(); break;
    case 3: Help(); break;
    case 4: Export(); break;
    case 5: Library(); break;
    case 6: Settings(); break;
    case 7: MusicStyle(); break;
    default: break;
  }
}

void CVelmorantPlayerDlg::OnButtonReleased(int id) {
  if (id == 0) Exit();
}

void CVelmorantPlayerDlg::Exit() {
  // An export run may still work when nothing plays: exit waits for nothing and is refused
  // until the run has ended, as it is while playing.
  if (playing_ || runWorking_) {
    ShowMessage(kBusyMessage);
    return;
  }
  view_.EndDialog();
}

void CVelmorantPlayerDlg::Load() {
  std::string path;
  if (!view_.AskOpenSong(path)) return;
  LoadSongFile(path);
}

void CVelmorantPlayerDlg::DropFiles(const std::vector<std::string>& paths) {
  if (paths.size() != 1) {
    ShowMessage(kDropErrorMessage);
    return;
  }
  LoadSongFile(paths.front());
}

void CVelmorantPlayerDlg::Help() { view_.OpenHelp(JoinPath(programFolder_, kHelpFileName)); }

void CVelmorantPlayerDlg::About() { view_.ShowAbout(); }

void CVelmorantPlayerDlg::Library() {
  std::string path;
  if (view_.RunLibraryDialog(programFolder_, userFolder_, path)) LoadSongFile(path);
}

void CVelmorantPlayerDlg::Settings() {
  SettingsDialogValues values;
  values.singingDelayMs = settings_.singingDelayMs;
  values.showLyrics = settings_.showLyrics;
  values.guideIsSinger = GuideIsSinger();
  view_.RunSettingsDialog(values);
  settings_.singingDelayMs = values.singingDelayMs;
  settings_.showLyrics = values.showLyrics;
}

void CVelmorantPlayerDlg::MusicStyle() {
  int mainProgram = mainProgram_, subProgram = subProgram_;
  view_.RunStyleDialog(mainProgram, subProgram);
  mainProgram_ = mainProgram;
  subProgram_ = subProgram;
}

void CVelmorantPlayerDlg::SetButtonLabel(int id, const char* label) {
  buttons_[static_cast<size_t>(id)].label = label;
}

void CVelmorantPlayerDlg::EnableButton(int id, bool enabled) {
  buttons_[static_cast<size_t>(id)].enabled = enabled;
}

void CVelmorantPlayerDlg::EnableTempo(bool enabled) { tempo_.enabled = enabled; }

void CVelmorantPlayerDlg::PlayStop() {
  if (!playing_) {
    if (!currentSong_) return;
    if (startBar_.position > endBar_.position) return;  // an empty range: nothing to play
    if (runWorking_) return;
    playing_ = 1;
    EnableTempo(false);
    SetButtonLabel(2, kStopLabel);
    view_.RepaintButtons();
    StartRun(playRequest_, JoinPath(userFolder_, kPlayFileName), UWM_ARRANGED_PLAY);
    Changed();
    return;
  }
  if (!karaokePlayer_) return;  // the arrangement still works
  StopPlayback();
}

void CVelmorantPlayerDlg::StopPlayback() {
  if (options_.singing) options_.singing->SetOutputGain(0.0);
  if (playback_) playback_->StopPlayback();
  // Silent now, the singing output closes until the next singing: no sound device is held
  // and, without a sound card, its WAV file is complete and can be played.
  if (options_.singing) options_.singing->StopAudio();
  playbackActive_ = false;
  singingPlayback_ = false;
  playClock_.Reset();
  if (lyricTimerRunning_) {
    lyricTimerRunning_ = false;
    view_.KillTimer(kLyricTimerId);
  }
  ++playbackNumber_;  // an end report still queued belongs to the stopped playback
  playing_ = 0;
  EnableTempo(true);
  SetButtonLabel(2, kPlayLabel);
  karaokePlayer_.reset();
  ResetTickerToCredits();
  view_.RepaintButtons();
  Changed();
}

void CVelmorantPlayerDlg::Export() {
  if (playing_) {
    ShowMessage(kBusyMessage);
    return;
  }
  // One run at a time: the engine is process-wide and the export request in use.
  if (!currentSong_ || runWorking_) return;
  // An empty bar range has nothing to export: said before any dialog asks for a choice.
  if (startBar_.position > endBar_.position) {
    ShowMessage(kBarRangeMessage);
    return;
  }
  const int choice = view_.RunExportDialog();
  std::string path;
  unsigned completion = 0;
  if (choice == 1) {
    if (!view_.AskSaveMidi(path)) return;
    completion = UWM_ARRANGED_SAVED;
  } else if (choice == 2) {
    path = JoinPath(programFilesFolder_, kPhoneFileName);
    phoneFilePath_ = path;
    completion = UWM_ARRANGED_PHONE;
  } else {
    return;
  }
  if (GuideIsSinger()) {
    char text[512];
    std::snprintf(text, sizeof text, kSingerExportMessage, guideList_.SelectedText()->c_str());
    ShowMessage(text);
    return;
  }
  StartRun(exportRequest_, path, completion);
  Changed();
}

ArrangeChoices CVelmorantPlayerDlg::CurrentChoices() const {
  ArrangeChoices c;
  c.genre = genreList_.SelectedData().value_or(0);
  c.styleSlot = styleList_.SelectedData().value_or(kFirstStyleSlot);
  c.guideIndex = guideList_.selection;
  c.guideEntryCount = guideList_.Count();
  c.tempoBpm = tempo_.position;
  c.mainProgram = mainProgram_;
  c.subProgram = subProgram_;
  c.seed = options_.seed;
  return c;
}

bool CVelmorantPlayerDlg::StartRun(ArrangeRequest& request, const std::string& outputPath,
                                   unsigned completion) {
  // The previous run's thread has ended (its completion was handled); collect it.
  if (runThread_.joinable()) runThread_.join();
  workingSong_ = std::make_unique<CSongData>(*currentSong_, startBar_.position - 1,
                                             endBar_.position);
  request.outputPath = outputPath;
  request.song = workingSong_.get();
  request.completionMessage = static_cast<int>(completion);
  request.interludeProgram = interludeList_.selection;

  EnableButton(2, false);
  view_.RepaintButtons();

  // The window's choices are read now, on the UI thread, and handed to the run.
  ArrangeHooks hooks;
  hooks.runTimer = [this](bool on) {
    if (on && options_.runStarting) options_.runStarting();
    queue_.Post(kMsgRunTimer, on ? 1 : 0);
  };
  if (completion == UWM_ARRANGED_PLAY && settings_.showLyrics == 1) {
    pendingTimeline_.reset();
    hooks.buildLyricTimeline = [this](CSongData& song) {
      auto timeline = std::make_unique<CVmKaraoke>();
      timeline->Build(song, 48);
      pendingTimeline_ = std::move(timeline);
    };
  }
  hooks.setActivity = [this](int state) {
    indicator_.SetState(state);
    queue_.PostReplacing(kMsgIndicator);
  };
  hooks.progress = &CVelmorantPlayerDlg::EngineProgress;
  hooks.buildKaraokeFile = BuildKaraokeStep;
  if (completion == UWM_ARRANGED_SAVED && ExtensionOf(outputPath) == "kar") {
    // A standard karaoke file: the karaoke MIDI file is rewritten in that layout.
    hooks.buildKaraokeFile = [](const CSongData& song, std::span<const uint8_t> arranged,
                                const std::string& path, int subdivision) {
      if (!BuildKaraokeFile(song, arranged, path, subdivision)) return;
      auto copy = std::make_unique<CSongData>(song);
      copy->RemoveSkipBeats();
      std::string error;
      if (!ConvertToKarFile(path, *copy, path, error)) ShowMessage(error);
    };
  }
  if (completion == UWM_ARRANGED_PLAY) {
    // The karaoke screen's words, with the readings above their kanji, are read on the run's
    // thread too. They are those of the song as it stands now: with "なし" as guide melody
    // the run removes the sung notes, but the screen shows the words for the user to sing.
    pendingWords_.reset();
    hooks.buildKaraokeFile = [this, build = std::move(hooks.buildKaraokeFile),
                              words = std::make_shared<CSongData>(*workingSong_)](
                                 const CSongData& song, std::span<const uint8_t> arranged,
                                 const std::string& path, int subdivision) {
      build(song, arranged, path, subdivision);
      pendingWords_ = KaraokeScreenWords(*words, path, programFolder_);
    };
  }
  hooks.completed = [this](int message) {
    queue_.Post(static_cast<unsigned>(message));
    runWorking_ = false;
  };
  runWorking_ = true;
  runThread_ = StartArrangementThread(request, CurrentChoices(), std::move(hooks));
  return true;
}

// ---- Indicator and timer --------------------------------------------------------------

void CVelmorantPlayerDlg::EngineProgress() {
  if (CVelmorantPlayerDlg* window = g_window.load()) {
    window->indicator_.SetPhase(window->indicatorPhase_.fetch_add(2));
    window->queue_.PostReplacing(kMsgIndicator);
  }
}

void CVelmorantPlayerDlg::AdvanceIndicator() {
  indicator_.SetPhase(indicatorPhase_.fetch_add(2));
  view_.RepaintIndicator();
}

void CVelmorantPlayerDlg::OnTimer(int id) {
  if (id == kActivityTimerId) AdvanceIndicator();
  if (id == kLevelTimerId) PollLevels();
  if (id == kLyricTimerId) FollowVoice();
}

// The lyric line while a singer sings: the characters due at the tick the voice is heard at.
void CVelmorantPlayerDlg::FollowVoice() {
  if (!lyricTimeline_) return;
  const std::optional<double> tick = LyricPosition();
  if (tick && ticker_->AppendDue(*lyricTimeline_, static_cast<int>(std::floor(*tick)))) Changed();
}

std::optional<double> CVelmorantPlayerDlg::LyricPosition() const {
  if (!playing_) return std::nullopt;
  CPlaybackClock::Clock::time_point heard = CPlaybackClock::Clock::now();
  if (singingPlayback_ && options_.singing) heard -= std::chrono::milliseconds(options_.singing->VoiceLatencyMs());
  return playClock_.TickAt(heard);
}

// The levels of the blocks played since the last tick, in order, as UWM_SING_LEVEL would
// bring them; the timer stops once the measurement has its answer.
void CVelmorantPlayerDlg::PollLevels() {
  uintptr_t address = 0;
  while (measureArmed_ && options_.singing && options_.singing->TakeLevel(address)) {
    HandleMessage({UWM_SING_LEVEL, address, 0});
  }
  if (!measureArmed_ && levelTimerRunning_) {
    levelTimerRunning_ = false;
    view_.KillTimer(kLevelTimerId);
  }
}

// ---- Messages -------------------------------------------------------------------------

int CVelmorantPlayerDlg::ProcessMessages() {
  int count = 0;
  while (std::optional<QueuedMessage> m = queue_.Take()) {
    HandleMessage(*m);
    ++count;
  }
  return count;
}

void CVelmorantPlayerDlg::OnRunCompleted() {
  if (runThread_.joinable()) runThread_.join();
}

void CVelmorantPlayerDlg::HandleMessage(const QueuedMessage& m) {
  switch (m.id) {
    case kMsgRunTimer:
      timerRunning_ = m.wParam != 0;
      if (timerRunning_) {
        view_.SetTimer(kActivityTimerId, kActivityTimerMs);
      } else {
        view_.KillTimer(kActivityTimerId);
      }
      break;
    case kMsgIndicator:
      view_.RepaintIndicator();
      break;
    case kWmTimer:
      OnTimer(static_cast<int>(m.wParam));
      break;
    case kMsgPlaybackEnded:
      EndOfPlayback(m.wParam);
      break;
    case UWM_ARRANGED_PLAY:
      OnRunCompleted();
      StartPlayback();
      break;
    case UWM_ARRANGED_SAVED:
      OnRunCompleted();
      EnableButton(2, true);
      view_.RepaintButtons();
      Changed();
      ShowMessage(kSavedMessage);
      break;
    case UWM_SING_STARTED:
      OnRunCompleted();
      if (playing_ && settings_.showLyrics != 0 && lyricTimeline_ && !lyricTimerRunning_) {
        lyricTimerRunning_ = true;
        view_.SetTimer(kLyricTimerId, kLyricTimerMs);
      }
      EnableButton(2, true);
      view_.RepaintButtons();
      Changed();
      break;
    case UWM_ARRANGED_PHONE: {
      OnRunCompleted();
      view_.RunPhoneTransferDialog(phoneFilePath_);
      std::error_code error;
      std::filesystem::remove(phoneFilePath_, error);
      EnableButton(2, true);
      view_.RepaintButtons();
      Changed();
      break;
    }
    case UWM_LYRIC_TICK:
      if (lyricTimeline_ && ticker_->AppendDue(*lyricTimeline_, static_cast<int>(m.lParam))) {
        Changed();
      }
      break;
    case UWM_MEASURE_DELAY:
      measureArmed_ = 1;
      measureReplyWindow_ = m.wParam;
      if (GuideIsNone()) break;
      if (guideList_.selection < kInstrumentCount) {
        view_.SendToWindow(measureReplyWindow_, UWM_DELAY_MEASURED, 0);
      } else if (options_.singing) {
        options_.singing->SendTestSyllable(guideList_.selection - kInstrumentCount);
        measureStart_ = options_.tickCount();
        // Only blocks played from now on count.
        uintptr_t earlier = 0;
        while (options_.singing->TakeLevel(earlier)) {
        }
        if (!levelTimerRunning_) {
          levelTimerRunning_ = true;
          view_.SetTimer(kLevelTimerId, kLevelTimerMs);
        }
      }
      break;
    case UWM_SING_LEVEL: {
      if (!measureArmed_ || m.wParam == 0) break;
      const double level = *reinterpret_cast<const double*>(m.wParam);
      if (!IsMeasuredLevel(level)) break;
      const uint32_t elapsed = options_.tickCount() - measureStart_;
      measureArmed_ = 0;
      const auto delay = static_cast<uintptr_t>(elapsed * 0.915);
      view_.SendToWindow(measureReplyWindow_, UWM_DELAY_MEASURED, delay);
      break;
    }
    case kWaveBufferDone:
      if (options_.singing) options_.singing->WaveBufferDone(m.lParam);
      break;
    default:
      break;
  }
}

// ---- Playback -------------------------------------------------------------------------

void CVelmorantPlayerDlg::StartPlayback() {
  view_.RepaintButtons();
  const std::string path = JoinPath(userFolder_, kPlayFileName);
  if (options_.singing) options_.singing->SetOutputGain(1.0);
  // The previous player's copy may still play in the engine only after a natural end;
  // Play below replaces it.
  karaokePlayer_.reset();
  karaokePlayer_ = std::make_unique<CXfKaraokeFile>(path, 0, nullptr);
  if (pendingTimeline_) {
    lyricTimeline_ = std::move(pendingTimeline_);
    ticker_->SetSyllableIndex(0);
  }
  karaokeWords_ = std::move(pendingWords_);
  playClock_.Reset();
  playClock_.SetTempoMap(TempoMapOf(*karaokePlayer_));
  singingPlayback_ = false;
  if (GuideIsNone() || guideList_.selection < kInstrumentCount) {
    if (!playback_) playback_ = std::make_unique<CSongPlayback>();
    playback_->SetSettleMs(options_.stopSettleMs);
    const uintptr_t number = ++playbackNumber_;
    CMessageQueue* queue = &queue_;
    PlayEndCallback onEnd = [queue, number] { queue->Post(kMsgPlaybackEnded, number); };
    // Every event marks the clock the karaoke screen reads; melody notes move the lyric line.
    CPlaybackClock* clock = &playClock_;
    PlayEventCallback onEvent = [queue, clock, lyrics = settings_.showLyrics != 0,
                                 filter = CLyricTickFilter()](int, int tick, CMidiEvent* event) mutable {
      clock->Mark(tick);
      if (lyrics && filter.Accept(tick, event)) queue->PostReplacing(UWM_LYRIC_TICK, 0, tick);
    };
    playbackActive_ = true;
    playback_->Play(*karaokePlayer_, std::move(onEnd), std::move(onEvent), 1, 0);
    EnableButton(2, true);
    view_.RepaintButtons();
    Changed();
    return;
  }
  if (options_.singing) StartSingingRun(path);
  Changed();
}

int CVelmorantPlayerDlg::SingingDelayForRun() const {
  // The default delay was chosen for a singing engine with about two seconds of look-ahead.
  // While the setting still holds it (never changed, never measured), the accompaniment
  // waits as long as this singer's voice takes to be heard, so that both sound together.
  if (settings_.singingDelayMs == SetupRecord{}.singingDelayMs && options_.singing) {
    return options_.singing->VoiceLatencyMs();
  }
  return settings_.singingDelayMs;
}

void CVelmorantPlayerDlg::StartSingingRun(const std::string& path) {
  // The arrangement's thread has ended (its completion is being handled); collect it.
  if (runThread_.joinable()) runThread_.join();
  options_.singing->StartAudio();
  timerRunning_ = true;
  view_.SetTimer(kActivityTimerId, kActivityTimerMs);
  indicator_.SetState(1);
  view_.RepaintIndicator();
  if (!playback_) playback_ = std::make_unique<CSongPlayback>();
  playback_->SetSettleMs(options_.stopSettleMs);
  playbackActive_ = false;  // the singing playback's end changes nothing
  ++playbackNumber_;
  SingingRequest request;
  request.path = path;
  request.singer = guideList_.selection - kInstrumentCount;
  request.delayMs = SingingDelayForRun();
  singingPlayback_ = true;
  SingingRunHooks hooks;
  CPlaybackClock* clock = &playClock_;
  hooks.position = [clock](int tick) { clock->Mark(tick); };
  hooks.started = [this] {
    queue_.Post(UWM_SING_STARTED);
    queue_.Post(kMsgRunTimer, 0);
    runWorking_ = false;
  };
  runWorking_ = true;
  runThread_ = StartSingingThread(std::move(request), *karaokePlayer_, *options_.singing, *playback_,
                                  singingPlayer_, std::move(hooks));
}

void CVelmorantPlayerDlg::EndOfPlayback(uintptr_t playbackNumber) {
  if (playbackNumber != playbackNumber_ || !playbackActive_) return;
  playbackActive_ = false;
  playing_ = 0;
  EnableTempo(true);
  SetButtonLabel(2, kPlayLabel);
  view_.RepaintButtons();
  Changed();
}

bool CVelmorantPlayerDlg::WaitForRun(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ProcessMessages();
    if (!runWorking_ && queue_.Size() == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    queue_.WaitForMessage(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
  }
}

bool CVelmorantPlayerDlg::WaitForPlaybackEnd(std::chrono::milliseconds timeout) {
  return queue_.ProcessUntil([this] { ProcessMessages(); }, [this] { return !playing_; }, timeout);
}

}  // namespace vmp
