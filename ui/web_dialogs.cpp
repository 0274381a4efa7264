/*
 * Runs the catalogue dialog and its search-word box. CWebDlg posts itself a load event, so the
 * list download starts on a worker once the event loop runs. The worker's result comes back to the
 * window thread through a queued ListLoaded call, which fills the list. Opening a song starts a
 * second worker whose progress and result also arrive as queued calls, and a song that reads is
 * passed to the store preview hook. loaded_, downloading_, closing_ and cancelSong_ keep the
 * order: no close before the list has loaded, one song download at a time, and both workers joined
 * before the dialog goes.
 */
#include "ui/web_dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QThread>
#include <cstdio>

#include "app/message_queue.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "song/song_data.h"
#include "transfer/phone_transfer.h"
#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/offscreen_control.h"

namespace vmp {
namespace {

constexpr int kWebFamily = 3;
constexpr int kSearchFamily = 4;
// UWM_WEB_LOAD: the dialog's own request to start loading the list.
const QEvent::Type kWebLoadEvent = static_cast<QEvent::Type>(QEvent::User + (UWM_WEB_LOAD - kWmApp));

const QString kSearchLabel = QStringLiteral("   検索入力");
const QString kClearLabel = QStringLiteral("   検索ｸﾘｱ");

}  // namespace

// ---- Search word ----

CWebSearchDlg::CWebSearchDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("検索"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  // The search box has a fixed pixel size that dialog units do not scale.
  setFixedSize(220, 140);
  auto* label = new QLabel(QStringLiteral("検索語"), this);
  label->setGeometry(10, 12, 200, 20);
  edit_ = new QLineEdit(this);
  edit_->setPalette(QApplication::palette());
  edit_->setGeometry(10, 40, 200, 26);
  button_ = new COffScreenControl(this);
  ButtonGroup::Create(kSearchFamily, button_, RectLtrb(10, 100, 110, 130), QStringLiteral("　 検   索"),
                      [this](int) { Confirm(); }, nullptr);
  // The label in the window's colour: the family's dark green is not legible on the face.
  ButtonGroup::SetEnabledColour(kSearchFamily, QColor(127, 255, 0));
  // Enter in the field confirms like the button.
  connect(edit_, &QLineEdit::returnPressed, this, [this] { Confirm(); });
  edit_->setFocus();
}

CWebSearchDlg::~CWebSearchDlg() { ButtonGroup::Destroy(kSearchFamily); }

// The repaint and the 100 ms pause show the pressed button before the box closes. The word is
// converted to Shift-JIS, the encoding of the catalogue titles that Fill decodes.
void CWebSearchDlg::Confirm() {
  repaint();
  QThread::msleep(100);
  result_ = CatalogueSearchWord(Utf8ToSjis(edit_->text().toStdString()));
  accept();
}

// ---- Catalogue ----

CWebDlg::CWebDlg(const std::string& programFolder, const std::string& userFolder,
                 StorePreviewHook storePreview, QWidget* parent, WebDlgOptions options)
    : QDialog(parent),
      programFolder_(programFolder),
      userFolder_(userFolder),
      storePreview_(std::move(storePreview)),
      options_(std::move(options)) {
  // With no server given, the user's setting is used. It is replaced by its normal form only when
  // NormaliseServerAddress succeeds; otherwise it is kept as written.
  if (options_.server.empty()) options_.server = CatalogueServerSetting(userFolder_);
  std::string normal;
  if (NormaliseServerAddress(options_.server, normal)) options_.server = normal;

  setWindowTitle(QStringLiteral("WEBサイト"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  const int layout = DialogLayoutMode(this);
  const double unit = DialogUnitScale(layout);
  // t is the top of the button row in pixels: 493 in layout 1 and 403 otherwise. The dialog is 40
  // pixels taller than t.
  const int t = layout == 1 ? 493 : 403;
  setFixedSize(330, t + 40);

  list_ = new QListWidget(this);
  list_->setPalette(QApplication::palette());
  list_->setGeometry(int(5 * unit), int(10 * unit), int(175 * unit), int(251 * unit));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->addItem(QString::fromUtf8(kLoadingEntry));
  // The loading entry carries row -1, so it can never be opened as a catalogue row.
  list_->item(0)->setData(Qt::UserRole, -1);
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OpenSong(); });

  // A song download shows its progress over the foot of the list.
  progress_ = new QProgressBar(this);
  progress_->setPalette(QApplication::palette());
  const QRect listRect = list_->geometry();
  // The bar is inset 4 pixels from each side of the list and sits 26 pixels above its bottom edge,
  // 22 pixels high.
  progress_->setGeometry(listRect.left() + 4, listRect.bottom() - 26, listRect.width() - 8, 22);
  progress_->setFormat(QStringLiteral("ダウンロード中 %p%"));
  progress_->hide();

  for (auto*& b : buttons_) b = new COffScreenControl(this);
  ButtonGroup::Create(
      kWebFamily, buttons_[0], RectLtrb(220, t, 320, t + 30), QStringLiteral("　 戻　 る"),
      [this](int id) {
        // Id 0 is Back and closes through reject, which still refuses while the list loads. Id 1
        // opens the selected song and id 2 runs the search.
        if (id == 0) {
          repaint();
          QThread::msleep(100);
          reject();
        } else if (id == 1) {
          OpenSong();
        } else if (id == 2) {
          Search();
        }
      },
      nullptr);
  ButtonGroup::Add(kWebFamily, buttons_[1], RectLtrb(10, t, 110, t + 30), QStringLiteral(" ページ表示"));
  ButtonGroup::Add(kWebFamily, buttons_[2], RectLtrb(110, t, 210, t + 30), kSearchLabel);
  ButtonGroup::SetEnabledColour(kWebFamily, QColor(127, 255, 0));
  // LoadList runs only after the constructor has returned and the event loop delivers this event.
  QCoreApplication::postEvent(this, new QEvent(kWebLoadEvent));
}

CWebDlg::~CWebDlg() {
  // The workers end within one poll of the downloader once told to.
  closing_ = true;
  CancelDownload();
  if (listThread_.joinable()) listThread_.join();
  if (songThread_.joinable()) songThread_.join();
  ButtonGroup::Destroy(kWebFamily);
}

bool CWebDlg::event(QEvent* e) {
  if (e->type() == kWebLoadEvent) {
    LoadList();
    return true;
  }
  return QDialog::event(e);
}

void CWebDlg::LoadList() {
  // At most one list worker runs; the thread stays joinable until ListLoaded joins it.
  if (listThread_.joinable()) return;
  const std::string address = CatalogueListAddress(options_.server);
  const InternetTimeouts timeouts = options_.timeouts;
  // The worker captures this. &closing_ is passed to Fetch as its stop flag, and the destructor
  // joins the thread.
  listThread_ = std::thread([this, address, timeouts] {
    CInternet internet;
    std::shared_ptr<CCatalogueList> list;
    // An empty reply is treated as a failure.
    if (internet.Fetch(address, timeouts, {}, &closing_) && internet.ByteCount() > 0) {
      list = std::make_shared<CCatalogueList>(internet.Data(), address);
    }
    const FetchResult result = internet.Result();
    const std::string detail = internet.Detail();
    // The queued call's context is this dialog, so Qt drops it if the dialog has already been
    // destroyed.
    QMetaObject::invokeMethod(this, [this, list, result, detail] { ListLoaded(list, result, detail); },
                              Qt::QueuedConnection);
  });
}

void CWebDlg::ListLoaded(std::shared_ptr<CCatalogueList> list, FetchResult result, const std::string& detail) {
  // The worker's last step is this post, so the join returns almost at once.
  if (listThread_.joinable()) listThread_.join();
  if (list) {
    catalogue_ = std::move(list);
    Fill();
  } else {
    // A reply too large has been reported by the downloader already.
    if (result != FetchResult::kTooLarge) {
      if (!detail.empty()) std::fprintf(stderr, "catalogue: %s\n", detail.c_str());
      ShowMessage(kInternetConnectionFailed);
    }
    // Clearing removes the loading entry. With loaded_ set, the dialog can then close even though
    // the list is empty.
    list_->clear();
  }
  loaded_ = true;
}

void CWebDlg::Fill() {
  list_->clear();
  if (catalogue_) {
    // Entries filters by the search word. Each item keeps its catalogue row so OpenSong can map a
    // selection back to it.
    for (const CatalogueEntry& entry : catalogue_->Entries(searchWord_)) {
      auto* item = new QListWidgetItem(QString::fromStdString(SjisToUtf8(entry.title)), list_);
      item->setData(Qt::UserRole, entry.row);
    }
  }
  if (list_->count() > 0) list_->setCurrentRow(0);
  ButtonGroup::SetLabel(kWebFamily, 2, searchWord_.empty() ? kSearchLabel : kClearLabel);
  ButtonGroup::RepaintAll(kWebFamily);
}

void CWebDlg::Search() {
  // A first press asks for a word; a second press clears it instead of asking.
  if (searchWord_.empty()) {
    CWebSearchDlg dialog(this);
    dialog.exec();
    searchWord_ = dialog.Result();
  } else {
    searchWord_.clear();
  }
  Fill();
}

void CWebDlg::OpenSong() {
  if (!loaded_) {
    ShowMessage(kListLoadingMessage);
    return;
  }
  // One song at a time: opening again while a song downloads does nothing.
  if (downloading_) return;
  QListWidgetItem* item = list_->currentItem();
  // An item that is not selected, the loading entry, or a row outside the catalogue makes the
  // program beep instead of opening anything.
  const int row = item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
  if (row < 0 || !catalogue_ || row >= catalogue_->RowCount()) {
    Sink().Beep(kBeepHz, kBeepMs);
    return;
  }
  const std::string address = CatalogueSongAddress(options_.server, catalogue_->FileName(row));
  const std::string storeUrl = catalogue_->StoreAddress(row);
  const InternetTimeouts timeouts = options_.timeouts;
  // A finished earlier worker is joined here, because assigning to a joinable std::thread would
  // call std::terminate.
  if (songThread_.joinable()) songThread_.join();
  downloading_ = true;
  cancelSong_ = false;
  progress_->setRange(0, 0);  // busy until the size is known
  progress_->show();
  QApplication::setOverrideCursor(Qt::BusyCursor);
  songThread_ = std::thread([this, address, storeUrl, timeouts] {
    // The downloader is held by shared_ptr so it outlives the worker and its result reaches the
    // window thread.
    auto internet = std::make_shared<CInternet>();
    const bool ok = internet->Fetch(
        address, timeouts,
        [this](int received, int64_t expected) {
          QMetaObject::invokeMethod(this, [this, received, expected] { SongProgress(received, expected); },
                                    Qt::QueuedConnection);
        },
        &cancelSong_);
    QMetaObject::invokeMethod(this, [this, internet, ok, storeUrl] { SongDownloaded(internet, ok, storeUrl); },
                              Qt::QueuedConnection);
  });
}

void CWebDlg::SongProgress(int received, int64_t expected) {
  // Progress that arrives after a cancel is ignored.
  if (!downloading_) return;
  if (expected > 0) {
    progress_->setRange(0, 1000);
    // Multiplying in 64 bits keeps large files from overflowing. For example, 512000 of 2048000
    // bytes gives 250, and more bytes than expected are capped at 1000.
    progress_->setValue(static_cast<int>(std::min<int64_t>(1000, int64_t(received) * 1000 / expected)));
  }
}

void CWebDlg::SongDownloaded(std::shared_ptr<CInternet> internet, bool ok, const std::string& storeUrl) {
  // A download cancelled by closing has been waited for already.
  if (!downloading_) return;
  if (songThread_.joinable()) songThread_.join();
  downloading_ = false;
  progress_->hide();
  QApplication::restoreOverrideCursor();
  if (!ok) {
    // A cancelled download ends silently.
    if (internet->Result() == FetchResult::kCancelled) return;
    if (!internet->Detail().empty()) std::fprintf(stderr, "catalogue: %s\n", internet->Detail().c_str());
    // A reply too large has been reported by the downloader already.
    if (internet->Result() != FetchResult::kTooLarge) ShowMessage(internet->Message());
    return;
  }
  // The reader reports an image it refuses; only a song it reads is shown in the store.
  const CSongData song(internet->Data());
  if (song.ReadResult() != SongReadResult::Read) return;
  // The hook gets this dialog as parent, and the song only for the length of the call.
  if (storePreview_) storePreview_(this, song, storeUrl);
}

void CWebDlg::CancelDownload() {
  if (!downloading_) return;
  // The join blocks the window thread until the worker sees the flag. A SongDownloaded already
  // queued then finds downloading_ false and returns.
  cancelSong_ = true;
  if (songThread_.joinable()) songThread_.join();
  downloading_ = false;
  progress_->hide();
  QApplication::restoreOverrideCursor();
}

void CWebDlg::reject() {
  // The list worker fills this dialog: it may not close before the worker has ended.
  if (!loaded_) {
    ShowMessage(kListLoadingMessage);
    return;
  }
  // An open song download is cancelled and joined before the dialog closes.
  CancelDownload();
  QDialog::reject();
}

}  // namespace vmp
