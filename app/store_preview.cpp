#include "app/store_preview.h"

#include <algorithm>
#include <filesystem>

#include "app/instrument_names.h"
#include "app/run/arrange_run.h"
#include "engine/engine.h"
#include "midi/midi_file.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "playback/sequencer.h"
#include "song/song_data.h"
#include "styles/catalogue.h"

namespace vmp {
namespace {

// Selects `index`, or leaves the list without a selection when no entry has it, as a
// drop-down list does when asked for an entry it does not hold.
void SelectOrClear(CListControl& list, int index) {
  if (!list.Select(index)) list.selection = -1;
}

}  // namespace

int PreviewBars(const CSongData& song) {
  const int bars = song.UsableBars();
  if (song.beatsPerBar < 1) return 0;
  const int fitting = song.header.tempo * trial::kPreviewSeconds / 60 / song.beatsPerBar;
  return std::max(std::min(bars, fitting), 0);
}

CStorePreview::CStorePreview(CStorePreviewView& view, const CSongData& song,
                             std::string storeAddress, StorePreviewOptions options)
    : view_(view), song_(song), storeAddress_(std::move(storeAddress)),
      options_(std::move(options)) {
  if (options_.userFolder.empty()) options_.userFolder = UserFolder();
  labels_[0] = trial::kBackLabel;
  labels_[1] = trial::kListenLabel;
}

CStorePreview::~CStorePreview() { Close(); }

const StyleCatalogue& CStorePreview::Styles() const {
  return options_.catalogue ? *options_.catalogue : Catalogue();
}

std::string CStorePreview::TrialFilePath() const {
  return JoinPath(options_.userFolder, trial::kTrialFileName);
}

void CStorePreview::OnInitDialog() {
  // 1. Genre and style of the song (a genre outside the catalogue shows genre 0).
  const SongHeader& h = song_.header;
  const int genre = h.genre >= 0 && h.genre < kGenreCount ? h.genre : 0;
  FillGenreList(genreList_, genre);
  FillStyleList(styleList_, genre);
  styleList_.Select(FindStyleEntry(styleList_, genre, h.styleSlot));
  // 2. Instruments only for the guide melody; the interlude may be "なし". An interlude
  // program of 0 in the song means the guide melody's.
  guideList_.Clear();
  interludeList_.Clear();
  for (int p = 0; p < kInstrumentCount; ++p) {
    guideList_.Add(InstrumentName(p), p);
    interludeList_.Add(InstrumentName(p), p);
  }
  interludeList_.Add(kNoneEntryText, kNoneEntryProgram);
  SelectOrClear(guideList_, h.guideProgram);
  SelectOrClear(interludeList_, h.interludeProgram == 0 ? h.guideProgram : h.interludeProgram);
  // 3. The caption names the store page, which the browser shows.
  view_.SetCaption(storeAddress_);
  view_.Navigate(storeAddress_);
  // 4. The buttons are the view's; the Listen button blinks.
  view_.SetTimer(trial::kBlinkTimerId, trial::kBlinkTimerMs);
  timerRunning_ = true;
  view_.ControlsChanged();
}

void CStorePreview::Close() {
  if (timerRunning_) {
    view_.KillTimer(trial::kBlinkTimerId);
    timerRunning_ = false;
  }
  if (playback_) {
    playback_->SetSettleMs(0);
    playback_.reset();  // stops its own copy if it still plays
  }
  playing_ = 0;
  previewSong_.reset();
  previewPlayer_.reset();
}

// ---- Lists ------------------------------------------------------------------------------

const CListControl& CStorePreview::List(int id) const {
  switch (id) {
    case ctl::kGenre: return genreList_;
    case ctl::kStyle: return styleList_;
    case ctl::kGuide: return guideList_;
    default: return interludeList_;
  }
}

// The style record's guide melody and interlude, selected as they are: a program the list
// does not hold (a special voice of 128 and up) leaves the list without a selection.
void CStorePreview::ApplyStyleDefaults() {
  const std::optional<int> genre = genreList_.SelectedData();
  const std::optional<int> slot = styleList_.SelectedData();
  if (!genre || !slot) return;
  const CStyleParams* record = Styles().Find(*genre, *slot);
  if (!record) return;
  SelectOrClear(guideList_, record->partProgram[1]);
  SelectOrClear(interludeList_, record->partProgram[15]);
}

void CStorePreview::OnGenreSelected(int index) {
  if (!genreList_.Select(index)) return;
  FillStyleList(styleList_, *genreList_.SelectedData());
  ApplyStyleDefaults();
  view_.ControlsChanged();
}

void CStorePreview::OnStyleSelected(int index) {
  if (!styleList_.Select(index)) return;
  ApplyStyleDefaults();
  view_.ControlsChanged();
}

void CStorePreview::OnGuideSelected(int index) { guideList_.Select(index); }
void CStorePreview::OnInterludeSelected(int index) { interludeList_.Select(index); }

// ---- Buttons, timer, browser -----------------------------------------------------------

void CStorePreview::OnButtonPressed(int id) {
  if (id == trial::kBackButton) {
    Back();
  } else if (id == trial::kListenButton) {
    Listen();
  }
}

void CStorePreview::Back() {
  view_.PauseAfterPress(trial::kBackPauseMs);
  if (playing_) {
    ShowMessage(trial::kStopFirstMessage);
    return;
  }
  Close();
  view_.EndDialog();
}

void CStorePreview::OnTimer(int id) {
  if (id != trial::kBlinkTimerId) return;
  highlighted_ = !highlighted_;
  view_.ControlsChanged();
}

void CStorePreview::OnBeforeNavigate(const std::string& address) {
  if (playing_ && address != storeAddress_) StopPreview();
}

void CStorePreview::Listen() {
  if (view_.CurrentAddress() != storeAddress_) view_.Navigate(storeAddress_);
  if (playing_) {
    StopPreview();
  } else {
    StartPreview();
  }
}

void CStorePreview::StopPreview() {
  if (playback_) playback_->StopPlayback();
  ++playbackNumber_;  // an end report still queued belongs to the stopped playback
  labels_[1] = trial::kListenLabel;
  playing_ = 0;
  view_.ControlsChanged();
}

void CStorePreview::StartPreview() {
  // The engine is process-wide and not re-entrant: a run of the window must end first.
  if (options_.host.runWorking && options_.host.runWorking()) {
    ShowMessage(kBusyMessage);
    return;
  }
  // One playback engine serves the window and the preview: the window's playback ends
  // through its own Stop, so that its state follows.
  if (options_.host.stopWindowPlayback) options_.host.stopWindowPlayback();

  playing_ = 1;
  labels_[1] = trial::kStopLabel;
  view_.ControlsChanged();
  previewSong_ = std::make_unique<CSongData>(song_, 0, PreviewBars(song_));

  // Arranged here, on the UI thread, without karaoke data and without progress display.
  MakeFolders(options_.userFolder);
  const std::string path = TrialFilePath();
  ArrangeRequest request;
  request.outputPath = path;
  request.song = previewSong_.get();
  request.interludeProgram = interludeList_.selection;
  ArrangeChoices choices;
  choices.preview = true;
  choices.genre = genreList_.SelectedData().value_or(0);
  choices.styleSlot = styleList_.SelectedData().value_or(kFirstStyleSlot);
  choices.guideIndex = guideList_.selection;
  choices.guideEntryCount = guideList_.Count();
  choices.tempoBpm = previewSong_->header.tempo;
  choices.mainProgram = -1;
  choices.subProgram = -1;
  choices.seed = options_.seed;
  RunArrangement(request, choices, {}, Engine(), Styles());

  previewPlayer_.reset();
  previewPlayer_ = std::make_unique<CMidiFile0>(path, trial::kPreviewFileCapacity);
  std::error_code error;
  std::filesystem::remove(path, error);

  if (!playback_) playback_ = std::make_unique<CSongPlayback>();
  playback_->SetSettleMs(options_.stopSettleMs);
  const uintptr_t number = ++playbackNumber_;
  CMessageQueue* queue = &queue_;
  PlayEndCallback onEnd = [queue, number] { queue->Post(trial::kMsgPreviewEnded, number); };
  PlayEventCallback onEvent = [](int, int, CMidiEvent*) {};
  playback_->Play(*previewPlayer_, std::move(onEnd), std::move(onEvent), 1, 0);
}

// ---- Messages ---------------------------------------------------------------------------

void CStorePreview::EndOfPreview(uintptr_t number) {
  if (number != playbackNumber_ || !playing_) return;
  labels_[1] = trial::kListenLabel;
  playing_ = 0;
  view_.ControlsChanged();
}

int CStorePreview::ProcessMessages() {
  int count = 0;
  while (std::optional<QueuedMessage> m = queue_.Take()) {
    if (m->id == trial::kMsgPreviewEnded) EndOfPreview(m->wParam);
    ++count;
  }
  return count;
}

bool CStorePreview::WaitForPlaybackEnd(std::chrono::milliseconds timeout) {
  return queue_.ProcessUntil([this] { ProcessMessages(); }, [this] { return !playing_; }, timeout);
}

}  // namespace vmp
