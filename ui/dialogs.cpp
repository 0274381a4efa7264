/*
 * Builds the accompaniment, settings and export dialogs at fixed geometry in the shared green
 * colours and font, with their command buttons in a ButtonGroup family. Each constructor creates
 * its family and each destructor destroys it. The callbacks copy control values into members that
 * the getters return, then accept the dialog. Also provides the shared font, the layout-mode and
 * screen-fitting helpers, the program icon, the about box and a one-time load of Qt's own
 * translations.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QThread>
#include <QTranslator>

#include "app/instrument_names.h"
#include "ui/button_group.h"
#include "ui/offscreen_control.h"
#include "ui/program_icon.h"

namespace vmp {

void ApplyDialogColours(QWidget* dialog) {
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window, QColor(32, 64, 32));
  palette.setColor(QPalette::WindowText, QColor(127, 255, 127));
  dialog->setPalette(palette);
  dialog->setAutoFillBackground(true);
}

// Input controls keep the platform's colours.
static void KeepPlatformColours(QWidget* control) { control->setPalette(QApplication::palette()); }

QFont DialogFont() {
  QFont font(QStringLiteral("Noto Sans Mono CJK JP"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(12);  // 9 points at 96 pixels per inch
  return font;
}

int DialogLayoutMode(const QWidget* widget) {
  const int baseWidth = QFontMetrics(DialogFont()).averageCharWidth();
  // A font whose average character is 8 pixels or narrower gives mode 0 at any resolution; only
  // wider fonts tell 120 logical dpi from the rest.
  if (baseWidth <= 8) return 0;
  return widget->logicalDpiX() == 120 ? 1 : 2;
}

// Mode 1 gives 2.0; every other mode, 0 included, gives 1.5.
double DialogUnitScale(int layoutMode) { return layoutMode == 1 ? 2.0 : 1.5; }

QSize FittedDialogSize(QSize designed, const QWidget* near) {
  const QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
  if (!screen) return designed;
  // Room for a title bar and borders, as window managers draw them.
  constexpr int kFrameWidth = 16, kFrameHeight = 48;
  const QRect area = screen->availableGeometry();
  // Each side is capped on its own and kept at least 1; with an available area of 1024x768, a
  // designed 1200x800 becomes 1008x720.
  return designed.boundedTo(QSize(std::max(area.width() - kFrameWidth, 1), std::max(area.height() - kFrameHeight, 1)));
}

static QComboBox* InstrumentList(QWidget* parent, int program) {
  auto* list = new QComboBox(parent);
  KeepPlatformColours(list);
  for (int p = 0; p < kInstrumentCount; ++p) list->addItem(QString::fromUtf8(InstrumentName(p)));
  list->setMaxVisibleItems(20);
  // An out-of-range program such as 256 leaves the list at its first item.
  if (program >= 0 && program < kInstrumentCount) list->setCurrentIndex(program);
  return list;
}

// ---- Accompaniment ----

CStyleDlg::CStyleDlg(int mainProgram, int subProgram, QWidget* parent)
    : QDialog(parent), main_(mainProgram), sub_(subProgram) {
  setWindowTitle(QStringLiteral("音楽スタイル"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  setFixedSize(230, 185);
  auto* mainLabel = new QLabel(QStringLiteral("伴奏(主)"), this);
  mainLabel->setGeometry(10, 10, 200, 16);
  mainList_ = InstrumentList(this, mainProgram);
  mainList_->setGeometry(10, 28, 200, 24);
  auto* subLabel = new QLabel(QStringLiteral("伴奏(副)"), this);
  subLabel->setGeometry(10, 65, 200, 16);
  subList_ = InstrumentList(this, subProgram);
  subList_->setGeometry(10, 83, 200, 24);
  // 256 means no instrument: the list and its label are hidden, and the press callback then
  // reports 256 back.
  if (mainProgram == 256) mainLabel->hide(), mainList_->hide();
  if (subProgram == 256) subLabel->hide(), subList_->hide();
  ok_ = new COffScreenControl(this);
  ButtonGroup::Create(3, ok_, RectLtrb(10, 140, 110, 170), QStringLiteral("　 設　 定"),
                      [this](int id) {
                        // Button 0 is the only button in this family, and it acts on press.
                        if (id != 0) return;
                        main_ = mainList_->isVisible() && mainList_->currentIndex() >= 0
                                    ? mainList_->currentIndex() : 256;
                        sub_ = subList_->isVisible() && subList_->currentIndex() >= 0
                                   ? subList_->currentIndex() : 256;
                        accept();
                      },
                      nullptr);
  ButtonGroup::SetEnabledColour(3, QColor(127, 255, 0));
}

CStyleDlg::~CStyleDlg() { ButtonGroup::Destroy(3); }

// ---- Settings ----

CConfigDlg* CConfigDlg::open_ = nullptr;

CConfigDlg::CConfigDlg(int delayMs, int showLyrics, bool guideIsSinger,
                       std::function<void(uintptr_t)> measure, QWidget* parent)
    : QDialog(parent), delay_(delayMs), showLyrics_(showLyrics), measure_(std::move(measure)) {
  open_ = this;
  setWindowTitle(QStringLiteral("設定"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  const bool large = DialogLayoutMode(this) == 1;
  setFixedSize(large ? 330 : 320, large ? 215 : 190);
  auto* display = new QGroupBox(QStringLiteral("表示"), this);
  display->setGeometry(10, 5, 150, 55);
  lyrics_ = new QCheckBox(QStringLiteral("歌詞"), display);
  lyrics_->setGeometry(12, 22, 120, 22);
  lyrics_->setChecked(showLyrics == 1);
  auto* vst = new QGroupBox(QStringLiteral("VSTプラグイン"), this);
  vst->setGeometry(10, 65, large ? 310 : 300, large ? 85 : 70);
  auto* label = new QLabel(QStringLiteral("発音遅延"), vst);
  label->setGeometry(10, 28, 70, 20);
  field_ = new QSpinBox(vst);
  KeepPlatformColours(field_);
  field_->setGeometry(80, 25, 90, 24);
  field_->setRange(0, 3000);
  field_->setValue(delayMs);

  ok_ = new COffScreenControl(this);
  detect_ = new COffScreenControl(this);
  ButtonGroup::Create(
      3, ok_, large ? RectLtrb(10, 175, 110, 205) : RectLtrb(10, 150, 110, 180),
      QStringLiteral("　 設　 定"),
      [this](int id) {
        // The detect button acts on press. Both buttons stay disabled until OnDelayMeasured
        // enables them again, and the request carries this dialog's address as its handle.
        if (id != 1) return;
        ButtonGroup::Enable(3, 0, false);
        ButtonGroup::Enable(3, 1, false);
        ButtonGroup::RepaintAll(3);
        if (measure_) measure_(Handle());
      },
      [this](int id) {
        // The settings button commits on release, unlike the detect button.
        if (id != 0) return;
        delay_ = field_->value();
        showLyrics_ = lyrics_->isChecked() ? 1 : 0;
        accept();
      });
  ButtonGroup::Add(3, detect_, large ? RectLtrb(210, 110, 310, 140) : RectLtrb(200, 90, 300, 120),
                   QStringLiteral("　自動検出"));
  ButtonGroup::SetEnabledColour(3, QColor(127, 255, 0));
  if (!guideIsSinger) {
    field_->setEnabled(false);
    ButtonGroup::Enable(3, 1, false);
  }
}

CConfigDlg::~CConfigDlg() {
  // Cleared only while it still points here, so a settings dialog registered later is not
  // forgotten.
  if (open_ == this) open_ = nullptr;
  ButtonGroup::Destroy(3);
}

void CConfigDlg::OnDelayMeasured(uintptr_t wParam) {
  // Only the low 16 bits are used, and the spin box clamps them to 0..3000; a wParam of 0x10064
  // gives 100.
  field_->setValue(static_cast<int>(wParam & 0xFFFF));
  ButtonGroup::Enable(3, 0, true);
  ButtonGroup::Enable(3, 1, true);
  ButtonGroup::RepaintAll(3);
}

// ---- Export ----

CExportDlg::CExportDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("エクスポート"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  setFixedSize(220, 120);
  for (auto*& b : buttons_) b = new COffScreenControl(this);
  // Buttons act when pressed; the pause lets the pressed face be seen.
  ButtonGroup::Create(2, buttons_[0], RectLtrb(60, 80, 160, 110), QStringLiteral("    閉じる"),
                      [this](int id) {
                        // Any of the three buttons closes the dialog and its id becomes the
                        // choice; closing it any other way leaves the choice at 0.
                        choice_ = id;
                        repaint();
                        // repaint paints at once, and the 100 ms pause blocks the event loop so
                        // the pressed face stays on screen before the dialog closes.
                        QThread::msleep(100);
                        accept();
                      },
                      nullptr);
  ButtonGroup::Add(2, buttons_[1], RectLtrb(10, 30, 110, 60), QStringLiteral("   MIDI保存"));
  ButtonGroup::Add(2, buttons_[2], RectLtrb(110, 30, 210, 60), QStringLiteral("   携帯転送"));
  ButtonGroup::SetEnabledColour(2, QColor(127, 255, 64));
}

CExportDlg::~CExportDlg() { ButtonGroup::Destroy(2); }

QIcon ProgramIcon() {
  QIcon icon;
  // Three pixmaps of 16, 32 and 48 pixels let Qt pick the size each place needs.
  for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  return icon;
}

void ShowAboutBox(QWidget* parent) {
  QMessageBox::about(parent, QStringLiteral("バージョン情報"),
                     QStringLiteral("VelmorantPlayer 0.1\n自動編曲とカラオケ演奏"));
}

bool LoadQtTranslations(const QLocale& locale) {
  static QTranslator* translator = nullptr;
  // Once a translator is installed, later calls return true whatever the locale. A failed load
  // installs nothing, so a later call tries again.
  if (translator) return true;
  auto* loaded = new QTranslator(qApp);
  if (!loaded->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete loaded;
    return false;
  }
  QCoreApplication::installTranslator(loaded);
  translator = loaded;
  return true;
}

}  // namespace vmp
