// The store preview dialog with the real web engine against a store page served on
// 127.0.0.1: the page shows (title, text and its colours on screen), Listen plays through the
// capture port, following a link stops it, Back is refused while playing, Listen on another
// page brings the store page back and plays, and the sandbox refuses downloads and keeps
// new windows in the store view.
//
// Chromium's sandbox cannot run as root, as the test runner does in CI: the test's
// environment (tests/ui/CMakeLists.txt) sets QTWEBENGINE_DISABLE_SANDBOX=1 for this test
// only (velmorant-gui turns it off only when run as root, and says so).
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/folders.h"
#include "platform/message_sink.h"
#include "playback/capture_port.h"
#include "playback/midi_port.h"
#include "song/song_data.h"
#include "styles/catalogue.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"
#include "tests/ui/gui_helpers.h"
#include "tests/ui/web_gui_helpers.h"
#include "ui/button_group.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"
#include "ui/trial_dialog.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;
using test::Click;
using test::ImageHasColour;

const char* const kStorePage = R"html(<!DOCTYPE html>
<html lang="ja"><head><meta charset="utf-8"><title>ふるさと - 購入</title></head>
<body style="background: rgb(200, 30, 160)">
<h1 id="title">ふるさと</h1>
<p><a id="other" href="/other.html">ほかの曲</a></p>
<p><a id="popup" href="/popup.html" target="_blank">別ウィンドウ</a></p>
<p><a id="download" href="/song.mwd" download>ダウンロード</a></p>
</body></html>)html";

// The store page and two more on a free port of 127.0.0.1.
struct StoreServer {
  StoreServer() {
    http.Get("/store/furusato.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kStorePage, "text/html; charset=utf-8");
    });
    http.Get("/other.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>other</title></head><body>other</body></html>", "text/html");
    });
    http.Get("/popup.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>popup</title></head><body>popup</body></html>", "text/html");
    });
    http.Get("/song.mwd", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StoreServer() {
    http.stop();
    thread.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  httplib::Server http;
  int port = 0;
  std::thread thread;
};

using test::NoteOnSent;
using test::RunScript;

TEST(TrialDialogGui, StorePageListenFollowLinkBackAndTheSandbox) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  test::TempFolder program, user;
  for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
    if (entry.path().filename().string().find(".DB") != std::string::npos) {
      fs::copy_file(entry.path(), fs::path(program.Path()) / entry.path().filename());
    }
  }
  SetProgramFolder(program.Path());
  BuildStyleCatalogue();
  MidiOutSettings settings = GetMidiOutSettings();
  settings.port = "capture";
  SetMidiOutSettings(settings);
  CaptureLog().Clear();
  ScopedRecordingSink sink;

  int bars = 0, beats = 0, key = 0;
  const CSongData song(test::SourcePath("data/Library/furusato.mwd"), bars, beats, key);
  StoreServer server;
  const std::string store = server.Url("/store/furusato.html");

  StorePreviewContext context;
  context.userFolder = user.File("VMP");
  context.stopSettleMs = 0;
  context.seed = 7;
  CTrialDlg dialog(song, store, context, nullptr);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QWebEngineView* browser = dialog.Browser();
  QWebEnginePage* page = browser->page();

  // The designed layout; the caption names the store page.
  EXPECT_EQ(dialog.windowTitle(), QString::fromStdString(store));
  EXPECT_EQ(browser->geometry(), QRect(7, 7, 787, 652));
  EXPECT_EQ(dialog.ButtonControl(0)->geometry(), QRect(10, 665, 100, 30));
  EXPECT_EQ(dialog.ButtonControl(1)->geometry(), QRect(800, 665, 100, 30));
  EXPECT_EQ(dialog.ListWidget(ctl::kGenre)->geometry().topLeft(), QPoint(142, 667));
  EXPECT_EQ(dialog.ListWidget(ctl::kGuide)->count(), 128);
  EXPECT_EQ(dialog.ListWidget(ctl::kInterlude)->count(), 129);
  EXPECT_EQ(ButtonGroup::Label(4, 0), QStringLiteral("    戻　 る"));
  EXPECT_EQ(ButtonGroup::Label(4, 1), QStringLiteral("    試   聴"));
  // The sandboxed profile.
  EXPECT_TRUE(dialog.Profile()->isOffTheRecord());

  // The store page shows: its title, its text in the page and its colour on screen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->title() == QStringLiteral("ふるさと - 購入"); }, 60000))
      << page->title().toStdString();
  EXPECT_EQ(RunScript(page, QStringLiteral("document.getElementById('title').textContent")).toString(),
            QStringLiteral("ふるさと"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ImageHasColour(browser->grab().toImage(), QColor(200, 30, 160)); },
                              20000));
  const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
  fs::create_directories(artifacts);
  EXPECT_TRUE(dialog.grab().save(QString::fromStdString((artifacts / "store_preview.png").string())));
  // Timer 1 makes the Listen button blink.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.Controller().ListenHighlighted(); }, 3000));
  EXPECT_TRUE(ImageHasColour(dialog.ButtonControl(1)->Image(), ButtonGroup::AlertColour()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.Controller().ListenHighlighted(); }, 3000));

  // Listen plays through the capture port.
  Click(dialog.ButtonControl(1));
  EXPECT_TRUE(dialog.Controller().Playing());
  EXPECT_EQ(ButtonGroup::Label(4, 1), QStringLiteral("    停   止"));
  EXPECT_TRUE(QTest::qWaitFor(NoteOnSent, 20000));
  EXPECT_FALSE(fs::exists(fs::path(context.userFolder) / "trial.tmp"));

  // Back while playing is refused.
  Click(dialog.ButtonControl(0));
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{"再生を停止してください。"});

  // Following a link in the page stops the preview.
  RunScript(page, QStringLiteral("document.getElementById('other').click(); true"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->title() == QStringLiteral("other"); }, 20000));
  EXPECT_FALSE(dialog.Controller().Playing());
  EXPECT_EQ(ButtonGroup::Label(4, 1), QStringLiteral("    試   聴"));

  // Listen on another page brings the store page back and plays.
  CaptureLog().Clear();
  Click(dialog.ButtonControl(1));
  EXPECT_TRUE(dialog.Controller().Playing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->title() == QStringLiteral("ふるさと - 購入"); }, 20000));
  EXPECT_TRUE(dialog.Controller().Playing());
  EXPECT_TRUE(QTest::qWaitFor(NoteOnSent, 20000));
  Click(dialog.ButtonControl(1));
  EXPECT_FALSE(dialog.Controller().Playing());

  // A download is refused and nothing lands on disk; a new window opens in the store view.
  const fs::path downloads = dialog.Profile()->downloadPath().toStdString();
  const bool downloadsExisted = fs::exists(downloads / "song.mwd");
  RunScript(page, QStringLiteral("document.getElementById('download').click(); true"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.RefusedDownloads() == 1; }, 20000));
  QTest::qWait(300);
  EXPECT_EQ(fs::exists(downloads / "song.mwd"), downloadsExisted);
  RunScript(page, QStringLiteral("document.getElementById('popup').click(); true"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page->title() == QStringLiteral("popup"); }, 20000));
  EXPECT_EQ(browser->page(), page);

  // Back closes once nothing plays.
  Click(dialog.ButtonControl(0));
  EXPECT_TRUE(dialog.isHidden());
}

// A store address from the catalogue that is not a web page (a local file, a script) is
// never loaded; the caption still names it.
TEST(TrialDialogGui, OnlyAWebAddressOpensAsTheStorePage) {
  ScopedRecordingSink sink;
  test::TempFolder user;
  CSongData song;
  song.MakeEmpty(4, 4, 0, 4);
  StorePreviewContext context;
  context.userFolder = user.File("VMP");
  for (const std::string address : {"file:///etc/hostname", "javascript:alert(1)"}) {
    CTrialDlg dialog(song, address, context, nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::qWait(500);
    EXPECT_TRUE(dialog.Browser()->url().isEmpty() ||
                dialog.Browser()->url() == QUrl(QStringLiteral("about:blank")))
        << dialog.Browser()->url().toString().toStdString();
    EXPECT_EQ(dialog.windowTitle(), QString::fromStdString(address));
  }
}

// Opened from the main window through the catalogue's hook: Listen stops the window's
// playback through the window's own Stop, so that the window is idle again, and the preview
// plays on the same playback engine.
TEST(TrialDialogGui, TheHookStopsTheWindowsPlaybackBeforeThePreviewPlays) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  test::TempFolder program, user;
  for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
    if (entry.path().filename().string().find(".DB") != std::string::npos) {
      fs::copy_file(entry.path(), fs::path(program.Path()) / entry.path().filename());
    }
  }
  MidiOutSettings settings = GetMidiOutSettings();
  settings.port = "capture";
  SetMidiOutSettings(settings);
  ScopedRecordingSink sink;
  StoreServer server;

  MainWindowOptions options;
  options.programFolder = program.Path();
  options.userFolder = user.File("VMP");
  options.stopSettleMs = 0;
  options.seed = 3;
  CMainDialog window(std::move(options));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Controller().LoadSongFile(test::SourcePath("data/Library/furusato.mwd"));
  Click(window.ButtonControl(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.Controller().KaraokePlayer() != nullptr; }, 60000));
  ASSERT_TRUE(window.Controller().Playing());

  bool windowStopped = false, previewPlayed = false, closed = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<CTrialDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    Click(dialog->ButtonControl(1));
    windowStopped = !window.Controller().Playing() &&
                    ButtonGroup::Label(1, 2) == QStringLiteral("  　再　生");
    previewPlayed = dialog->Controller().Playing();
    Click(dialog->ButtonControl(1));
    Click(dialog->ButtonControl(0));
    closed = dialog->isHidden();
  });
  const StorePreviewHook hook = MakeStorePreviewHook(window.Controller());
  hook(&window, *window.Controller().CurrentSong(), server.Url("/store/furusato.html"));
  EXPECT_TRUE(windowStopped);
  EXPECT_TRUE(previewPlayed);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(fs::exists(fs::path(user.File("VMP")) / "trial.tmp"));
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vmp
