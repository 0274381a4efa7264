// The library chooser (CLibrarySelectDlg, "ライブラリ選択") and the personal library
// (CLibraryDlg, "ライブラリ"): the songs of the library folders listed by title; the chosen
// file is handed back for the main window to load. The chooser also opens the online
// catalogue (CWebDlg).
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "library/song_library.h"
#include "ui/web_dialogs.h"

class QListWidget;

namespace vmp {

class COffScreenControl;

class CLibraryDlg : public QDialog {
 public:
  static constexpr int kListControl = 1017;
  CLibraryDlg(const std::string& programFolder, const std::string& userFolder, QWidget* parent);
  ~CLibraryDlg() override;
  // Empty when nothing was chosen.
  const std::string& ChosenPath() const { return chosen_; }

  QListWidget* List() const { return list_; }
  COffScreenControl* ButtonControl(int id) const { return buttons_[id]; }

 private:
  // Load: the selected entry's path, or nothing when no entry is selected.
  void Load();

  std::vector<LibraryEntry> entries_;
  std::string chosen_;
  QListWidget* list_;
  COffScreenControl* buttons_[2];
};

class CLibrarySelectDlg : public QDialog {
 public:
  // `storePreview` is handed to the catalogue window (web site button).
  CLibrarySelectDlg(const std::string& programFolder, const std::string& userFolder,
                    QWidget* parent, StorePreviewHook storePreview = {});
  ~CLibrarySelectDlg() override;
  const std::string& ChosenPath() const { return chosen_; }
  // 0 back, 1 personal, 2 web site.
  COffScreenControl* ButtonControl(int id) const { return buttons_[id]; }

 private:
  std::string programFolder_, userFolder_;
  StorePreviewHook storePreview_;
  std::string chosen_;
  COffScreenControl* buttons_[3];
};

}  // namespace vmp
