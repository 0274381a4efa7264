// COffScreenControl: a static control that draws into an off-screen image and copies it to
// the screen, and routes the mouse to callbacks (left down and up, leaving while pressed,
// moves, double-clicks, right down, one dropped file). The picture buttons and the
// activity indicator are built on it.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

namespace vmp {

class COffScreenControl : public QWidget {
 public:
  using PointCallback = std::function<void(int x, int y, int id)>;
  using DropCallback = std::function<void(const std::string& path, int id)>;

  explicit COffScreenControl(QWidget* parent);

  // The id is group index x 256 + id when a group index is set; -1 until set.
  void SetId(int id) { id_ = id; }
  int Id() const { return groupIndex_ < 0 ? id_ : groupIndex_ * 256 + id_; }
  void SetGroupIndex(int index) { groupIndex_ = index; }
  bool Pressed() const { return pressed_; }
  // A disabled control gets no mouse release: its press ends here.
  void ClearPressed() { pressed_ = false; }

  void SetPressCallback(PointCallback c) { press_ = std::move(c); }
  void SetReleaseCallback(PointCallback c) { release_ = std::move(c); }
  void SetMoveCallback(PointCallback c) { move_ = std::move(c); }
  void SetDoubleClickCallback(PointCallback c) { doubleClick_ = std::move(c); }
  void SetRightPressCallback(PointCallback c) { rightPress_ = std::move(c); }
  void SetDropCallback(DropCallback c);

  // The off-screen image, the size of the control; drawing goes here, then Present().
  QImage& Image() { return image_; }
  void CreateImage();
  // Copies the image to the screen (plain at scale 1, stretched otherwise).
  void Present() { update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  int id_ = -1;
  int groupIndex_ = -1;
  bool pressed_ = false;
  PointCallback press_, release_, move_, doubleClick_, rightPress_;
  DropCallback drop_;
  QImage image_;
};

}  // namespace vmp
