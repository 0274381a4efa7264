// The main dialog: the Qt presentation of CVelmorantPlayerDlg. Controls sit at the
// designed dialog-unit positions (1.5 pixels a unit, 2 with large fonts), the picture
// buttons at their pixel rectangles; every control shows one value of the controller and
// hands user changes back to it. The controller's message queue is drained on this
// window's thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <array>
#include <atomic>
#include <memory>

#include "app/main_window.h"
#include "ui/web_dialogs.h"

class QComboBox;
class QLabel;
class QSpinBox;

namespace vmp {

// Shows a controller list in a combo box: its entries reloaded when their revision changed,
// then its selection and whether it is enabled.
void SyncComboBox(QComboBox* widget, const CListControl& list, int& revision);

class COffScreenControl;
class CKaraokeScreen;

class CMainDialog : public QDialog, public CMainWindowView {
 public:
  explicit CMainDialog(MainWindowOptions options = {}, QWidget* parent = nullptr);
  ~CMainDialog() override;

  CVelmorantPlayerDlg& Controller() { return *controller_; }
  COffScreenControl* ButtonControl(int id) const { return buttons_[static_cast<size_t>(id)]; }
  COffScreenControl* IndicatorControl() const { return indicator_; }
  QLabel* Ticker() const { return ticker_; }
  QComboBox* ListWidget(int id) const;
  QSpinBox* SpinWidget(int id) const;

  // ---- CMainWindowView ----
  void ControlsChanged() override;
  void RepaintButtons() override;
  void RepaintIndicator() override;
  void SetTimer(int id, int periodMs) override;
  void KillTimer(int id) override;
  void EndDialog() override;
  int LayoutMode() const override;
  bool AskOpenSong(std::string& path) override;
  bool AskSaveMidi(std::string& path) override;
  int RunExportDialog() override;
  void RunSettingsDialog(SettingsDialogValues& values) override;
  void RunStyleDialog(int& mainProgram, int& subProgram) override;
  bool RunLibraryDialog(const std::string& programFolder, const std::string& userFolder,
                        std::string& path) override;
  void RunPhoneTransferDialog(const std::string& path) override;
  void ShowAbout() override;
  void OpenHelp(const std::string& path) override;
  void SendToWindow(uintptr_t window, unsigned id, uintptr_t wParam) override;

  // Opens the karaoke screen (Ctrl+K), or raises it when it is open.
  CKaraokeScreen* ShowKaraokeScreen();
  CKaraokeScreen* KaraokeScreen() const;

  // What the catalogue does with a downloaded song: its store page and preview.
  void ShowStorePreview(QWidget* parent, const CSongData& song, const std::string& storeUrl);
  // Replaces the store preview (tests).
  void SetStorePreviewHook(StorePreviewHook hook) { storePreviewHook_ = std::move(hook); }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect Du(int x, int y, int w, int h) const;
  QLabel* AddLabel(const QString& text, int x, int y);
  QComboBox* AddList(int x, int y, int w);
  QSpinBox* AddSpin(int x, int y, int w, int h);
  void SyncSpin(QSpinBox* widget, const CUpDownControl& upDown);

  std::unique_ptr<CVelmorantPlayerDlg> controller_;
  int layoutMode_ = 0;
  QComboBox* genre_;
  QComboBox* style_;
  QComboBox* guide_;
  QComboBox* interlude_;
  QSpinBox* tempo_;
  QSpinBox* key_;
  QSpinBox* startBar_;
  QSpinBox* endBar_;
  QLabel* ticker_;
  COffScreenControl* indicator_;
  std::array<COffScreenControl*, 8> buttons_{};
  std::array<int, 4> revisions_{-1, -1, -1, -1};
  QTimer activityTimer_;
  QTimer levelTimer_;
  QTimer lyricTimer_;
  std::atomic<bool> drainQueued_{false};
  bool syncing_ = false;
  bool closing_ = false;
  StorePreviewHook storePreviewHook_;
  QPointer<CKaraokeScreen> karaokeScreen_;
  // The folder the open dialog shows first: the personal library, then where the last song
  // was chosen.
  QString songFolder_;
};

}  // namespace vmp
