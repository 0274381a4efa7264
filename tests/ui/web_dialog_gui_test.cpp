// The online catalogue in the real window: library chooser -> WEBサイト -> the list from
// velmorant-server -> search and clear -> open a song, which reaches the store preview hook
// downloaded; and the catalogue window against servers that are gone, silent or answer too
// much, staying responsive while a song downloads.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "song/song_data.h"
#include "tests/support/test_support.h"
#include "tests/transfer/catalogue_fixture.h"
#include "tests/transfer/server_process.h"
#include "tests/ui/gui_helpers.h"
#include "transfer/internet.h"
#include "ui/button_group.h"
#include "ui/library_dialogs.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"
#include "ui/web_dialogs.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::DialogDriver;

// Sends only a left-button press at (20, 10) inside the control, with no release. The tests treat
// that press alone as working the button, and the point has to fall inside each button's 100x30
// geometry asserted below.
void Press(COffScreenControl* control) { QTest::mousePress(control, Qt::LeftButton, {}, QPoint(20, 10)); }

// Collects each row's text in order, so a whole list can be checked against an expected
// QStringList in one assertion.
QStringList Titles(QListWidget* list) {
  QStringList titles;
  for (int i = 0; i < list->count(); ++i) titles << list->item(i)->text();
  return titles;
}

void DoubleClickRow(QListWidget* list, int row) {
  // visualItemRect is in viewport coordinates, which is why both clicks below go to the viewport
  // and not to the list widget itself.
  const QRect rect = list->visualItemRect(list->item(row));
  // An item view takes a double click only on the item the press before it chose.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// Runs the whole path through the real main window, with a server process and a DialogDriver that
// answers each modal dialog in turn.
TEST(WebDialogGui, ChooserWebSiteListSearchAndOpenReachTheStorePreview) {
  // program gets the .DB data files, user holds the VMP folder with catalogue.conf, storage is the
  // server's storage, and catalogue holds the fixture catalogue.
  test::TempFolder program, user, storage, catalogue;
  test::ServerProcess server(storage.Path(), {"--catalogue", test::MakeFixtureCatalogue(catalogue.Path()), "--quiet"});
  ASSERT_TRUE(server.Running());
  const std::string userFolder = user.File("VMP");
  fs::create_directories(userFolder);
  // Written into the same user folder the window is given, so the window's catalogue requests go
  // to this test's server; the store URLs checked at the end start with server.Url().
  const std::string conf = "server = " + server.Url() + "\n";
  test::WriteBytes(userFolder + "/catalogue.conf", {conf.begin(), conf.end()});
  // Copies every file of the source data folder whose name contains ".DB" anywhere, not just as
  // its extension.
  for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
    if (entry.path().filename().string().find(".DB") != std::string::npos) {
      fs::copy_file(entry.path(), fs::path(program.Path()) / entry.path().filename());
    }
  }
  ScopedRecordingSink sink;
  MainWindowOptions options;
  options.programFolder = program.Path();
  options.userFolder = userFolder;
  options.stopSettleMs = 0;
  CMainDialog window(std::move(options));
  // Each record keeps what the assertions need after the dialogs have closed; the title is
  // converted from the song's Shift-JIS header.
  struct Preview {
    QWidget* parent;
    std::string title, storeUrl;
    int bars;
  };
  std::vector<Preview> previews;
  // The hook appends one record per call, and the waits below count records to know when each open
  // has finished downloading.
  window.SetStorePreviewHook([&](QWidget* parent, const CSongData& song, const std::string& storeUrl) {
    previews.push_back({parent, SjisToUtf8(FieldText(song.header.title)), storeUrl, song.bars});
  });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Both flags are shared with the driver callback and checked by the final wait.
  int chooserVisits = 0;
  bool webDone = false;
  // The driver gets each modal widget as it opens, and the dynamic_casts pick the branch that
  // answers it.
  DialogDriver driver([&](QWidget* modal) {
    if (auto* chooser = dynamic_cast<CLibrarySelectDlg*>(modal)) {
      // The web site runs while its button is pressed; back from it, back.
      Press(chooser->ButtonControl(2));
      // The nested web and search dialogs run inside the press above, so webDone is already set
      // here; button 0 then closes the chooser, which must be visited exactly once.
      ++chooserVisits;
      EXPECT_TRUE(webDone);
      Press(chooser->ButtonControl(0));
    } else if (auto* search = dynamic_cast<CWebSearchDlg*>(modal)) {
      EXPECT_EQ(search->windowTitle(), QStringLiteral("検索"));
      EXPECT_EQ(search->ButtonControl()->geometry(), QRect(10, 100, 100, 30));
      EXPECT_EQ(ButtonGroup::Label(4, 0), QStringLiteral("　 検   索"));
      // "月" keeps two of the five titles, 荒城の月 and 月の砂漠, as the assertion after the search press
      // shows.
      search->Edit()->setText(QStringLiteral("月"));
      Press(search->ButtonControl());
    } else if (auto* web = dynamic_cast<CWebDlg*>(modal)) {
      EXPECT_EQ(web->windowTitle(), QStringLiteral("WEBサイト"));
      EXPECT_EQ(web->List()->geometry(), QRect(7, 15, 262, 376));
      EXPECT_EQ(web->ButtonControl(0)->geometry(), QRect(220, 403, 100, 30));
      EXPECT_EQ(web->ButtonControl(1)->geometry(), QRect(10, 403, 100, 30));
      EXPECT_EQ(web->ButtonControl(2)->geometry(), QRect(110, 403, 100, 30));
      EXPECT_EQ(ButtonGroup::Label(3, 0), QStringLiteral("　 戻　 る"));
      EXPECT_EQ(ButtonGroup::Label(3, 1), QStringLiteral(" ページ表示"));
      EXPECT_TRUE(test::ImageHasColour(web->ButtonControl(1)->Image(), QColor(127, 255, 0)));
      // The list arrives from the server, so nothing about its rows is checked until Loaded() is
      // true (up to 20 s).
      ASSERT_TRUE(QTest::qWaitFor([&] { return web->Loaded(); }, 20000));
      const QStringList all = {QStringLiteral("ふるさと"), QStringLiteral("春が来た"), QStringLiteral("荒城の月"),
                               QStringLiteral("さくらさくら"), QStringLiteral("月の砂漠")};
      EXPECT_EQ(Titles(web->List()), all);
      EXPECT_EQ(web->List()->currentRow(), 0);
      EXPECT_EQ(ButtonGroup::Label(3, 2), QStringLiteral("   検索入力"));
      // Search narrows (the search dialog is driven above) and relabels; pressing again clears.
      Press(web->ButtonControl(2));
      EXPECT_EQ(Titles(web->List()), (QStringList{QStringLiteral("荒城の月"), QStringLiteral("月の砂漠")}));
      EXPECT_EQ(ButtonGroup::Label(3, 2), QStringLiteral("   検索ｸﾘｱ"));
      Press(web->ButtonControl(2));
      EXPECT_EQ(Titles(web->List()), all);
      EXPECT_EQ(ButtonGroup::Label(3, 2), QStringLiteral("   検索入力"));
      // Double click: the song with the reserved characters in its name.
      DoubleClickRow(web->List(), 1);
      ASSERT_TRUE(QTest::qWaitFor([&] { return previews.size() == 1; }, 20000));
      // The preview is opened with the web dialog as its parent, not the main window.
      EXPECT_EQ(previews[0].parent, web);
      // The open button: the selected row.
      web->List()->setCurrentRow(3);
      Press(web->ButtonControl(1));
      ASSERT_TRUE(QTest::qWaitFor([&] { return previews.size() == 2; }, 20000));
      // Back closes the web dialog and hands control back to the chooser branch.
      Press(web->ButtonControl(0));
      webDone = true;
    }
  });
  // Deferred to the event loop, so the modal chooser that button 5 opens runs inside the wait
  // below instead of blocking before it.
  QTimer::singleShot(0, [&] { Press(window.ButtonControl(5)); });
  // Done only when the web dialog has finished, the chooser was left once and no modal widget
  // remains (up to 60 s).
  ASSERT_TRUE(QTest::qWaitFor([&] { return webDone && chooserVisits == 1 && !QApplication::activeModalWidget(); }, 60000));
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].title, "春が来た");
  EXPECT_EQ(previews[0].storeUrl, server.Url() + "/store/2.html");
  EXPECT_GT(previews[0].bars, 0);
  EXPECT_EQ(previews[1].title, "さくらさくら");
  EXPECT_EQ(previews[1].storeUrl, server.Url() + "/store/5.html");
  // Neither the downloads nor the search may have sent any message to the sink.
  EXPECT_TRUE(sink->Texts().empty());
  // A downloaded song is not loaded into the window.
  EXPECT_EQ(window.Controller().CurrentSong(), nullptr);
}

// The list of the fixture; the song route answers as told: the song, silence, or too much.
class SongServer {
 public:
  // kSong sends the bundled song, kSilent holds the request without answering, and kTooLarge sends
  // an oversized body.
  enum class Mode { kSong, kSilent, kTooLarge };
  // Registers both routes, binds to a free loopback port and listens on its own thread. It spins
  // until the server runs, so Url() is usable as soon as construction ends.
  explicit SongServer(Mode mode) : mode_(mode) {
    // Two CSV rows in Shift-JIS: id, title, an unused field, file name and store path.
    http_.Get("/music/music_get_list.php", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Utf8ToSjis("1,ふるさと,x,furusato.mwd,/store/1.html\r\n2,荒城の月,x,k.mwd,/store/2.html\r\n"),
                      "text/csv");
    });
    http_.Get("/music/music_get_file.php", [this](const httplib::Request&, httplib::Response& res) {
      // Blocks the handler until the destructor sets release_, or until 20 s pass; nothing is put
      // into the response.
      if (mode_ == Mode::kSilent) {
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
        return;
      }
      if (mode_ == Mode::kTooLarge) {
        // A body of 300000 bytes, which the test expects the dialog to report as a read error.
        res.set_content(std::string(300000, 's'), "application/octet-stream");
        return;
      }
      // Reads furusato.mwd from the source tree for each request, so a successful open gets a real
      // song.
      const auto song = test::ReadBytes(test::SourcePath("data/Library/furusato.mwd"));
      res.set_content(std::string(song.begin(), song.end()), "application/octet-stream");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  // Releases any held silent handler before stopping, so the listening thread does not have to
  // wait out the 20 s; then stop, then join.
  ~SongServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    http_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Mode mode_;
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  // Guarded by mutex_; set only by the destructor.
  bool release_ = false;
};

// Short timeouts (1 s to connect, 0.7 s to receive) keep each failure case well inside the test's
// 10 s waits.
WebDlgOptions Options(const std::string& server) {
  WebDlgOptions options;
  options.server = server;
  options.timeouts.connect = milliseconds(1000);
  options.timeouts.receive = milliseconds(700);
  return options;
}

TEST(WebDialogGui, GoneOrSilentListServersGiveTheFailureAnEmptyListAndBackWorks) {
  test::TempFolder user;
  test::SilentListener silent;
  // One URL refuses the connection and the other accepts it but never answers, so the two fail in
  // different ways.
  for (const std::string& server : {test::ClosedUrl(), silent.Url()}) {
    SCOPED_TRACE(server);
    ScopedRecordingSink sink;
    CWebDlg web("", user.Path(), {}, nullptr, Options(server));
    web.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&web));
    // Only the silent server keeps the list loading long enough to watch the loading entry.
    if (server == silent.Url()) {
      // While the list loads: the loading entry; back and open are refused with the notice.
      EXPECT_EQ(Titles(web.List()), QStringList{QStringLiteral("読込み中・・・")});
      Press(web.ButtonControl(0));
      Press(web.ButtonControl(1));
      EXPECT_TRUE(web.isVisible());
      // One notice per refused press; the window stays open because back was refused.
      EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"曲リストの読込み中です。", "曲リストの読込み中です。"}));
      // Cleared so that the next check sees only the failure message.
      sink->Clear();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.Loaded(); }, 10000));
    EXPECT_EQ(sink->Texts(), std::vector<std::string>{"インターネットの接続に失敗しました。"});
    EXPECT_EQ(web.List()->count(), 0);
    // Nothing to open: the beep.
    Press(web.ButtonControl(1));
    EXPECT_EQ(sink->BeepCount(), 1);
    Press(web.ButtonControl(0));
    EXPECT_FALSE(web.isVisible());
  }
}

TEST(WebDialogGui, SongDownloadsKeepTheWindowResponsiveAndFailuresAreShown) {
  test::TempFolder user;
  const struct {
    SongServer::Mode mode;
    std::string message;  // empty: the store preview opens
  } cases[] = {
      {SongServer::Mode::kSilent, "読み込みに失敗しました。"},
      {SongServer::Mode::kTooLarge, "インターネット読み込みエラー"},
      {SongServer::Mode::kSong, ""},
  };
  // Each case gets a new server, sink and dialog; the server's destructor frees a held silent
  // request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SongServer server(c.mode);
    ScopedRecordingSink sink;
    int previews = 0;
    CWebDlg web("", user.Path(), [&](QWidget*, const CSongData&, const std::string&) { ++previews; }, nullptr,
                Options(server.Url()));
    web.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return web.Loaded(); }, 10000));
    ASSERT_EQ(web.List()->count(), 2);
    // The window's timers keep running while the song downloads.
    int ticks = 0;
    // Counts 20 ms ticks during the download. The silent case lasts about the 0.7 s receive
    // timeout (about 35 ticks), so 10 or more shows the event loop kept running.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    // Opens the current row, row 0 after loading.
    Press(web.ButtonControl(1));
    // Only the silent server is sure to still be downloading right after the press.
    if (c.mode == SongServer::Mode::kSilent) {
      EXPECT_TRUE(web.Downloading());
      EXPECT_TRUE(web.Progress()->isVisible());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !web.Downloading(); }, 10000));
    EXPECT_FALSE(web.Progress()->isVisible());
    if (c.mode == SongServer::Mode::kSilent) {
      EXPECT_GE(ticks, 10);
    }
    if (c.message.empty()) {
      EXPECT_EQ(previews, 1);
      EXPECT_TRUE(sink->Texts().empty());
    } else {
      EXPECT_EQ(previews, 0);
      ASSERT_EQ(sink->Texts().size(), 1u);
      // Matched as a substring, so the message may carry more text; the full text is printed on
      // failure.
      EXPECT_NE(sink->Texts()[0].find(c.message), std::string::npos) << sink->Texts()[0];
    }
    Press(web.ButtonControl(0));
    EXPECT_FALSE(web.isVisible());
  }
}

TEST(WebDialogGui, BackDuringADownloadEndsItAndCloses) {
  test::TempFolder user;
  SongServer server(SongServer::Mode::kSilent);
  ScopedRecordingSink sink;
  WebDlgOptions options = Options(server.Url());
  // A 20 s receive timeout keeps the silent download pending, so only the back press can end it.
  options.timeouts.receive = milliseconds(20000);
  CWebDlg web("", user.Path(), {}, nullptr, options);
  web.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return web.Loaded(); }, 10000));
  Press(web.ButtonControl(1));
  ASSERT_TRUE(web.Downloading());
  const auto start = std::chrono::steady_clock::now();
  Press(web.ButtonControl(0));
  // Back has to end the download within 3 s, far below the 20 s receive timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  EXPECT_FALSE(web.isVisible());
  EXPECT_FALSE(web.Downloading());
  // Ending a download with back shows no failure message.
  EXPECT_TRUE(sink->Texts().empty());
}

}  // namespace
}  // namespace vmp
