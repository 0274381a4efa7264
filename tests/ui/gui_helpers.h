// Small helpers the window tests share.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/instrument_names.h"
#include "app/main_window.h"
#include "app/voice_singing.h"
#include "platform/wave_device.h"
#include "playback/midi_port.h"
#include "tests/support/test_support.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"

namespace vmp::test {

// A program folder with the knowledge bases only.
inline void CopyKnowledgeBases(const TempFolder& program) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(SourcePath("data"))) {
    if (entry.path().filename().string().find(".DB") != std::string::npos) {
      fs::copy_file(entry.path(), fs::path(program.Path()) / entry.path().filename());
    }
  }
}

// Scratch folders of a window test: the program folder with the knowledge bases, the user
// folder with a copy of the bundled song data/Library/<bundled>, saved as <name>.
struct WindowFolders {
  explicit WindowFolders(const std::string& bundled = "sakura.mwd",
                         const std::string& name = "sakura.mwd")
      : song(user.File(name)) {
    CopyKnowledgeBases(program);
    std::filesystem::copy_file(SourcePath("data/Library/" + bundled), song);
  }
  // Adds the reading dictionaries a singer reads with, as in the program folder.
  void AddReadingDictionaries() const {
    for (const char* dictionary : {"kanji.csv", "english.csv"}) {
      std::filesystem::copy_file(SourcePath(std::string("data/") + dictionary),
                                 program.File(dictionary));
    }
  }
  // The options of a window on these folders: no pause after Stop, a fixed seed.
  MainWindowOptions Options(
      std::function<std::unique_ptr<CSingingSupport>()> makeSinging = nullptr) const {
    MainWindowOptions options;
    options.programFolder = program.Path();
    options.userFolder = user.File("VMP");
    options.stopSettleMs = 0;
    options.seed = 3;
    options.makeSinging = std::move(makeSinging);
    return options;
  }

  TempFolder program, user;
  std::string song;
};

// The singing support of the plug-in at `plugin` with the bundled voices.
inline std::unique_ptr<CSingingSupport> PluginSinging(const std::string& plugin) {
  return MakeVoiceSinging({plugin, SourcePath("data/voice"), nullptr, 0});
}

// Chooses a singer (0: the first) in the guide list, after its instruments, as a click does.
inline void ChooseSinger(CMainDialog& window, int singer = 0) {
  QComboBox* guide = window.ListWidget(ctl::kGuide);
  guide->setCurrentIndex(kInstrumentCount + singer);
  emit guide->activated(kInstrumentCount + singer);
}

// Sends the MIDI output to the capture port, whose log the tests read.
inline void PlayIntoCapturePort() {
  MidiOutSettings settings = GetMidiOutSettings();
  settings.port = "capture";
  SetMidiOutSettings(settings);
}

// The wave output set for the scope of a test; the settings before it come back after it.
class ScopedWaveOut {
 public:
  explicit ScopedWaveOut(const WaveOutSettings& settings) : saved_(GetWaveOutSettings()) {
    SetWaveOutSettings(settings);
  }
  ~ScopedWaveOut() { SetWaveOutSettings(saved_); }
  ScopedWaveOut(const ScopedWaveOut&) = delete;
  ScopedWaveOut& operator=(const ScopedWaveOut&) = delete;

 private:
  WaveOutSettings saved_;
};

// Answers every message box as it comes up (with `button` where the box has it, else OK)
// and keeps its text.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok) {
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen_ << box->text();
        box->button(box->standardButtons() & button ? button : QMessageBox::Ok)->click();
      }
    });
    timer_.start(50);
  }
  const QStringList& Seen() const { return seen_; }

 private:
  QTimer timer_;
  QStringList seen_;
};

// True when some pixel of the image has exactly this colour.
inline bool ImageHasColour(const QImage& image, QColor colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
  }
  return false;
}

// Presses and releases a picture button.
inline void Click(COffScreenControl* control) {
  QTest::mousePress(control, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(20, 10));
}

// Runs `act` once on each new modal dialog as it comes up, from a fresh zero timer (a
// dialog that comes back on top when the one it opened closes is not acted on again).
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      for (const QPointer<QWidget>& seen : seen_) {
        if (seen == modal) return;
      }
      seen_.emplace_back(modal);
      QPointer<QWidget> target(modal);
      QTimer::singleShot(0, [this, target] {
        if (target) act_(target);
      });
    });
    timer_.start(50);
  }

 private:
  std::function<void(QWidget*)> act_;
  QTimer timer_;
  std::vector<QPointer<QWidget>> seen_;
};

}  // namespace vmp::test
