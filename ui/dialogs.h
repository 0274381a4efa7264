// The program's dialogs besides the main window: accompaniment instruments (CStyleDlg),
// settings (CConfigDlg), export choice (CExportDlg), the about box, and the colours and
// sizes every dialog shares.
#pragma once

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace vmp {

class COffScreenControl;

// Dialog background RGB(32,64,32) and text RGB(127,255,127); the child controls that take
// input keep the platform's colours.
void ApplyDialogColours(QWidget* dialog);
// The dialogs' font: 9 points of a Japanese gothic face.
QFont DialogFont();
// 0: normal layout; 1: large fonts (120 pixels per logical inch); 2: any other resolution.
int DialogLayoutMode(const QWidget* widget);
// Pixels of one horizontal / vertical dialog unit for a layout mode.
double DialogUnitScale(int layoutMode);
// The largest size up to `designed` that a dialog, with its title bar and borders, can take
// on the screen of `near` (the primary screen without one).
QSize FittedDialogSize(QSize designed, const QWidget* near);

// Accompaniment instruments: "伴奏(主)" and "伴奏(副)"; 256 hides a list and its label.
class CStyleDlg : public QDialog {
 public:
  CStyleDlg(int mainProgram, int subProgram, QWidget* parent);
  ~CStyleDlg() override;
  int MainProgram() const { return main_; }
  int SubProgram() const { return sub_; }

 private:
  int main_, sub_;
  QComboBox* mainList_;
  QComboBox* subList_;
  COffScreenControl* ok_;
};

// Settings: show lyrics and the singing delay, with its automatic measurement.
class CConfigDlg : public QDialog {
 public:
  // `measure` posts the measurement request (UWM_MEASURE_DELAY) with this dialog's handle.
  CConfigDlg(int delayMs, int showLyrics, bool guideIsSinger,
             std::function<void(uintptr_t window)> measure, QWidget* parent);
  ~CConfigDlg() override;
  int DelayMs() const { return delay_; }
  int ShowLyrics() const { return showLyrics_; }
  // UWM_DELAY_MEASURED: the field takes the low 16 bits and both buttons are enabled.
  void OnDelayMeasured(uintptr_t wParam);
  // The open settings dialog, if any (replies go only to a dialog that still exists).
  static CConfigDlg* Open() { return open_; }
  uintptr_t Handle() const { return reinterpret_cast<uintptr_t>(this); }

  QSpinBox* DelayField() const { return field_; }
  QCheckBox* LyricsBox() const { return lyrics_; }

 private:
  static CConfigDlg* open_;
  int delay_, showLyrics_;
  QCheckBox* lyrics_;
  QSpinBox* field_;
  COffScreenControl* ok_;
  COffScreenControl* detect_;
  std::function<void(uintptr_t)> measure_;
};

// Export choice: 0 close, 1 MIDI file, 2 phone transfer. Buttons act when pressed.
class CExportDlg : public QDialog {
 public:
  explicit CExportDlg(QWidget* parent);
  ~CExportDlg() override;
  int Choice() const { return choice_; }
  COffScreenControl* ButtonControl(int id) const { return buttons_[id]; }

 private:
  int choice_ = 0;
  COffScreenControl* buttons_[3];
};

void ShowAboutBox(QWidget* parent);
// Qt's own dialogs (file dialogs, standard buttons) in the language of `locale`, from Qt's
// installed translations (qtbase); false when there are none for it. Once per application.
bool LoadQtTranslations(const QLocale& locale);
// The program's icon (resource 128): a note on the dialog green, painted in code.
QIcon ProgramIcon();

}  // namespace vmp
