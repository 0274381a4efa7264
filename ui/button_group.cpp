/*
 * Keeps four global families of picture buttons, each a fixed array, and paints each button into
 * its offscreen control's image. Create resets a family and stores its press and release
 * callbacks. Add registers a button and gives its control the button's index as id. The control's
 * callbacks look the button up again by family and id, set its pressed state, redraw it and
 * forward to the family callback. Draw composes the face, colour and label, and the setters change
 * one field and redraw.
 */
#include "ui/button_group.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <array>

#include "ui/offscreen_control.h"

namespace vmp {
namespace {

// The control pointer is only stored; Destroy forgets it without touching the control.
struct Button {
  COffScreenControl* control = nullptr;
  QImage normalFace, pressedFace;
  QString label;
  bool pressed = false;
  bool alert = false;
  int fontHeight = 0;
};

struct Family {
  std::array<Button, ButtonGroup::kMaxButtons> buttons;
  int count = 0;
  ButtonGroup::Callback press, release;
  QColor enabled{0, 100, 0};
  QColor disabled{100, 100, 50};
};

std::array<Family, ButtonGroup::kFamilies> g_families;

// Families are numbered 1 to 4 and stored at family-1. Any other number gives null, which every
// public function turns into a no-op or an empty result.
Family* FamilyAt(int family) {
  return family >= 1 && family <= ButtonGroup::kFamilies ? &g_families[size_t(family - 1)] : nullptr;
}

Button* ButtonAt(int family, int index) {
  Family* f = FamilyAt(family);
  return f && index >= 0 && index < f->count ? &f->buttons[size_t(index)] : nullptr;
}

}  // namespace

QImage ButtonFace(int resource, QSize size) {
  // A dark green plate with a bevel: raised for the normal face, sunken for the pressed one.
  QImage face(size, QImage::Format_RGB32);
  // Only kPressedFace is sunken; any other resource number gives the raised face.
  const bool pressed = resource == kPressedFace;
  QPainter p(&face);
  QLinearGradient fill(0, 0, 0, size.height());
  // Dark enough under the labels for the lime and the pink alert to read at 4.5:1 or more.
  fill.setColorAt(0, pressed ? QColor(16, 40, 16) : QColor(60, 104, 60));
  fill.setColorAt(1, pressed ? QColor(50, 95, 50) : QColor(18, 44, 18));
  p.fillRect(face.rect(), fill);
  const QColor light(150, 210, 150), dark(8, 24, 8);
  // w and h are the last pixel column and row, so the bevel is two pixels wide on every edge. It
  // is light on the top and left for the raised face, and the two colours swap for the sunken one.
  const int w = size.width() - 1, h = size.height() - 1;
  p.setPen(pressed ? dark : light);
  p.drawLine(0, 0, w, 0);
  p.drawLine(0, 0, 0, h);
  p.drawLine(1, 1, w - 1, 1);
  p.drawLine(1, 1, 1, h - 1);
  p.setPen(pressed ? light : dark);
  p.drawLine(0, h, w, h);
  p.drawLine(w, 0, w, h);
  p.drawLine(1, h - 1, w - 1, h - 1);
  p.drawLine(w - 1, 1, w - 1, h - 1);
  return face;
}

void ButtonGroup::Create(int family, COffScreenControl* control, QRect rect, const QString& label,
                         Callback press, Callback release, int fontHeight) {
  Family* f = FamilyAt(family);
  if (!f) return;
  *f = Family{};
  f->press = std::move(press);
  f->release = std::move(release);
  Add(family, control, rect, label, fontHeight);
}

bool ButtonGroup::Add(int family, COffScreenControl* control, QRect rect, const QString& label,
                      int fontHeight) {
  Family* f = FamilyAt(family);
  if (!f || f->count >= kMaxButtons) return false;
  // The index doubles as the id. The callbacks capture only the family and look the button up by
  // id, so they do nothing once the count falls to the id or below.
  const int index = f->count++;
  Button& b = f->buttons[size_t(index)];
  b = Button{};
  b.control = control;
  control->setGeometry(rect);
  control->CreateImage();
  b.normalFace = ButtonFace(kNormalFace, rect.size());
  b.pressedFace = ButtonFace(kPressedFace, rect.size());
  b.label = label;
  b.fontHeight = fontHeight;
  control->SetId(index);
  control->SetPressCallback([family](int, int, int id) {
    Button* button = ButtonAt(family, id);
    if (id == -1 || !button) return;
    button->pressed = true;
    Draw(family, id);
    if (Family* fam = FamilyAt(family); fam->press) fam->press(id);
  });
  control->SetReleaseCallback([family](int, int, int id) {
    Button* button = ButtonAt(family, id);
    if (id == -1 || !button) return;
    button->pressed = false;
    Draw(family, id);
    if (Family* fam = FamilyAt(family); fam->release) fam->release(id);
  });
  Draw(family, index);
  return true;
}

void ButtonGroup::Draw(int family, int index) {
  Family* f = FamilyAt(family);
  Button* b = ButtonAt(family, index);
  if (!b || !b->control) return;
  QImage& image = b->control->Image();
  // The image is recreated when the control has been resized since Add.
  if (image.size() != b->control->size()) b->control->CreateImage();
  image.fill(Qt::white);
  QPainter p(&image);
  p.drawImage(0, 0, b->pressed ? b->pressedFace : b->normalFace);
  // Precedence: a disabled control wins, then the alert colour in family 4, else the family's
  // enabled colour.
  QColor colour = f->enabled;
  if (!b->control->isEnabled()) {
    colour = f->disabled;
  } else if (family == 4 && b->alert) {
    colour = AlertColour();
  }
  // Family 4 keeps the painter's default font. The others use the control's font, with fontHeight
  // as a pixel size when it is positive.
  if (family != 4) {
    QFont font = b->control->font();
    if (b->fontHeight > 0) font.setPixelSize(b->fontHeight);
    p.setFont(font);
  }
  p.setPen(colour);
  p.drawText(QRect(2, 2, 208, 26), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, b->label);
  // The painter is ended before Present so that all drawing is in the image it shows.
  p.end();
  b->control->Present();
}

void ButtonGroup::SetLabel(int family, int id, const QString& label) {
  if (Button* b = ButtonAt(family, id)) {
    b->label = label;
    Draw(family, id);
  }
}

void ButtonGroup::Enable(int family, int id, bool enabled) {
  if (Button* b = ButtonAt(family, id)) {
    b->control->setEnabled(enabled);
    // Disabling clears both pressed states so that the button is not left drawn sunken.
    if (!enabled) {
      b->pressed = false;
      b->control->ClearPressed();
    }
    Draw(family, id);
  }
}

void ButtonGroup::SetEnabledColour(int family, QColor colour) {
  if (Family* f = FamilyAt(family)) {
    f->enabled = colour;
    RepaintAll(family);
  }
}

void ButtonGroup::SetAlert(int family, int index, bool alert) {
  if (family != 4) return;
  if (Button* b = ButtonAt(family, index)) {
    b->alert = alert;
    Draw(family, index);
  }
}

void ButtonGroup::RepaintAll(int family) {
  if (Family* f = FamilyAt(family)) {
    for (int i = 0; i < f->count; ++i) Draw(family, i);
  }
}

void ButtonGroup::Destroy(int family) {
  if (Family* f = FamilyAt(family)) {
    // The callbacks and colours stay until the next Create.
    for (int i = f->count - 1; i >= 0; --i) f->buttons[size_t(i)] = Button{};
    f->count = 0;
  }
}

int ButtonGroup::Count(int family) {
  const Family* f = FamilyAt(family);
  return f ? f->count : 0;
}

QColor ButtonGroup::EnabledColour(int family) {
  const Family* f = FamilyAt(family);
  return f ? f->enabled : QColor();
}

QColor ButtonGroup::DisabledColour(int family) {
  const Family* f = FamilyAt(family);
  return f ? f->disabled : QColor();
}

QString ButtonGroup::Label(int family, int id) {
  const Button* b = ButtonAt(family, id);
  return b ? b->label : QString();
}

}  // namespace vmp
