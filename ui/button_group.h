// Picture buttons: a face bitmap (130 normal, 129 pressed) with a label drawn over it,
// grouped per dialog. Four families each hold one group of up to 64 buttons at a time, so
// that a dialog opened from another never disturbs the other's buttons:
//   1 main window; 2 export, phone transfer, library chooser; 3 settings, accompaniment,
//   library, catalogue; 4 search, store preview (no font, per-button alert colour).
// The ids of a family's buttons are their indexes in creation order.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>

namespace vmp {

class COffScreenControl;

inline constexpr int kNormalFace = 130;
inline constexpr int kPressedFace = 129;

// A rectangle given as left, top, right, bottom.
inline QRect RectLtrb(int left, int top, int right, int bottom) {
  return QRect(left, top, right - left, bottom - top);
}

// The face bitmaps 129 and 130, painted in code at the given size.
QImage ButtonFace(int resource, QSize size);

class ButtonGroup {
 public:
  static constexpr int kFamilies = 4;
  static constexpr int kMaxButtons = 64;
  using Callback = std::function<void(int index)>;

  // Resets the family, sets its default colours and adds the first button, whose press and
  // release callbacks become the family's. Rectangles are left, top, right, bottom.
  static void Create(int family, COffScreenControl* control, QRect rect, const QString& label,
                     Callback press, Callback release, int fontHeight = 0);
  // Adds a button; false when the family is full.
  static bool Add(int family, COffScreenControl* control, QRect rect, const QString& label,
                  int fontHeight = 0);
  static void SetLabel(int family, int id, const QString& label);
  static void Enable(int family, int id, bool enabled);
  static void SetEnabledColour(int family, QColor colour);
  static void SetAlert(int family, int index, bool alert);  // family 4 only
  static void RepaintAll(int family);
  // Removes the buttons from the last to the first.
  static void Destroy(int family);

  static int Count(int family);
  static QColor EnabledColour(int family);
  static QColor DisabledColour(int family);
  // A light pink: the pink of the design, RGB(255,127,127), reads at only about 3:1 on the
  // green faces.
  static QColor AlertColour() { return QColor(255, 200, 200); }
  static QString Label(int family, int id);
  // Draws button `index` into its control's image and presents it.
  static void Draw(int family, int index);
};

}  // namespace vmp
