#include "ui/notice_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/run/arrange_run.h"
#include "platform/sjis.h"
#include "playback/midi_out.h"
#include "ui/dialogs.h"
#include "voice/lyric_reading.h"
#include "voice/wave_out.h"

namespace vmp {
namespace {

QPointer<QWidget> g_anchor;
QPointer<CNoticeWindow> g_window;

// The gap between the notice and the window it stands beside.
constexpr int kGap = 8;
// The widest a notice's text runs before it wraps.
constexpr int kTextWidth = 600;

}  // namespace

bool IsPlaybackNotice(std::string_view text) {
  for (const char* notice : {kWavFallbackMessage, kWaveFileFallback, kPhoneFileSizeWarning, kNoReadingEngineMessage}) {
    if (text.starts_with(notice)) return true;
  }
  return false;
}

void CNoticeWindow::SetAnchor(QWidget* anchor) { g_anchor = anchor; }

CNoticeWindow* CNoticeWindow::Open() { return g_window.data(); }

void CNoticeWindow::Post(const QString& text) {
  if (!g_window) g_window = new CNoticeWindow(g_anchor.data());
  g_window->Add(text);
}

CNoticeWindow::CNoticeWindow(QWidget* anchor)
    : QWidget(anchor, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), anchor_(anchor) {
  setWindowTitle(QStringLiteral("VelmorantPlayer"));
  setAttribute(Qt::WA_DeleteOnClose);
  // The keyboard stays with the main window.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFont(DialogFont());
  ApplyDialogColours(this);
  auto* layout = new QVBoxLayout(this);
  notices_ = new QVBoxLayout;
  layout->addLayout(notices_);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setPalette(QGuiApplication::palette());
  ok->setFocusPolicy(Qt::NoFocus);
  connect(ok, &QPushButton::clicked, this, &QWidget::close);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok);
  layout->addLayout(row);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CNoticeWindow::Add(const QString& text) {
  if (!texts_.contains(text)) {
    texts_ << text;
    // "message [path]": the path on a line of its own, never broken.
    QString message = text, path;
    if (text.endsWith(QLatin1Char(']'))) {
      const qsizetype open = text.lastIndexOf(QStringLiteral(" ["));
      if (open > 0) {
        message = text.left(open);
        path = text.mid(open + 2, text.size() - open - 3);
      }
    }
    auto* label = new QLabel(message.replace(QStringLiteral("\n\r"), QStringLiteral("\n")), this);
    // One line where it fits a reasonable width; wrapped beyond it.
    label->setWordWrap(true);
    label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(message) + 8, kTextWidth));
    notices_->addWidget(label);
    if (!path.isEmpty()) {
      auto* pathLabel = new QLabel(path, this);
      pathLabel->setObjectName(QStringLiteral("path"));
      pathLabel->setWordWrap(false);
      pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
      notices_->addWidget(pathLabel);
    }
  }
  adjustSize();
  Place();
  show();
  raise();
}

void CNoticeWindow::Place() {
  QScreen* screen = anchor_ && anchor_->screen() ? anchor_->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QSize size = frameGeometry().size().expandedTo(sizeHint());
  if (!anchor_) {
    move(area.right() - size.width(), area.bottom() - size.height());
    return;
  }
  const QRect main = anchor_->frameGeometry();
  const int x = std::clamp(main.left(), area.left(), std::max(area.left(), area.right() - size.width()));
  if (main.bottom() + kGap + size.height() <= area.bottom()) {
    move(x, main.bottom() + kGap);
  } else if (main.top() - kGap - size.height() >= area.top()) {
    move(x, main.top() - kGap - size.height());
  } else {
    // No room above or below: beside it, else in the screen's corner.
    const int right = main.right() + kGap;
    move(right + size.width() <= area.right() ? right : area.right() - size.width(), area.top());
  }
}

}  // namespace vmp
