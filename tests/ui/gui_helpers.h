// Small helpers the window tests share.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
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
