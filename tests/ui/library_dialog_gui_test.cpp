// The library from the real window: the chooser and the personal library with their
// designed look, a bundled song from the program folder's library and one from the user
// folder's, loaded by double click and by the load button; back, cancel and load with
// nothing selected load nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "platform/message_sink.h"
#include "song/song_data.h"
#include "tests/support/test_support.h"
#include "ui/button_group.h"
#include "ui/library_dialogs.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"
#include "ui/qt_sink.h"
#include "tests/ui/gui_helpers.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

using test::Click;
using test::DialogDriver;
using test::ImageHasColour;

// Fixture for the library tests. Each test gets a shown main window on scratch folders: a program
// folder with the knowledge bases and two bundled songs in its Library, and a user folder whose
// VMP/Library holds one more song. The window's messages go to a QtMessageSink.
class LibraryGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies every file in data whose name contains ".DB" anywhere, not only as its extension.
    for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
      if (entry.path().filename().string().find(".DB") != std::string::npos) {
        fs::copy_file(entry.path(), fs::path(program_.Path()) / entry.path().filename());
      }
    }
    // copy_file does not create folders, so Library has to exist before the songs are copied into
    // it.
    fs::create_directories(program_.File("Library"));
    for (const char* song : {"sakura.mwd", "furusato.mwd"}) {
      fs::copy_file(test::SourcePath(std::string("data/Library/") + song),
                    program_.File(std::string("Library/") + song));
    }
    // The user's song is saved as mine.mwd, so its path tells which library a load came from. Its
    // title is still the one stored in the file (荒城の月).
    fs::create_directories(user_.File("VMP/Library"));
    fs::copy_file(test::SourcePath("data/Library/kojo_no_tsuki.mwd"),
                  user_.File("VMP/Library/mine.mwd"));
    // The sink is set before the window is built, so messages raised during construction are
    // received too.
    SetSink(&sink_);
    MainWindowOptions options;
    options.programFolder = program_.Path();
    options.userFolder = user_.File("VMP");
    options.stopSettleMs = 0;
    window_ = std::make_unique<CMainDialog>(std::move(options));
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // The window goes before the sink is unset, so anything it reports while closing still has
  // somewhere to go.
  void TearDown() override {
    window_.reset();
    SetSink(nullptr);
  }
  // Button 5 of the main window opens the library chooser. The dialogs it opens run modally inside
  // this call, so tests drive them from timers.
  void PressLibrary() { Click(window_->ButtonControl(5)); }
  // Empty while no song is loaded, and the tests wait on that. The path is read up to the first
  // nul of sourcePath.
  std::string SongPath() const {
    const CSongData* song = window_->Controller().CurrentSong();
    return song ? std::string(song->sourcePath.data()) : std::string();
  }

  test::TempFolder program_, user_;
  QtMessageSink sink_;
  std::unique_ptr<CMainDialog> window_;
};

void SelectRow(QListWidget* list, int row) {
  // Clicks the centre of the row on the viewport, which is the widget an item view takes its mouse
  // events on.
  const QRect rect = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

TEST_F(LibraryGui, ChooserAndPersonalLibraryLookAndLoadSongs) {
  // Chooser -> personal -> double click on the program folder's "ふるさと".
  QStringList titles;
  DialogDriver driver([&](QWidget* modal) {
    if (auto* chooser = dynamic_cast<CLibrarySelectDlg*>(modal)) {
      EXPECT_EQ(chooser->windowTitle(), QStringLiteral("ライブラリ選択"));
      // The exact geometries and pixel colours pin the designed look, so any change to the layout
      // or drawing fails here.
      EXPECT_EQ(chooser->ButtonControl(0)->geometry(), QRect(60, 60, 100, 30));
      EXPECT_EQ(chooser->ButtonControl(1)->geometry(), QRect(10, 10, 100, 30));
      EXPECT_EQ(chooser->ButtonControl(2)->geometry(), QRect(110, 10, 100, 30));
      EXPECT_EQ(ButtonGroup::Label(2, 0), QStringLiteral("　 戻   る"));
      EXPECT_EQ(ButtonGroup::Label(2, 1), QStringLiteral("  パーソナル"));
      EXPECT_EQ(ButtonGroup::Label(2, 2), QStringLiteral("  WEBサイト"));
      EXPECT_TRUE(ImageHasColour(chooser->ButtonControl(1)->Image(), QColor(127, 255, 0)));
      EXPECT_EQ(chooser->grab().toImage().pixelColor(3, 95), QColor(32, 64, 32));
      // A press alone, with no release, is enough to move on to the personal library.
      QTest::mousePress(chooser->ButtonControl(1), Qt::LeftButton, {}, QPoint(20, 10));
    } else if (auto* library = dynamic_cast<CLibraryDlg*>(modal)) {
      EXPECT_EQ(library->windowTitle(), QStringLiteral("ライブラリ"));
      EXPECT_EQ(library->List()->geometry(), QRect(7, 15, 247, 345));
      EXPECT_EQ(library->ButtonControl(0)->geometry(), QRect(10, 390, 100, 30));
      EXPECT_EQ(library->ButtonControl(1)->geometry(), QRect(200, 390, 100, 30));
      EXPECT_EQ(ButtonGroup::Label(3, 0), QStringLiteral("　 読　込"));
      EXPECT_EQ(ButtonGroup::Label(3, 1), QStringLiteral("　 取　消"));
      EXPECT_TRUE(library->List()->selectedItems().isEmpty());
      // Titles are kept in list order: the program folder's two songs, then the user's. That is
      // why row 0 is ふるさと and row 2 is mine.mwd.
      for (int i = 0; i < library->List()->count(); ++i) titles << library->List()->item(i)->text();
      const QRect rect = library->List()->visualItemRect(library->List()->item(0));
      // An item view takes a double click only on the item the press before it chose.
      QTest::mouseClick(library->List()->viewport(), Qt::LeftButton, {}, rect.center());
      QTest::mouseDClick(library->List()->viewport(), Qt::LeftButton, {}, rect.center());
    }
  });
  PressLibrary();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !SongPath().empty(); }, 20000));
  EXPECT_EQ(titles, (QStringList{QStringLiteral("ふるさと"), QStringLiteral("さくらさくら"),
                                 QStringLiteral("荒城の月")}));
  EXPECT_EQ(SongPath(), program_.File("Library/furusato.mwd"));
  EXPECT_TRUE(window_->Ticker()->text().contains(QStringLiteral("ふるさと")));
}

TEST_F(LibraryGui, LoadButtonTakesTheUserFolderSongAndBackCancelLoadNothing) {
  // Each round: what the chooser presses, then what the library does (-1: cancel, -2: load
  // with nothing selected, otherwise the row to select and load).
  struct Round {
    // Button 0 is back (戻る): no library dialog comes up in that round, so libraryAction is not
    // used.
    int chooserButton;
    int libraryAction;
    std::string loaded;
  } rounds[] = {
      {0, 0, ""},
      {1, -1, ""},
      {1, -2, ""},
      {1, 2, user_.File("VMP/Library/mine.mwd")},
  };
  for (const Round& round : rounds) {
    bool closed = false;
    // A fresh driver each round, destroyed at the end of the iteration, so no dialog is still
    // being acted on in the next round.
    DialogDriver driver([&](QWidget* modal) {
      if (auto* chooser = dynamic_cast<CLibrarySelectDlg*>(modal)) {
        QTest::mousePress(chooser->ButtonControl(round.chooserButton), Qt::LeftButton, {},
                          QPoint(20, 10));
      } else if (auto* library = dynamic_cast<CLibraryDlg*>(modal)) {
        if (round.libraryAction == -1) {
          QTest::mousePress(library->ButtonControl(1), Qt::LeftButton, {}, QPoint(20, 10));
          return;
        }
        if (round.libraryAction >= 0) SelectRow(library->List(), round.libraryAction);
        Click(library->ButtonControl(0));
      }
    });
    // Pressing from a zero timer lets qWaitFor spin the event loop. closed turns true only once
    // PressLibrary returns, after every dialog it opened has closed.
    QTimer::singleShot(0, [&] {
      PressLibrary();
      closed = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 20000)) << round.chooserButton;
    // Loads carry over between rounds. The first three rounds expect an empty path, so each must
    // have loaded nothing; the last round then loads mine.mwd.
    EXPECT_EQ(SongPath(), round.loaded) << round.libraryAction;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  // The ticker shows the title stored in the last song loaded, 荒城の月, not the file's name mine.
  EXPECT_TRUE(window_->Ticker()->text().contains(QStringLiteral("荒城の月")));
}

}  // namespace
}  // namespace vmp
