// The store preview (CTrialDlg) without a window system: the store page of a catalogue
// song beside four arrangement choices (genre, style, guide melody, interlude) and a Listen
// button that arranges the first 40 seconds of the song in the chosen style and plays it.
//
// The front end (Qt in ui/, a recording view in tests) implements CStorePreviewView: it
// shows the lists and the two picture buttons, runs timer 1 and owns the web browser
// (navigate, current address); it reports the browser's before-navigate event back.
//
// Threads: every method is called on the UI thread. The preview arranges on the UI thread
// itself; the playback engine's end callback only posts to the preview's message queue,
// which the front end drains on the UI thread with ProcessMessages().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "app/message_queue.h"

namespace vmp {

class CSongData;
class CMidiFile0;
class CSongPlayback;
class StyleCatalogue;

namespace trial {
inline constexpr const char* kCaption = "購入/試聴";
inline constexpr const char* kBackLabel = "    戻　 る";
inline constexpr const char* kListenLabel = "    試   聴";
inline constexpr const char* kStopLabel = "    停   止";
inline constexpr const char* kStopFirstMessage = "再生を停止してください。";
inline constexpr const char* kTrialFileName = "trial.tmp";
inline constexpr int kBackButton = 0;
inline constexpr int kListenButton = 1;
inline constexpr int kBlinkTimerId = 1;
inline constexpr int kBlinkTimerMs = 500;
inline constexpr int kBackPauseMs = 100;
inline constexpr int kPreviewSeconds = 40;
inline constexpr int kPreviewFileCapacity = 393216;
// The preview's end of playback (internal; wParam: playback number).
inline constexpr unsigned kMsgPreviewEnded = kWmApp + 310;
}  // namespace trial

// The bars a preview plays: the smaller of the song's bars and the bars that fit in 40
// seconds (tempo x 40 / 60 / beats per bar, integer divisions).
int PreviewBars(const CSongData& song);

class CStorePreviewView {
 public:
  virtual ~CStorePreviewView() = default;
  // The lists, the button labels or the Listen highlight changed.
  virtual void ControlsChanged() {}
  virtual void SetCaption(const std::string& text) { (void)text; }
  // Browser: load an address; the address shown now (empty before the first page).
  virtual void Navigate(const std::string& address) { (void)address; }
  virtual std::string CurrentAddress() const { return {}; }
  virtual void SetTimer(int id, int periodMs) { (void)id, (void)periodMs; }
  virtual void KillTimer(int id) { (void)id; }
  // Shows the pressed button for `ms` before the command goes on.
  virtual void PauseAfterPress(int ms) { (void)ms; }
  virtual void EndDialog() {}
};

// What the preview asks of the main window it was opened from; both may be empty.
struct StorePreviewHost {
  // True while an arrangement run of the window works (the engine is process-wide).
  std::function<bool()> runWorking;
  // Stops the window's own playback, so that the shared playback engine is free.
  std::function<void()> stopWindowPlayback;
};

struct StorePreviewOptions {
  std::string userFolder;  // where "trial.tmp" is written; empty: UserFolder()
  const StyleCatalogue* catalogue = nullptr;  // the program's catalogue when null
  StorePreviewHost host;
  // Pause after Stop so that released notes fade (the sequencer's default: 1000 ms).
  int stopSettleMs = 1000;
  std::optional<uint32_t> seed;  // repeatable previews (tests); the clock otherwise
};

class CStorePreview {
 public:
  // `song` belongs to the caller and must outlive the preview.
  CStorePreview(CStorePreviewView& view, const CSongData& song, std::string storeAddress,
                StorePreviewOptions options);
  // Closing: the timer, the preview song, the preview player (its playback stopped).
  ~CStorePreview();
  CStorePreview(const CStorePreview&) = delete;
  CStorePreview& operator=(const CStorePreview&) = delete;

  // Lists with the song's choices, the caption, the store page, timer 1.
  void OnInitDialog();

  // ---- Commands and notifications ----
  void OnButtonPressed(int id);  // 0 back, 1 listen / stop
  void Listen();
  void Back();
  void OnGenreSelected(int index);
  void OnStyleSelected(int index);
  void OnGuideSelected(int index);
  void OnInterludeSelected(int index);
  // The browser is about to load `address` (it always goes ahead).
  void OnBeforeNavigate(const std::string& address);
  void OnTimer(int id);
  void Close();

  // ---- Messages ----
  int ProcessMessages();
  CMessageQueue& Queue() { return queue_; }
  // Waits until the preview has stopped playing, handling messages (tests).
  bool WaitForPlaybackEnd(std::chrono::milliseconds timeout);

  // ---- State, for the view and tests ----
  const CListControl& List(int id) const;
  const std::string& ButtonLabel(int id) const { return labels_[id == trial::kBackButton ? 0 : 1]; }
  bool ListenHighlighted() const { return highlighted_; }
  bool Playing() const { return playing_ != 0; }
  const std::string& StoreAddress() const { return storeAddress_; }
  const CSongData* PreviewSong() const { return previewSong_.get(); }
  const CMidiFile0* PreviewPlayer() const { return previewPlayer_.get(); }
  std::string TrialFilePath() const;

 private:
  void ApplyStyleDefaults();
  void StartPreview();
  void StopPreview();
  void EndOfPreview(uintptr_t number);
  const StyleCatalogue& Styles() const;

  CStorePreviewView& view_;
  const CSongData& song_;
  std::string storeAddress_;
  StorePreviewOptions options_;
  CMessageQueue queue_;

  CListControl genreList_, styleList_, guideList_, interludeList_;
  std::string labels_[2];
  bool highlighted_ = false;
  bool timerRunning_ = false;
  int playing_ = 0;
  std::unique_ptr<CSongData> previewSong_;
  std::unique_ptr<CMidiFile0> previewPlayer_;
  std::unique_ptr<CSongPlayback> playback_;
  uintptr_t playbackNumber_ = 0;
};

}  // namespace vmp
