// Small helpers the window tests share.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QtTest/QTest>

#include "ui/offscreen_control.h"

namespace vmp::test {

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

}  // namespace vmp::test
