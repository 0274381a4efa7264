// The online catalogue (CWebDlg, "WEBサイト") and its search word (CWebSearchDlg, "検索").
//
// The list downloads on a worker thread while the window shows "読込み中・・・"; a chosen
// song downloads on another worker with a progress bar, and the window stays usable. Both
// requests are bounded by the downloader's time-outs. Worker results reach the widgets only
// through queued calls on the window thread; closing the dialog waits for its workers.
// A downloaded song that reads as one goes to the store preview hook.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "library/catalogue.h"
#include "transfer/internet.h"

class QLineEdit;
class QListWidget;
class QProgressBar;

namespace vmp {

class CSongData;
class COffScreenControl;

// Shows the store page of a downloaded song with its preview (the song is the catalogue
// window's and lives only during the call).
using StorePreviewHook = std::function<void(QWidget* parent, const CSongData& song,
                                            const std::string& storeUrl)>;

struct WebDlgOptions {
  std::string server;  // scheme://host[:port]; empty: the catalogue server setting
  InternetTimeouts timeouts;
};

class CWebSearchDlg : public QDialog {
 public:
  static constexpr int kEditControl = 1028;
  explicit CWebSearchDlg(QWidget* parent);
  ~CWebSearchDlg() override;
  // The word typed (Shift-JIS, at most 1023 bytes) when closed with the button; empty else.
  const std::string& Result() const { return result_; }

  QLineEdit* Edit() const { return edit_; }
  COffScreenControl* ButtonControl() const { return button_; }

 private:
  void Confirm();

  std::string result_;
  QLineEdit* edit_;
  COffScreenControl* button_;
};

class CWebDlg : public QDialog {
 public:
  static constexpr int kListControl = 1017;
  static constexpr const char* kLoadingEntry = "読込み中・・・";
  static constexpr const char* kListLoadingMessage = "曲リストの読込み中です。";
  static constexpr int kBeepHz = 1000;
  static constexpr int kBeepMs = 500;

  CWebDlg(const std::string& programFolder, const std::string& userFolder,
          StorePreviewHook storePreview, QWidget* parent, WebDlgOptions options = {});
  ~CWebDlg() override;

  // 0 back, 1 open (" ページ表示"), 2 search.
  COffScreenControl* ButtonControl(int id) const { return buttons_[id]; }
  QListWidget* List() const { return list_; }
  QProgressBar* Progress() const { return progress_; }
  bool Loaded() const { return loaded_; }
  bool Downloading() const { return downloading_; }
  const std::string& SearchWord() const { return searchWord_; }
  const std::string& Server() const { return options_.server; }

 protected:
  void reject() override;
  bool event(QEvent* event) override;

 private:
  void LoadList();
  void ListLoaded(std::shared_ptr<CCatalogueList> list, FetchResult result, const std::string& detail);
  void Fill();
  void Search();
  void OpenSong();
  void SongDownloaded(std::shared_ptr<CInternet> internet, bool ok, const std::string& storeUrl);
  void SongProgress(int received, int64_t expected);
  // Ends a song download in progress (Back, closing).
  void CancelDownload();

  std::string programFolder_, userFolder_;
  StorePreviewHook storePreview_;
  WebDlgOptions options_;
  std::shared_ptr<CCatalogueList> catalogue_;
  std::string searchWord_;
  bool loaded_ = false;
  bool downloading_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> cancelSong_{false};
  std::thread listThread_, songThread_;
  QListWidget* list_;
  QProgressBar* progress_;
  COffScreenControl* buttons_[3];
};

}  // namespace vmp
