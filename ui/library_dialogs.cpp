/*
 * Two modal dialogs built from off-screen buttons in numbered button groups. The chooser (group 2)
 * runs the personal library (group 3) as a child dialog and passes its chosen path up, or opens
 * the web catalogue. The personal library lists the entries from ListPersonalLibrary by title, and
 * its rows index entries_ in the same order. Each constructor creates its group and each
 * destructor destroys it by the same number, so both numbers must stay distinct while both dialogs
 * are open.
 */
#include "ui/library_dialogs.h"

#include <QApplication>
#include <QListWidget>
#include <QThread>

#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/offscreen_control.h"

namespace vmp {

// ---- Personal library ----

CLibraryDlg::CLibraryDlg(const std::string& programFolder, const std::string& userFolder,
                         QWidget* parent)
    : QDialog(parent), entries_(ListPersonalLibrary(programFolder, userFolder)) {
  setWindowTitle(QStringLiteral("ライブラリ"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  const int layout = DialogLayoutMode(this);
  const bool large = layout == 1;
  const double unit = DialogUnitScale(layout);
  setFixedSize(310, large ? 510 : 430);

  list_ = new QListWidget(this);
  list_->setPalette(QApplication::palette());
  // Positions scale with the layout unit. With a unit of 1.5 the list sits at 7, 15 and is
  // 247×345.
  list_->setGeometry(int(5 * unit), int(10 * unit), int(165 * unit), int(230 * unit));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  for (const LibraryEntry& entry : entries_) list_->addItem(QString::fromStdString(entry.title));
  // With no row current and nothing selected, Load run before any click cancels rather than
  // loading row 0.
  list_->setCurrentRow(-1);
  list_->clearSelection();
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { Load(); });

  for (auto*& b : buttons_) b = new COffScreenControl(this);
  // Load acts on release, cancel on press.
  ButtonGroup::Create(
      3, buttons_[0], large ? RectLtrb(10, 470, 110, 500) : RectLtrb(10, 390, 110, 420),
      QStringLiteral("　 読　込"),
      [this](int id) {
        // The press callback handles only cancel (id 1). It clears the path before rejecting, so
        // ChosenPath reads empty.
        if (id != 1) return;
        chosen_.clear();
        reject();
      },
      [this](int id) {
        // The release callback handles only load (id 0).
        if (id == 0) Load();
      });
  ButtonGroup::Add(3, buttons_[1], RectLtrb(200, 390, 300, 420), QStringLiteral("　 取　消"));
  // The labels in the window's colour: the family's dark green is not legible on the faces.
  ButtonGroup::SetEnabledColour(3, QColor(127, 255, 0));
}

// The group number must match the 3 used by Create.
CLibraryDlg::~CLibraryDlg() { ButtonGroup::Destroy(3); }

void CLibraryDlg::Load() {
  const int row = list_->currentRow();
  // The row must be in range and actually selected. Otherwise the dialog ends as a cancel with an
  // empty path.
  if (row < 0 || row >= static_cast<int>(entries_.size()) || !list_->item(row)->isSelected()) {
    chosen_.clear();
    reject();
    return;
  }
  chosen_ = entries_[size_t(row)].path;
  accept();
}

// ---- Library chooser ----

CLibrarySelectDlg::CLibrarySelectDlg(const std::string& programFolder,
                                     const std::string& userFolder, QWidget* parent,
                                     StorePreviewHook storePreview)
    : QDialog(parent),
      programFolder_(programFolder),
      userFolder_(userFolder),
      storePreview_(std::move(storePreview)) {
  setWindowTitle(QStringLiteral("ライブラリ選択"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  setFixedSize(220, 100);
  for (auto*& b : buttons_) b = new COffScreenControl(this);
  // Every button acts when pressed; the pause lets the pressed back button be seen.
  ButtonGroup::Create(2, buttons_[0], RectLtrb(60, 60, 160, 90), QStringLiteral("　 戻   る"),
                      [this](int id) {
                        if (id == 0) {
                          chosen_.clear();
                          repaint();
                          // Blocks the event loop for 100 ms after repainting, so the pressed face
                          // stays on screen before the dialog closes.
                          QThread::msleep(100);
                          reject();
                        } else if (id == 1) {
                          // Runs modally on top of the chooser. An empty path from it rejects the
                          // chooser as well.
                          CLibraryDlg personal(programFolder_, userFolder_, this);
                          personal.exec();
                          chosen_ = personal.ChosenPath();
                          if (chosen_.empty()) {
                            reject();
                          } else {
                            accept();
                          }
                        } else if (id == 2) {
                          // The web site keeps this dialog open.
                          CWebDlg web(programFolder_, userFolder_, storePreview_, this);
                          // The catalogue's result is ignored, and the chooser stays open
                          // afterwards.
                          web.exec();
                        }
                      },
                      nullptr);
  ButtonGroup::Add(2, buttons_[1], RectLtrb(10, 10, 110, 40), QStringLiteral("  パーソナル"));
  ButtonGroup::Add(2, buttons_[2], RectLtrb(110, 10, 210, 40), QStringLiteral("  WEBサイト"));
  ButtonGroup::SetEnabledColour(2, QColor(127, 255, 0));
}

// Releases group 2, which the constructor created.
CLibrarySelectDlg::~CLibrarySelectDlg() { ButtonGroup::Destroy(2); }

}  // namespace vmp
