/*
 * Builds the store preview dialog and hands every event to CStorePreview. List choices, button
 * presses, blink ticks and each main-frame navigation go to the controller, which drives the
 * dialog back through the CStorePreviewView methods. The constructor lays the controls out in
 * dialog units, shrinks them to fit the screen, and sets up an in-memory web profile that refuses
 * downloads. Messages posted from the playback thread reach the controller through the queue's
 * wake callback, merged into one queued ProcessMessages call. Closing goes through the
 * controller's Back until EndDialog sets closing_.
 */
#include "ui/trial_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QThread>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdlib>
#include <unistd.h>

#include "app/main_window.h"
#include "styles/catalogue.h"
#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"

namespace vmp {
namespace {

// The button-group family of Back and Listen; the destructor destroys it.
constexpr int kFamily = 4;

// A page that asked for a new window (a link with a target, window.open) gets a stand-in
// page; its first navigation is carried out by the store page instead, and the stand-in goes.
class CNewWindowPage : public QWebEnginePage {
 public:
  // Parented to the store page, so it is deleted with that page if it never navigates.
  CNewWindowPage(QWebEngineProfile* profile, QWebEnginePage* storePage)
      : QWebEnginePage(profile, storePage), storePage_(storePage) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    (void)type;
    if (isMainFrame && !used_) {
      used_ = true;
      QWebEnginePage* store = storePage_;
      QTimer::singleShot(0, store, [store, url] { store->load(url); });
      deleteLater();
    }
    return false;
  }

 private:
  QWebEnginePage* storePage_;
  bool used_ = false;
};

// The store page: every main-frame navigation is announced before it happens, and new
// windows open in the store view, so other hosts open only inside it.
class CStorePage : public QWebEnginePage {
 public:
  CStorePage(QWebEngineProfile* profile, QObject* parent,
             std::function<void(const QUrl&)> beforeNavigate)
      : QWebEnginePage(profile, parent), beforeNavigate_(std::move(beforeNavigate)) {}

 protected:
  // Every request is accepted; the callback only observes it.
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    (void)type;
    if (isMainFrame && beforeNavigate_) beforeNavigate_(url);
    return true;
  }
  QWebEnginePage* createWindow(WebWindowType type) override {
    (void)type;
    // Qt shows the returned page as the new window, so its first navigation is redirected into
    // this page.
    return new CNewWindowPage(profile(), this);
  }

 private:
  std::function<void(const QUrl&)> beforeNavigate_;
};

// Only web pages are shown as the store page.
bool IsWebAddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QUrl Comparable(const QUrl& url) {
  return url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
}

}  // namespace

CTrialDlg::CTrialDlg(const CSongData& song, const std::string& storeUrl,
                     StorePreviewContext context, QWidget* parent)
    : QDialog(parent), storeUrl_(QString::fromStdString(storeUrl)) {
  setWindowTitle(QString::fromUtf8(trial::kCaption));
  setFont(DialogFont());
  ApplyDialogColours(this);
  unit_ = DialogUnitScale(DialogLayoutMode(this));
  // Converts dialog units to pixels with unit_. With a scale of 1.5, the page at 5, 5, 525, 435
  // becomes x 7, y 7, width 787, height 652.
  auto du = [this](int x, int y, int w, int h) {
    return QRect(int(x * unit_), int(y * unit_), int(w * unit_), int(h * unit_));
  };
  QRect browserRect = du(5, 5, 525, 435);
  // These two rectangles are given in pixels and are not scaled by unit_.
  QRect backRect = RectLtrb(10, 665, 110, 695);
  QRect listenRect = RectLtrb(800, 665, 900, 695);
  // The dialog extends 11 pixels past the furthest right and bottom edges of the page and the
  // Listen button.
  QSize size(std::max(browserRect.right(), listenRect.right()) + 11,
             std::max(browserRect.bottom(), listenRect.bottom()) + 11);
  // On a small screen (or with large text) the dialog keeps to the screen: the page gives up
  // the difference, the lists and buttons below it move up, and Listen moves left.
  const QSize fit = FittedDialogSize(size, parent);
  // dx and dy are how far the fitted size falls short. For example, 911 by 717 fitted to 800 by
  // 600 shrinks the page by 111 by 117 and raises the row below it by 117.
  const int dx = size.width() - fit.width(), dy = size.height() - fit.height();
  if (dx > 0 || dy > 0) {
    browserRect.adjust(0, 0, -dx, -dy);
    backRect.translate(0, -dy);
    listenRect.translate(-dx, -dy);
    listsRaisedBy_ = dy;
    size = fit;
  }
  setFixedSize(size);

  // An off-the-record profile: cookies, cache and storage stay in memory and go with it.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  QWebEngineSettings* settings = profile_->settings();
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  // Every download is cancelled as soon as it is requested, and counted for RefusedDownloads.
  connect(profile_, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* download) {
            download->cancel();
            ++refusedDownloads_;
          });

  browser_ = new QWebEngineView(this);
  // The object name matches kBrowserControl.
  browser_->setObjectName(QStringLiteral("1149"));
  // The page is parented to the view, so deleting browser_ deletes the page too. The controller_
  // check covers navigation reported before the controller exists or after it has been reset.
  browser_->setPage(new CStorePage(profile_, browser_, [this](const QUrl& url) {
    if (controller_) controller_->OnBeforeNavigate(AddressText(url));
  }));
  browser_->setGeometry(browserRect);

  StorePreviewOptions options;
  options.userFolder = std::move(context.userFolder);
  options.catalogue = context.catalogue;
  options.host = std::move(context.host);
  options.stopSettleMs = context.stopSettleMs;
  options.seed = context.seed;
  controller_ = std::make_unique<CStorePreview>(*this, song, storeUrl, std::move(options));
  // The end of a preview is posted from the playback thread and handled here.
  controller_->Queue().SetWake([this] {
    // exchange(true) posts at most one ProcessMessages call at a time, however many wakes arrive.
    // The flag is cleared before processing, so a message that arrives during it queues another
    // call.
    if (drainQueued_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] {
      drainQueued_ = false;
      controller_->ProcessMessages();
    }, Qt::QueuedConnection);
  });

  // AddList reads listsRaisedBy_, so the lists are made only after the fit above has settled it.
  lists_[0] = AddList(95, 445, 70);
  lists_[1] = AddList(170, 445, 90);
  lists_[2] = AddList(265, 445, 55);
  lists_[3] = AddList(325, 445, 55);
  connect(lists_[0], &QComboBox::activated, this, [this](int i) { controller_->OnGenreSelected(i); });
  connect(lists_[1], &QComboBox::activated, this, [this](int i) { controller_->OnStyleSelected(i); });
  connect(lists_[2], &QComboBox::activated, this, [this](int i) { controller_->OnGuideSelected(i); });
  connect(lists_[3], &QComboBox::activated, this,
          [this](int i) { controller_->OnInterludeSelected(i); });
  connect(&blinkTimer_, &QTimer::timeout, this, [this] { controller_->OnTimer(trial::kBlinkTimerId); });

  for (auto*& b : buttons_) b = new COffScreenControl(this);
  // Back is created with the group's press callback and Listen is added to the group; both presses
  // reach OnButtonPressed with the button's id.
  ButtonGroup::Create(
      kFamily, buttons_[0], backRect, QString::fromUtf8(trial::kBackLabel),
      [this](int id) { controller_->OnButtonPressed(id); }, nullptr);
  ButtonGroup::Add(kFamily, buttons_[1], listenRect, QString::fromUtf8(trial::kListenLabel));
  ButtonGroup::SetEnabledColour(kFamily, QColor(127, 255, 0));

  // The controller is told only after every control, the timer connection and the wake are in
  // place.
  controller_->OnInitDialog();
}

CTrialDlg::~CTrialDlg() {
  // The timer and the wake are cleared first, so no tick and no post from the playback thread
  // reaches the controller while it is destroyed.
  blinkTimer_.stop();
  controller_->Queue().SetWake(nullptr);
  controller_.reset();
  ButtonGroup::Destroy(kFamily);
  // The page goes before its profile.
  delete browser_;
  browser_ = nullptr;
}

QComboBox* CTrialDlg::AddList(int x, int y, int w) {
  auto* list = new QComboBox(this);
  list->setPalette(QApplication::palette());
  // x, y and w are dialog units. The height is 14 units, and the top moves up by listsRaisedBy_
  // pixels.
  list->setGeometry(int(x * unit_), int(y * unit_) - listsRaisedBy_, int(w * unit_), int(14 * unit_));
  list->setMaxVisibleItems(20);
  return list;
}

QComboBox* CTrialDlg::ListWidget(int id) const {
  switch (id) {
    case ctl::kGenre: return lists_[0];
    case ctl::kStyle: return lists_[1];
    case ctl::kGuide: return lists_[2];
    // Any id not matched above gives the interlude list.
    default: return lists_[3];
  }
}

void CTrialDlg::ControlsChanged() {
  if (!controller_) return;
  const int ids[4] = {ctl::kGenre, ctl::kStyle, ctl::kGuide, ctl::kInterlude};
  for (size_t i = 0; i < lists_.size(); ++i) {
    // Each list is synced with the controller's list of the same id, using that list's own entry
    // in revisions_, which starts at -1.
    SyncComboBox(lists_[i], controller_->List(ids[i]), revisions_[i]);
  }
  // Labels and alerts are only touched once the group holds both buttons. The label is replaced
  // only when its text differs.
  if (ButtonGroup::Count(kFamily) != 2) return;
  const QString listen = QString::fromUtf8(controller_->ButtonLabel(trial::kListenButton));
  if (ButtonGroup::Label(kFamily, trial::kListenButton) != listen) {
    ButtonGroup::SetLabel(kFamily, trial::kListenButton, listen);
  }
  ButtonGroup::SetAlert(kFamily, trial::kListenButton, controller_->ListenHighlighted());
}

void CTrialDlg::SetCaption(const std::string& text) {
  setWindowTitle(QString::fromStdString(text));
}

void CTrialDlg::Navigate(const std::string& address) {
  const QUrl url(QString::fromStdString(address));
  // An address that is not http or https is ignored without a message.
  if (!IsWebAddress(url)) return;
  browser_->load(url);
}

std::string CTrialDlg::CurrentAddress() const { return AddressText(browser_->url()); }

std::string CTrialDlg::AddressText(const QUrl& url) const {
  // An empty URL, such as before the first page loads, is never taken as the store address.
  if (!url.isEmpty() && Comparable(url) == Comparable(storeUrl_)) return controller_->StoreAddress();
  return url.toString().toStdString();
}

void CTrialDlg::SetTimer(int id, int periodMs) {
  // Only the blink timer id is handled; other ids are ignored.
  if (id == trial::kBlinkTimerId) blinkTimer_.start(periodMs);
}

void CTrialDlg::KillTimer(int id) {
  if (id == trial::kBlinkTimerId) blinkTimer_.stop();
}

void CTrialDlg::PauseAfterPress(int ms) {
  // repaint draws at once, and the sleep then blocks the window thread, and all its events, for ms
  // milliseconds.
  repaint();
  QThread::msleep(static_cast<unsigned long>(ms));
}

void CTrialDlg::EndDialog() {
  // closing_ is set first so the reject done causes, and the close that follows, pass through
  // instead of going to Back.
  closing_ = true;
  done(QDialog::Rejected);
}

// Escape and the window's close box act as Back.
void CTrialDlg::reject() {
  if (closing_) {
    QDialog::reject();
    return;
  }
  controller_->Back();
}

void CTrialDlg::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  // The close is refused and the controller decides. Only after EndDialog has set closing_ does a
  // close go through.
  event->ignore();
  controller_->Back();
}

bool AllowWebViewForRoot(std::FILE* warnings) {
  // geteuid checks the effective user, so a process whose effective user is root also counts.
  // setenv overwrites any value already set.
  if (geteuid() != 0) return false;
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  if (warnings) {
    std::fprintf(warnings,
                 "velmorant-gui: running as root: the store page's web view runs without Chromium's "
                 "sandbox (run as an ordinary user to keep it)\n");
  }
  return true;
}

void RunStorePreview(QWidget* parent, const CSongData& song, const std::string& storeUrl,
                     const StorePreviewContext& context) {
  // The dialog lives on this stack frame, and exec blocks until it ends.
  CTrialDlg dialog(song, storeUrl, context, parent);
  dialog.exec();
}

StorePreviewHook MakeStorePreviewHook(CVelmorantPlayerDlg& window) {
  // The hook holds window by reference, so the window must outlive every use of the hook.
  return [&window](QWidget* parent, const CSongData& song, const std::string& storeUrl) {
    StorePreviewContext context;
    context.userFolder = window.UserFolderPath();
    context.catalogue = &Catalogue();
    context.host.runWorking = [&window] { return window.RunWorking(); };
    // Stop, as the window's button does it, once its playback has started.
    context.host.stopWindowPlayback = [&window] {
      // Stops only when the window is playing and has a karaoke player.
      if (window.Playing() && window.KaraokePlayer()) window.PlayStop();
    };
    RunStorePreview(parent, song, storeUrl, context);
  };
}

}  // namespace vmp
