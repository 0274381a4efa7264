#include "ui/offscreen_control.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace vmp {

COffScreenControl::COffScreenControl(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void COffScreenControl::SetDropCallback(DropCallback c) {
  drop_ = std::move(c);
  setAcceptDrops(static_cast<bool>(drop_));
}

void COffScreenControl::CreateImage() {
  image_ = QImage(size(), QImage::Format_RGB32);
  image_.fill(Qt::white);
}

void COffScreenControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (image_.size() == size()) {
    painter.drawImage(0, 0, image_);
  } else {
    painter.drawImage(rect(), image_);
  }
}

void COffScreenControl::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    if (press_) press_(p.x(), p.y(), Id());
  } else if (event->button() == Qt::RightButton && rightPress_) {
    rightPress_(p.x(), p.y(), Id());
  }
}

void COffScreenControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  const QPoint p = event->position().toPoint();
  if (release_) release_(p.x(), p.y(), Id());
}

void COffScreenControl::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // Qt grabs the mouse while a button is held: leaving the control ends the press.
  if (pressed_ && !rect().contains(p)) {
    pressed_ = false;
    if (release_) release_(-1, -1, Id());
    return;
  }
  if (move_) move_(p.x(), p.y(), Id());
}

void COffScreenControl::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton && doubleClick_) doubleClick_(p.x(), p.y(), Id());
}

void COffScreenControl::leaveEvent(QEvent*) {
  if (!pressed_) return;
  pressed_ = false;
  if (release_) release_(-1, -1, Id());
}

void COffScreenControl::dragEnterEvent(QDragEnterEvent* event) {
  if (drop_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void COffScreenControl::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (drop_ && urls.size() == 1) drop_(urls.front().toLocalFile().toStdString(), Id());
}

}  // namespace vmp
