#include "ui/program_icon.h"

#include <QColor>
#include <QPainter>

namespace vmp {

QImage ProgramIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(QColor(32, 64, 32));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(127, 255, 0));
  const double s = size / 16.0;
  p.drawEllipse(QRectF(3 * s, 10 * s, 5 * s, 4 * s));
  p.drawRect(QRectF(7 * s, 2 * s, 1.2 * s, 10 * s));
  p.drawRect(QRectF(7 * s, 2 * s, 5 * s, 1.6 * s));
  p.end();
  return image;
}

}  // namespace vmp
