#include "ui/main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QSpinBox>
#include <QUrl>
#include <cstring>

#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "song/song_data.h"
#include "transfer/phone_transfer.h"
#include "ui/button_group.h"
#include "common/services.h"
#include "platform/folders.h"
#include "ui/dialogs.h"
#include "ui/help_window.h"
#include "ui/karaoke_screen.h"
#include "ui/library_dialogs.h"
#include "ui/notice_window.h"
#include "ui/offscreen_control.h"
#include "ui/qr_dialog.h"

namespace vmp {
namespace {
constexpr int kFamily = 1;
}  // namespace

CMainDialog::CMainDialog(MainWindowOptions options, QWidget* parent) : QDialog(parent) {
  // A caption without a system-menu box; shown in the task bar; accepts dropped files.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowMinimizeButtonHint);
  setWindowTitle(QStringLiteral("VelmorantPlayer"));
  setWindowIcon(ProgramIcon());
  setFont(DialogFont());
  ApplyDialogColours(this);
  setAcceptDrops(true);
  layoutMode_ = DialogLayoutMode(this);
  const double unit = DialogUnitScale(layoutMode_);
  setFixedSize(static_cast<int>(522 * unit), static_cast<int>(96 * unit) + (layoutMode_ == 1 ? 0 : 0));

  controller_ = std::make_unique<CVelmorantPlayerDlg>(*this, std::move(options));
  // Messages posted from any thread are handled here, on the window's thread.
  controller_->Queue().SetWake([this] {
    if (drainQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] {
      drainQueued_ = false;
      controller_->ProcessMessages();
    }, Qt::QueuedConnection);
  });

  AddLabel(QStringLiteral("音楽ジャンル"), 7, 11);
  genre_ = AddList(7, 21, 70);
  AddLabel(QStringLiteral("音楽スタイル"), 80, 11);
  style_ = AddList(80, 21, 70);
  AddLabel(QStringLiteral("テンポ"), 210, 9);
  tempo_ = AddSpin(210, 19, 39, 15);
  AddLabel(QStringLiteral("キー"), 251, 9);
  key_ = AddSpin(251, 19, 41, 15);
  AddLabel(QStringLiteral("開始小節"), 296, 9);
  startBar_ = AddSpin(296, 19, 38, 15);
  AddLabel(QStringLiteral("終了小節"), 339, 9);
  endBar_ = AddSpin(339, 19, 38, 15);
  AddLabel(QStringLiteral("ガイドメロ"), 400, 9);
  guide_ = AddList(400, 19, 55);
  AddLabel(QStringLiteral("間奏"), 460, 9);
  interlude_ = AddList(460, 19, 55);
  ticker_ = new QLabel(this);
  ticker_->setGeometry(Du(7, 41, 440, 15));
  ticker_->setTextFormat(Qt::PlainText);

  connect(genre_, &QComboBox::activated, this, [this](int i) { controller_->OnGenreSelected(i); });
  connect(style_, &QComboBox::activated, this, [this](int i) { controller_->OnStyleSelected(i); });
  connect(guide_, &QComboBox::activated, this, [this](int i) { controller_->OnGuideSelected(i); });
  connect(interlude_, &QComboBox::activated, this,
          [this](int i) { controller_->OnInterludeSelected(i); });
  connect(tempo_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!syncing_) controller_->OnTempoChanged(v);
  });
  connect(startBar_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!syncing_) controller_->OnStartBarChanged(v);
  });
  connect(endBar_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!syncing_) controller_->OnEndBarChanged(v);
  });

  // The karaoke screen: beside the designed layout, on a key of its own.
  auto* karaoke = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this);
  connect(karaoke, &QShortcut::activated, this, [this] { ShowKaraokeScreen(); });
  // Notices that inform while playback starts stand beside this window.
  CNoticeWindow::SetAnchor(this);

  indicator_ = new COffScreenControl(this);
  for (auto*& b : buttons_) b = new COffScreenControl(this);
  connect(&activityTimer_, &QTimer::timeout, this, [this] { controller_->OnTimer(kActivityTimerId); });
  connect(&levelTimer_, &QTimer::timeout, this, [this] { controller_->OnTimer(kLevelTimerId); });
  connect(&lyricTimer_, &QTimer::timeout, this, [this] { controller_->OnTimer(kLyricTimerId); });

  controller_->OnInitDialog();

  // The activity indicator and the buttons, placed in client pixels.
  indicator_->setGeometry(layoutMode_ == 1 ? RectLtrb(5, 105, 55, 155) : RectLtrb(5, 90, 55, 140));
  indicator_->CreateImage();
  RepaintIndicator();
  auto rect = [this](int id) {
    const MainButton::Rect r = controller_->ButtonRect(id);
    return RectLtrb(r.left, r.top, r.right, r.bottom);
  };
  auto label = [this](int id) { return QString::fromUtf8(controller_->Button(id).label); };
  ButtonGroup::Create(
      kFamily, buttons_[0], rect(0), label(0),
      [this](int id) { controller_->OnButtonPressed(id); },
      [this](int id) { controller_->OnButtonReleased(id); });
  ButtonGroup::SetEnabledColour(kFamily, QColor(127, 255, 0));
  for (int id = 1; id <= 7; ++id) ButtonGroup::Add(kFamily, buttons_[size_t(id)], rect(id), label(id));
  ControlsChanged();
}

CMainDialog::~CMainDialog() {
  // The karaoke screen reads the controller: it goes first.
  delete karaokeScreen_.data();
  activityTimer_.stop();
  levelTimer_.stop();
  lyricTimer_.stop();
  controller_->Queue().SetWake(nullptr);
  ButtonGroup::Destroy(kFamily);
  controller_.reset();
}

QRect CMainDialog::Du(int x, int y, int w, int h) const {
  const double u = DialogUnitScale(layoutMode_);
  return QRect(int(x * u), int(y * u), int(w * u), int(h * u));
}

QLabel* CMainDialog::AddLabel(const QString& text, int x, int y) {
  auto* label = new QLabel(text, this);
  label->setGeometry(Du(x, y, 70, 10));
  return label;
}

QComboBox* CMainDialog::AddList(int x, int y, int w) {
  auto* list = new QComboBox(this);
  list->setPalette(QApplication::palette());
  list->setGeometry(Du(x, y, w, 14));
  list->setMaxVisibleItems(20);
  return list;
}

QSpinBox* CMainDialog::AddSpin(int x, int y, int w, int h) {
  auto* spin = new QSpinBox(this);
  spin->setPalette(QApplication::palette());
  spin->setGeometry(Du(x, y, w, h));
  return spin;
}

QComboBox* CMainDialog::ListWidget(int id) const {
  switch (id) {
    case ctl::kGenre: return genre_;
    case ctl::kStyle: return style_;
    case ctl::kGuide: return guide_;
    default: return interlude_;
  }
}

QSpinBox* CMainDialog::SpinWidget(int id) const {
  switch (id) {
    case ctl::kTempo: return tempo_;
    case ctl::kKey: return key_;
    case ctl::kStartBar: return startBar_;
    default: return endBar_;
  }
}

int CMainDialog::LayoutMode() const { return layoutMode_; }

void SyncComboBox(QComboBox* widget, const CListControl& list, int& revision) {
  if (revision != list.revision) {
    widget->clear();
    for (const std::string& item : list.items) widget->addItem(QString::fromUtf8(item));
    revision = list.revision;
  }
  widget->setCurrentIndex(list.selection);
  widget->setEnabled(list.enabled);
}

void CMainDialog::SyncSpin(QSpinBox* widget, const CUpDownControl& upDown) {
  widget->setRange(std::min(upDown.low, upDown.high), std::max(upDown.low, upDown.high));
  widget->setValue(upDown.position);
  widget->setEnabled(upDown.enabled);
}

void CMainDialog::ControlsChanged() {
  if (!controller_) return;
  syncing_ = true;
  const CVelmorantPlayerDlg& c = *controller_;
  SyncComboBox(genre_, c.List(ctl::kGenre), revisions_[0]);
  SyncComboBox(style_, c.List(ctl::kStyle), revisions_[1]);
  SyncComboBox(guide_, c.List(ctl::kGuide), revisions_[2]);
  SyncComboBox(interlude_, c.List(ctl::kInterlude), revisions_[3]);
  SyncSpin(tempo_, c.UpDown(ctl::kTempo));
  SyncSpin(key_, c.UpDown(ctl::kKey));
  SyncSpin(startBar_, c.UpDown(ctl::kStartBar));
  SyncSpin(endBar_, c.UpDown(ctl::kEndBar));
  ticker_->setText(QString::fromStdString(SjisToUtf8(c.TickerText())));
  syncing_ = false;
  RepaintButtons();
}

void CMainDialog::RepaintButtons() {
  if (!controller_ || ButtonGroup::Count(kFamily) != 8) return;
  for (int id = 0; id < 8; ++id) {
    const MainButton& b = controller_->Button(id);
    const QString label = QString::fromUtf8(b.label);
    if (buttons_[size_t(id)]->isEnabled() != b.enabled) ButtonGroup::Enable(kFamily, id, b.enabled);
    if (ButtonGroup::Label(kFamily, id) != label) ButtonGroup::SetLabel(kFamily, id, label);
  }
}

void CMainDialog::RepaintIndicator() {
  if (!indicator_ || indicator_->width() <= 0) return;
  std::vector<uint32_t> pixels;
  const int w = indicator_->width(), h = indicator_->height();
  controller_->Indicator().Draw(pixels, w, h);
  QImage& image = indicator_->Image();
  for (int y = 0; y < h; ++y) {
    std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(w), size_t(w) * 4);
  }
  indicator_->Present();
}

void CMainDialog::SetTimer(int id, int periodMs) {
  if (id == kActivityTimerId) activityTimer_.start(periodMs);
  if (id == kLevelTimerId) levelTimer_.start(periodMs);
  if (id == kLyricTimerId) lyricTimer_.start(periodMs);
}

void CMainDialog::KillTimer(int id) {
  if (id == kActivityTimerId) activityTimer_.stop();
  if (id == kLevelTimerId) levelTimer_.stop();
  if (id == kLyricTimerId) lyricTimer_.stop();
}

void CMainDialog::EndDialog() {
  closing_ = true;
  done(QDialog::Accepted);
}

void CMainDialog::reject() { controller_->Exit(); }

void CMainDialog::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  event->ignore();
  controller_->Exit();
}

bool CMainDialog::AskOpenSong(std::string& path) {
  if (songFolder_.isEmpty()) {
    // The personal library: the user's own songs once there are any, else the sample songs.
    const std::string own = JoinPath(controller_->UserFolderPath(), "Library");
    const std::string samples = JoinPath(controller_->ProgramFolderPath(), "Library");
    const bool ownSongs = Exists(own) && !QDir(QString::fromStdString(own)).isEmpty(QDir::Files);
    songFolder_ = QString::fromStdString(ownSongs || !Exists(samples) ? own : samples);
  }
  const QString file = QFileDialog::getOpenFileName(
      this, QString(), songFolder_,
      QStringLiteral("velmorant files (*.mwd *.musicxml *.xml *.mxl);;velmorant files (*.mwd);;"
                     "MusicXML lead sheets (*.musicxml *.xml *.mxl)"),
      nullptr,
      QFileDialog::DontUseNativeDialog);
  if (file.isEmpty()) return false;
  path = file.toStdString();
  songFolder_ = QFileInfo(file).absolutePath();
  return true;
}

bool CMainDialog::AskSaveMidi(std::string& path) {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("midi files (*.mid)"), QStringLiteral("karaoke files (*.kar)")});
  dialog.setDefaultSuffix(QStringLiteral("mid"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The suffix added to a bare name follows the chosen type.
  connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
    dialog.setDefaultSuffix(filter.contains(QStringLiteral("*.kar")) ? QStringLiteral("kar")
                                                                     : QStringLiteral("mid"));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  path = dialog.selectedFiles().front().toStdString();
  return true;
}

int CMainDialog::RunExportDialog() {
  CExportDlg dialog(this);
  dialog.exec();
  return dialog.Choice();
}

void CMainDialog::RunSettingsDialog(SettingsDialogValues& values) {
  CConfigDlg dialog(values.singingDelayMs, values.showLyrics, values.guideIsSinger,
                    [this](uintptr_t window) { controller_->Queue().Post(UWM_MEASURE_DELAY, window); },
                    this);
  if (dialog.exec() == QDialog::Accepted) {
    values.singingDelayMs = dialog.DelayMs();
    values.showLyrics = dialog.ShowLyrics();
  }
}

void CMainDialog::RunStyleDialog(int& mainProgram, int& subProgram) {
  CStyleDlg dialog(mainProgram, subProgram, this);
  if (dialog.exec() == QDialog::Accepted) {
    mainProgram = dialog.MainProgram();
    subProgram = dialog.SubProgram();
  }
}

bool CMainDialog::RunLibraryDialog(const std::string& programFolder, const std::string& userFolder,
                                   std::string& path) {
  StorePreviewHook storePreview = storePreviewHook_;
  if (!storePreview) {
    storePreview = [this](QWidget* parent, const CSongData& song, const std::string& storeUrl) {
      ShowStorePreview(parent, song, storeUrl);
    };
  }
  CLibrarySelectDlg dialog(programFolder, userFolder, this, storePreview);
  dialog.exec();
  path = dialog.ChosenPath();
  return !path.empty();
}

void CMainDialog::ShowStorePreview(QWidget*, const CSongData& song, const std::string& storeUrl) {
  // Without the store preview (a window built without its web browser) the downloaded song
  // is named with its page.
  ShowMessage(SjisToUtf8(FieldText(song.header.title)) + "\n" + storeUrl);
}

void CMainDialog::RunPhoneTransferDialog(const std::string& path) {
  CQrDlg dialog(path, TransferServerSetting(controller_->UserFolderPath()), this);
  // After a failed upload the message has said so: an empty dialog would only wait to close.
  if (!dialog.UploadFailed()) dialog.exec();
}

void CMainDialog::ShowAbout() { ShowAboutBox(this); }

void CMainDialog::OpenHelp(const std::string& path) { CHelpWindow::Show(QString::fromStdString(path), this); }

CKaraokeScreen* CMainDialog::KaraokeScreen() const { return karaokeScreen_.data(); }

CKaraokeScreen* CMainDialog::ShowKaraokeScreen() {
  if (!karaokeScreen_) {
    karaokeScreen_ = new CKaraokeScreen(*controller_, this);
    karaokeScreen_->setAttribute(Qt::WA_DeleteOnClose);
  }
  karaokeScreen_->show();
  karaokeScreen_->raise();
  karaokeScreen_->activateWindow();
  return karaokeScreen_.data();
}

void CMainDialog::SendToWindow(uintptr_t window, unsigned id, uintptr_t wParam) {
  CConfigDlg* open = CConfigDlg::Open();
  if (open && open->Handle() == window && id == UWM_DELAY_MEASURED) open->OnDelayMeasured(wParam);
}

void CMainDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainDialog::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) paths.push_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  controller_->DropFiles(paths);
}

// Minimised, the window shows only its icon, centred in the client area (where the window
// manager keeps the window on screen); otherwise the dialog paints itself as usual.
void CMainDialog::paintEvent(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  const QSize size(32, 32);
  const QPoint corner((width() - size.width()) / 2, (height() - size.height()) / 2);
  painter.drawPixmap(QRect(corner, size), windowIcon().pixmap(size));
}

// The about entry of the system menu lives in the window's context menu.
void CMainDialog::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("カラオケ画面(&K)\tCtrl+K"), this, [this] { ShowKaraokeScreen(); });
  menu.addAction(QStringLiteral("バージョン情報(&A)..."), this, [this] { controller_->About(); });
  menu.exec(event->globalPos());
}

}  // namespace vmp
