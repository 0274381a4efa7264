// The whole library path of the real window, as a user walks it, against the real
// velmorant-server serving a catalogue made from the bundled songs: library chooser ->
// personal -> load; library chooser -> WEBサイト -> list -> search -> open a song -> its store
// page shows the song's title -> Listen plays through the capture port -> following the
// page's link stops it -> Back -> back. The store preview opens through the same hook as in
// velmorant-gui.
//
// Chromium's sandbox cannot run as root, as the test runner does in CI: the test's
// environment (tests/ui/CMakeLists.txt) sets QTWEBENGINE_DISABLE_SANDBOX=1, and the test
// also starts the web engine as velmorant-gui does (which turns it off for root itself).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "platform/message_sink.h"
#include "playback/capture_port.h"
#include "playback/midi_port.h"
#include "song/song_data.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"
#include "tests/transfer/server_process.h"
#include "tests/ui/gui_helpers.h"
#include "tests/ui/web_gui_helpers.h"
#include "ui/button_group.h"
#include "ui/library_dialogs.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"
#include "ui/trial_dialog.h"
#include "ui/web_dialogs.h"

// Failures show texts as text.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace vmp {
namespace {

namespace fs = std::filesystem;
using test::Click;
using test::DialogDriver;

// The dialogs act on a press; the picture buttons of the chooser and the catalogue window
// run what they open while pressed, so a press is not followed by a release here.
void Press(COffScreenControl* control) {
  QTest::mousePress(control, Qt::LeftButton, {}, QPoint(20, 10));
}

QStringList Titles(QListWidget* list) {
  QStringList titles;
  for (int i = 0; i < list->count(); ++i) titles << list->item(i)->text();
  return titles;
}

using test::NoteOnSent;
using test::RunScript;

std::string LoadedPath(CMainDialog& window) {
  const CSongData* song = window.Controller().CurrentSong();
  return song ? std::string(song->sourcePath.data()) : std::string();
}

TEST(CatalogueChainGui, PersonalLoadThenWebSiteSearchStorePageListenLinkStopsAndBack) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  test::TempFolder program, user, storage, made;
  // The catalogue made from the bundled songs, served on a free port of 127.0.0.1.
  const std::string catalogue = made.File("catalogue");
  std::string log;
  ASSERT_EQ(test::RunCommand(test::BinaryPath("server/velmorant-server") + " --make-catalogue " +
                                 test::SourcePath("data/Library") + " " + catalogue + " 2>&1",
                             &log),
            0)
      << log;
  test::ServerProcess server(storage.Path(), {"--catalogue", catalogue, "--quiet"});
  ASSERT_TRUE(server.Running());

  // The program folder: knowledge bases and the bundled songs as its library.
  for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
    if (entry.path().filename().string().find(".DB") != std::string::npos) {
      fs::copy_file(entry.path(), fs::path(program.Path()) / entry.path().filename());
    }
  }
  fs::create_directories(program.File("Library"));
  for (const auto& entry : fs::directory_iterator(test::SourcePath("data/Library"))) {
    if (entry.path().extension() == ".mwd") {
      fs::copy_file(entry.path(), fs::path(program.File("Library")) / entry.path().filename());
    }
  }
  const std::string userFolder = user.File("VMP");
  fs::create_directories(userFolder);
  const std::string conf = "server = " + server.Url() + "\n";
  test::WriteBytes(userFolder + "/catalogue.conf", {conf.begin(), conf.end()});
  MidiOutSettings settings = GetMidiOutSettings();
  settings.port = "capture";
  SetMidiOutSettings(settings);
  CaptureLog().Clear();
  ScopedRecordingSink sink;

  MainWindowOptions options;
  options.programFolder = program.Path();
  options.userFolder = userFolder;
  options.stopSettleMs = 0;
  options.seed = 5;
  CMainDialog window(std::move(options));
  window.SetStorePreviewHook(MakeStorePreviewHook(window.Controller()));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Library -> パーソナル -> the first song -> 読込.
  {
    QStringList titles;
    DialogDriver driver([&](QWidget* modal) {
      if (auto* chooser = dynamic_cast<CLibrarySelectDlg*>(modal)) {
        Press(chooser->ButtonControl(1));
      } else if (auto* library = dynamic_cast<CLibraryDlg*>(modal)) {
        titles = Titles(library->List());
        library->List()->setCurrentRow(0);
        Click(library->ButtonControl(0));
      }
    });
    Press(window.ButtonControl(5));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !LoadedPath(window).empty() && !QApplication::activeModalWidget(); }, 30000));
    EXPECT_EQ(titles, (QStringList{QStringLiteral("ふるさと"), QStringLiteral("春が来た"),
                                   QStringLiteral("荒城の月"), QStringLiteral("さくらさくら")}));
    EXPECT_EQ(LoadedPath(window), program.File("Library/furusato.mwd"));
  }

  // Library -> WEBサイト -> list -> search "月" -> open -> the store page -> Listen -> link
  // -> Back -> back -> back.
  struct Seen {
    QStringList list, searched;
    QString caption, pageTitle, heading, linkedTitle;
    bool played = false, playingBeforeLink = false, playingAfterLink = true, trialClosed = false;
    QString listenLabelAfterLink;
    int chooserVisits = 0;
    bool webDone = false;
  } seen;
  DialogDriver driver([&](QWidget* modal) {
    if (auto* chooser = dynamic_cast<CLibrarySelectDlg*>(modal)) {
      Press(chooser->ButtonControl(2));
      ++seen.chooserVisits;
      Press(chooser->ButtonControl(0));
    } else if (auto* search = dynamic_cast<CWebSearchDlg*>(modal)) {
      search->Edit()->setText(QStringLiteral("月"));
      Press(search->ButtonControl());
    } else if (auto* web = dynamic_cast<CWebDlg*>(modal)) {
      if (!QTest::qWaitFor([&] { return web->Loaded(); }, 30000)) return;
      seen.list = Titles(web->List());
      Press(web->ButtonControl(2));
      seen.searched = Titles(web->List());
      web->List()->setCurrentRow(0);
      // Opening downloads the song and runs the store preview over this window.
      Press(web->ButtonControl(1));
      static_cast<void>(
          QTest::qWaitFor([&] { return !web->Downloading() && seen.trialClosed; }, 120000));
      Press(web->ButtonControl(0));
      seen.webDone = true;
    } else if (auto* trial = dynamic_cast<CTrialDlg*>(modal)) {
      QWebEnginePage* page = trial->Browser()->page();
      seen.caption = trial->windowTitle();
      static_cast<void>(
          QTest::qWaitFor([&] { return page->title() == QStringLiteral("荒城の月"); }, 60000));
      seen.pageTitle = page->title();
      seen.heading =
          RunScript(page, QStringLiteral("document.querySelector('h1').textContent")).toString();
      CaptureLog().Clear();
      Click(trial->ButtonControl(1));
      seen.played = QTest::qWaitFor(NoteOnSent, 30000);
      seen.playingBeforeLink = trial->Controller().Playing();
      // Following the page's link to the catalogue's index stops the preview.
      RunScript(page,
                QStringLiteral("document.querySelector('a[href=\"index.html\"]').click(); true"));
      static_cast<void>(
          QTest::qWaitFor([&] { return page->title() == QStringLiteral("ソングストア"); }, 30000));
      seen.linkedTitle = page->title();
      seen.playingAfterLink = trial->Controller().Playing();
      seen.listenLabelAfterLink = ButtonGroup::Label(4, 1);
      // Stopped by hand should the link have failed to, so that Back closes and the test ends.
      if (trial->Controller().Playing()) Click(trial->ButtonControl(1));
      QPointer<CTrialDlg> alive(trial);
      Click(trial->ButtonControl(0));
      seen.trialClosed = !alive || alive->isHidden();
    }
  });
  QTimer::singleShot(0, [&] { Press(window.ButtonControl(5)); });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return seen.webDone && seen.chooserVisits == 1 && !QApplication::activeModalWidget(); },
      240000));

  EXPECT_EQ(seen.list, (QStringList{QStringLiteral("ふるさと"), QStringLiteral("春が来た"),
                                    QStringLiteral("荒城の月"), QStringLiteral("さくらさくら")}));
  EXPECT_EQ(seen.searched, QStringList{QStringLiteral("荒城の月")});
  EXPECT_EQ(seen.caption, QString::fromStdString(server.Url() + "/store/3.html"));
  EXPECT_EQ(seen.pageTitle, QStringLiteral("荒城の月"));
  EXPECT_EQ(seen.heading, QStringLiteral("荒城の月"));
  EXPECT_TRUE(seen.played);
  EXPECT_TRUE(seen.playingBeforeLink);
  EXPECT_EQ(seen.linkedTitle, QStringLiteral("ソングストア"));
  EXPECT_FALSE(seen.playingAfterLink);
  EXPECT_EQ(seen.listenLabelAfterLink, QStringLiteral("    試   聴"));
  EXPECT_TRUE(seen.trialClosed);
  EXPECT_EQ(sink->Texts(), std::vector<std::string>{});
  // The catalogue song was previewed, not loaded: the window keeps the personal one.
  EXPECT_EQ(LoadedPath(window), program.File("Library/furusato.mwd"));
  EXPECT_FALSE(fs::exists(fs::path(userFolder) / "trial.tmp"));
}

}  // namespace
}  // namespace vmp

// A main of its own, not the window tests' shared one: the web view is allowed for root
// before the application starts, as in velmorant-gui.
int main(int argc, char** argv) {
  vmp::AllowWebViewForRoot(stderr);
  // The web engine shares the OpenGL contexts of the application, as velmorant-gui does.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
