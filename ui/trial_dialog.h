// The store preview dialog (CTrialDlg, "購入/試聴"): the store page of a catalogue song in an
// embedded web browser, the genre, style, guide-melody and interlude lists and the Back and
// Listen picture buttons; the Qt presentation of CStorePreview.
//
// The browser runs in a sandboxed profile of its own: off the record (nothing is written to
// disk), plug-ins off, no access to local files from the pages, downloads refused, and a
// page that asks for a new window gets the store view itself.
//
// Only velmorant-gui and its window tests link this file (Qt WebEngine).
#pragma once

#include <QDialog>
#include <QTimer>
#include <QUrl>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/store_preview.h"
#include "ui/web_dialogs.h"

class QComboBox;
class QWebEngineProfile;
class QWebEngineView;

namespace vmp {

class COffScreenControl;
class CSongData;
class CVelmorantPlayerDlg;
class StyleCatalogue;

// What the preview takes from the main window.
struct StorePreviewContext {
  std::string userFolder;
  StorePreviewHost host;
  const StyleCatalogue* catalogue = nullptr;  // the program's when null
  int stopSettleMs = 1000;
  std::optional<uint32_t> seed;
};

class CTrialDlg : public QDialog, public CStorePreviewView {
 public:
  static constexpr int kBrowserControl = 1149;

  CTrialDlg(const CSongData& song, const std::string& storeUrl, StorePreviewContext context,
            QWidget* parent);
  ~CTrialDlg() override;

  CStorePreview& Controller() { return *controller_; }
  QWebEngineView* Browser() const { return browser_; }
  COffScreenControl* ButtonControl(int id) const { return buttons_[static_cast<size_t>(id)]; }
  QComboBox* ListWidget(int id) const;
  QWebEngineProfile* Profile() const { return profile_; }
  int RefusedDownloads() const { return refusedDownloads_; }

  // ---- CStorePreviewView ----
  void ControlsChanged() override;
  void SetCaption(const std::string& text) override;
  void Navigate(const std::string& address) override;
  std::string CurrentAddress() const override;
  void SetTimer(int id, int periodMs) override;
  void KillTimer(int id) override;
  void PauseAfterPress(int ms) override;
  void EndDialog() override;

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The address as the preview compares it: the store address itself for any spelling of
  // it the browser reports (a trailing slash added, say), else the browser's text.
  std::string AddressText(const QUrl& url) const;
  QComboBox* AddList(int x, int y, int w);

  QUrl storeUrl_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* browser_ = nullptr;
  std::unique_ptr<CStorePreview> controller_;
  std::array<QComboBox*, 4> lists_{};  // genre, style, guide melody, interlude
  std::array<int, 4> revisions_{-1, -1, -1, -1};
  std::array<COffScreenControl*, 2> buttons_{};
  QTimer blinkTimer_;
  std::atomic<bool> drainQueued_{false};
  int refusedDownloads_ = 0;
  double unit_ = 1.5;
  int listsRaisedBy_ = 0;  // pixels the row below the page moved up to fit the screen
  bool closing_ = false;
};

// Chromium refuses to start its sandbox for the root user, and the store page would stay
// blank. For root this turns the web view's sandbox off (the profile's own restrictions
// stay) and prints one warning line on `warnings`; for anyone else it does nothing. Call it
// before the QApplication is made. Returns true when the sandbox is off.
bool AllowWebViewForRoot(std::FILE* warnings);

// Runs the store preview modally over `parent`.
void RunStorePreview(QWidget* parent, const CSongData& song, const std::string& storeUrl,
                     const StorePreviewContext& context);
// The catalogue dialog's hook for the main window: the preview uses the window's user
// folder, stops the window's playback before its own and waits for no run of the window.
StorePreviewHook MakeStorePreviewHook(CVelmorantPlayerDlg& window);

}  // namespace vmp
