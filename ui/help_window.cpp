/*
 * Keeps the in-program help inside one folder and in one window. CHelpBrowser turns off Qt's own
 * link handling and loads a resource only when Inside accepts it. CHelpWindow::Show creates the
 * window once and reuses it while it exists. Link clicks go to Follow, which scrolls within the
 * page, opens pages from the folder, or shows the refused address in a status line.
 */
#include "ui/help_window.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/dialogs.h"

namespace vmp {
namespace {

// A QPointer becomes null when the window is deleted on close, so the next Show builds a new
// window.
QPointer<CHelpWindow> g_help;

}  // namespace

CHelpBrowser::CHelpBrowser(const QDir& folder, QWidget* parent) : QTextBrowser(parent), folder_(folder) {
  // With both off, a click only emits anchorClicked, and Follow decides what happens.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setSearchPaths({folder_.absolutePath()});
}

bool CHelpBrowser::Inside(const QUrl& url) const {
  // Any scheme other than a local file is refused. A URL with no scheme is taken as a path
  // relative to the help folder.
  if (!url.isLocalFile() && !url.scheme().isEmpty()) return false;
  const QString path = url.isLocalFile() ? url.toLocalFile() : folder_.absoluteFilePath(url.path());
  // canonicalFilePath is empty for a file that does not exist, and such a path is refused below.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  const QString root = folder_.canonicalPath();
  // The trailing slash matters: with root /a/help, the file /a/helpdesk/x.html starts with
  // "/a/help" but not with "/a/help/".
  return !canonical.isEmpty() && !root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'));
}

QVariant CHelpBrowser::loadResource(int type, const QUrl& name) {
  if (!Inside(name)) return {};
  return QTextBrowser::loadResource(type, name);
}

CHelpWindow* CHelpWindow::Show(const QString& page, QWidget* parent) {
  if (!g_help) g_help = new CHelpWindow(page, parent);
  g_help->show();
  g_help->raise();
  g_help->activateWindow();
  return g_help;
}

CHelpWindow::CHelpWindow(const QString& page, QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("VelmorantPlayer ヘルプ"));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_DeleteOnClose);
  ApplyDialogColours(this);
  const QFileInfo file(page);
  browser_ = new CHelpBrowser(file.absoluteDir(), this);
  // The page's own colours, list marks included.
  QPalette palette = browser_->palette();
  palette.setColor(QPalette::Base, QColor(32, 64, 32));
  palette.setColor(QPalette::Text, QColor(127, 255, 127));
  browser_->setPalette(palette);
  status_ = new QLabel(this);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->hide();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(browser_);
  layout->addWidget(status_);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Follow(url); });
  if (file.isFile()) {
    browser_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
  } else {
    browser_->setPlainText(QStringLiteral("ヘルプファイルが見つかりません。\n") + page);
  }
  // As large as the page wants, within the screen.
  const QRect area = (parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
  // For an available area of 1000×700 the window becomes min(820, 900) by min(640, 630), which is
  // 820×630.
  resize(std::min(820, area.width() * 9 / 10), std::min(640, area.height() * 9 / 10));
}

void CHelpWindow::Follow(const QUrl& url) {
  const QUrl target = browser_->source().resolved(url);
  // A fragment-only link such as "#top" scrolls the current page.
  if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
    browser_->scrollToAnchor(url.fragment());
  } else if (browser_->Inside(target)) {
    browser_->setSource(target);
    status_->hide();
  } else {
    status_->setText(QStringLiteral("ヘルプの外のページは開きません: ") + url.toString());
    status_->show();
  }
}

}  // namespace vmp
