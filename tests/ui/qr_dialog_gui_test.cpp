// The phone transfer in the real window: Export -> 携帯転送 uploads the arranged song to a
// running velmorant-server and shows the QR code; a "phone" (ZBar on a screenshot of the
// dialog, then an HTTP GET of the address it reads) gets the arranged file; closing
// deletes it on the server and the window deletes the local file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "platform/folders.h"
#include "platform/message_sink.h"
#include "playback/midi_port.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"
#include "tests/transfer/qr_decode.h"
#include "tests/transfer/server_process.h"
#include "tests/transfer/test_http_server.h"
#include "transfer/phone_transfer.h"
#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/main_dialog.h"
#include "ui/offscreen_control.h"
#include "ui/qr_dialog.h"
#include "ui/qt_sink.h"
#include "app/main_window.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

// Converts any image to 8-bit greyscale and copies it row by row into a tightly packed buffer of
// width × height bytes. Copying only `width` bytes from each scan line drops QImage's padding of
// each line to a 4-byte boundary; a 121-pixel-wide image has 124-byte lines, of which 121 are
// kept.
test::GreyImage Grey(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  test::GreyImage out;
  out.width = grey.width();
  out.height = grey.height();
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* line = grey.constScanLine(y);
    out.pixels.insert(out.pixels.end(), line, line + grey.width());
  }
  return out;
}

// Sends only a left-button press at (20, 10) inside the control, with no release. The
// dialog-driving timers use this alone to act on a dialog's control, while the window's Export
// button gets both a press and a release.
void Press(COffScreenControl* control) {
  QTest::mousePress(control, Qt::LeftButton, {}, QPoint(20, 10));
}

// A program folder with the knowledge bases, a user folder whose transfer server is
// `serverUrl`, and MIDI output into the capture port: the window's options for them.
MainWindowOptions WindowOptions(const test::TempFolder& program, const test::TempFolder& user,
                                const std::string& serverUrl) {
  // Copies every file of the source data folder whose name contains ".DB" into the program folder.
  // copy_file throws if the target already exists, so each call needs a program folder that does
  // not hold these files yet.
  for (const auto& entry : fs::directory_iterator(test::SourcePath("data"))) {
    if (entry.path().filename().string().find(".DB") != std::string::npos) {
      fs::copy_file(entry.path(), fs::path(program.Path()) / entry.path().filename());
    }
  }
  const std::string userFolder = user.File("VMP");
  fs::create_directories(userFolder);
  // The transfer settings are the single line "server = <url>", written into the VMP user folder
  // created just above.
  const std::string conf = "server = " + serverUrl + "\n";
  test::WriteBytes(JoinPath(userFolder, kTransferSettingsFile), std::vector<uint8_t>(conf.begin(), conf.end()));
  // Only the port of the process-wide MIDI output settings is changed, to "capture"; the other
  // fields keep their current values, and nothing here restores the old port.
  MidiOutSettings settings = GetMidiOutSettings();
  settings.port = "capture";
  SetMidiOutSettings(settings);
  MainWindowOptions options;
  options.programFolder = program.Path();
  options.userFolder = userFolder;
  options.stopSettleMs = 0;
  options.seed = 5;
  return options;
}

TEST(QrDialogGui, ExportToPhoneUploadsShowsTheCodeAndDeletesOnClose) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  test::TempFolder program, user, storage;
  test::ServerProcess server(storage.Path(), {"--quiet"});
  ASSERT_TRUE(server.Running());
  QtMessageSink sink;
  SetSink(&sink);
  CMainDialog window(WindowOptions(program, user, server.Url()));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.Controller().LoadSongFile(test::SourcePath("data/Library/furusato.mwd"));
  ASSERT_NE(window.Controller().CurrentSong(), nullptr);

  const std::string phoneFile = JoinPath(program.Path(), kPhoneFileName);
  httplib::Client phone("127.0.0.1", server.Port());
  QStringList messages;
  std::string address, fetched, arranged;
  int fetchedStatus = 0, storedWhileOpen = 0;
  bool closed = false;
  QTimer answer;
  // Fires every 100 ms and acts on whatever modal widget is up. For the export dialog it presses
  // button 2; for the QR dialog it plays the phone, once; for a message box it records the text
  // and accepts it, so any message at all fails the test later.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* exportDialog = dynamic_cast<CExportDlg*>(modal)) {
      Press(exportDialog->ButtonControl(2));
    } else if (auto* qr = dynamic_cast<CQrDlg*>(modal); qr && !closed) {
      // Stopping the timer first keeps later ticks from re-entering this slot while the
      // screenshot, decoding and HTTP fetch run. It is restarted after the close press so boxes
      // that come up later are still answered.
      answer.stop();
      // The phone: read the code off the screen, fetch the address.
      const QImage shot = qr->grab().toImage();
      const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
      fs::create_directories(artifacts);
      shot.save(QString::fromStdString((artifacts / "qr_dialog.png").string()));
      // A failed decode gives an empty address, which fails the prefix check below, so no fetch is
      // made; the ASSERT after the wait then prints what was read.
      address = test::DecodeQr(Grey(shot)).value_or("");
      if (address.rfind(server.Url(), 0) == 0) {
        auto res = phone.Get(address.substr(server.Url().size()));
        if (res) fetchedStatus = res->status, fetched = res->body;
      }
      // The local phone file is read while the dialog is still open, because the window deletes it
      // after closing. Its bytes are what the fetched body must equal.
      const auto bytes = test::ReadBytes(phoneFile);
      arranged.assign(bytes.begin(), bytes.end());
      storedWhileOpen = static_cast<int>(test::UploadFiles(server.StorageFolder()).size());
      // Set before the close press, so a tick that still finds the QR dialog active does not
      // photograph or fetch again.
      closed = true;
      Press(qr->ButtonControl());
      answer.start(100);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      messages << box->text();
      box->accept();
    }
  });
  answer.start(100);
  QTest::mousePress(window.ButtonControl(4), Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseRelease(window.ButtonControl(4), Qt::LeftButton, {}, QPoint(20, 10));
  // Done only when the QR dialog has been handled and the Play button is enabled again. This waits
  // for up to 120 s.
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed && window.ButtonControl(2)->isEnabled(); }, 120000));
  answer.stop();

  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  ASSERT_EQ(address.rfind(server.Url() + "/d/", 0), 0u) << "read from the screen: " << address;
  EXPECT_EQ(fetchedStatus, 200);
  EXPECT_GT(arranged.size(), 100u);
  EXPECT_EQ(fetched, arranged);
  EXPECT_EQ(storedWhileOpen, 1);
  // Closed: deleted on the server and here.
  EXPECT_EQ(phone.Get(address.substr(server.Url().size()))->status, 404);
  EXPECT_TRUE(test::UploadFiles(server.StorageFolder()).empty());
  EXPECT_FALSE(fs::exists(phoneFile));
  SetSink(nullptr);
}

// The window with a song loaded and the transfer server at `serverUrl`; the message boxes
// that come up are answered (their text kept, a screenshot of the first saved as `shot`),
// and any phone transfer dialog that opens is noted and closed.
struct ExportRun {
  // The constructor sets the sink before building the window. It loads furusato, sets both bar
  // spin boxes (end first, then start) and starts the dialog-answering timer, then presses and
  // releases Export. The test then only waits and checks the counters.
  ExportRun(const std::string& serverUrl, int startBar, int endBar, const char* shot) {
    SetSink(&sink);
    window = std::make_unique<CMainDialog>(WindowOptions(program, user, serverUrl));
    window->show();
    exposed = QTest::qWaitForWindowExposed(window.get());
    window->Controller().LoadSongFile(test::SourcePath("data/Library/furusato.mwd"));
    window->SpinWidget(ctl::kEndBar)->setValue(endBar);
    window->SpinWidget(ctl::kStartBar)->setValue(startBar);
    // Captures `this`: the timer, counters and message list are members, so the destructor must
    // stop the timer before they and the window go.
    QObject::connect(&answer, &QTimer::timeout, [this, shot] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* exportDialog = dynamic_cast<CExportDlg*>(modal)) {
        ++exportDialogs;
        Press(exportDialog->ButtonControl(2));
      } else if (auto* qr = dynamic_cast<CQrDlg*>(modal)) {
        ++qrDialogs;
        // Rejecting the QR dialog counts it without playing the phone; both tests that use this
        // struct expect the count to stay 0.
        qr->reject();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // Only the first box is photographed, under the file name passed in `shot`.
        if (messages.isEmpty()) {
          const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
          fs::create_directories(artifacts);
          box->grab().save(QString::fromStdString((artifacts / shot).string()));
        }
        messages << box->text();
        box->accept();
      }
    });
    answer.start(100);
    QTest::mousePress(window->ButtonControl(4), Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseRelease(window->ButtonControl(4), Qt::LeftButton, {}, QPoint(20, 10));
  }
  // Stops the timer before destroying the window, so no tick looks at a half-destroyed window. The
  // sink is cleared only after the window is gone.
  ~ExportRun() {
    answer.stop();
    window.reset();
    SetSink(nullptr);
  }
  test::TempFolder program, user;
  QtMessageSink sink;
  std::unique_ptr<CMainDialog> window;
  QTimer answer;
  QStringList messages;
  int exportDialogs = 0, qrDialogs = 0;
  bool exposed = false;
};

TEST(QrDialogGui, AFailedUploadShowsItsMessageAndNoEmptyDialog) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  // Nothing is expected to listen on port 1 of the local host, so the upload fails.
  ExportRun run("http://127.0.0.1:1", 1, 4, "qr_upload_failed.png");
  ASSERT_TRUE(run.exposed);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !run.messages.isEmpty() && run.window->ButtonControl(2)->isEnabled(); },
                              120000));
  // The extra 300 ms gives a late dialog or box time to appear before the counts are checked.
  QTest::qWait(300);
  EXPECT_EQ(run.exportDialogs, 1);
  EXPECT_EQ(run.messages, QStringList{QString::fromUtf8(kTransferErrorMessage)});
  EXPECT_EQ(run.qrDialogs, 0);
  EXPECT_FALSE(fs::exists(JoinPath(run.program.Path(), kPhoneFileName)));
  // The screen afterwards: the window alone.
  QApplication::primaryScreen()->grabWindow(0).save(
      QString::fromStdString((fs::path(test::BinaryPath("artifacts")) / "qr_upload_failed_screen.png").string()));
}

TEST(QrDialogGui, ExportWithTheStartBarAfterTheEndBarSaysSoBeforeAnyDialog) {
  // A start bar of 4 and an end bar of 2 must stop Export with the bar-range message before the
  // export dialog opens. The Play button stays enabled.
  ExportRun run("http://127.0.0.1:1", 4, 2, "export_bar_range.png");
  ASSERT_TRUE(run.exposed);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !run.messages.isEmpty(); }, 10000));
  QTest::qWait(300);
  EXPECT_EQ(run.messages, QStringList{QString::fromUtf8(kBarRangeMessage)});
  EXPECT_EQ(run.exportDialogs, 0);
  EXPECT_EQ(run.qrDialogs, 0);
  EXPECT_TRUE(run.window->ButtonControl(2)->isEnabled());
}

// A server that answers every POST with a fixed reply and records the bodies.
struct FakeServer {
  // Handler runs on the server's thread, so each body is appended under the mutex and Bodies()
  // returns a copy taken under the same lock.
  explicit FakeServer(std::string reply) {
    server.http.Post(kTransferPath, [this, reply](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      bodies.push_back(req.body);
      res.set_content(reply, "text/plain");
    });
    server.Start();
  }
  std::string Url() const { return server.Url(); }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mutex);
    return bodies;
  }
  std::mutex mutex;
  std::vector<std::string> bodies;
  // Members are destroyed in reverse order, so the server stops first, while the mutex and the
  // body list its handler touches still exist.
  test::TestHttpServer server;  // last: stops before what its handler uses goes
};

// Any pixel other than opaque white (0xFFFFFFFF in ARGB) counts, including a difference in alpha
// alone.
bool AllWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != 0xFFFFFFFFu) return false;
  return true;
}

TEST(QrDialogGui, DesignedLookAndTheReplyRules) {
  test::TempFolder files;
  const std::string path = files.Write("VMPlayer.mid", {'M', 'T', 'h', 'd', 0, 0, 0, 6});
  ScopedRecordingSink sink;
  {
    // "12,abc": the picture shows abc with its 10-pixel margin; closing sends del=abc.
    FakeServer fake("12,abc");
    CQrDlg dialog(path, fake.Url(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ダウンロード"));
    EXPECT_EQ(dialog.PictureControl()->geometry(), QRect(10, 10, 120, 120));
    EXPECT_EQ(dialog.ButtonControl()->geometry(), QRect(20, 140, 100, 30));
    EXPECT_EQ(ButtonGroup::EnabledColour(2), QColor(0, 255, 0));
    EXPECT_EQ(ButtonGroup::Label(2, 0), QStringLiteral("    閉じる"));
    EXPECT_EQ(dialog.ServerKey(), "abc");
    const QImage& picture = dialog.PictureControl()->Image();
    EXPECT_EQ(test::DecodeQr(Grey(picture)), "abc");
    // Dark pixels only inside the margin; the 21 modules fill 100 pixels (4.76 each).
    int left = 999, right = -1;
    // This scan finds the leftmost and rightmost non-white columns. A left of 10 and a right of
    // 109 mean a 100-pixel dark span with 10 white pixels on each side of the 120-pixel picture.
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (picture.pixel(x, y) != 0xFFFFFFFFu) left = std::min(left, x), right = std::max(right, x);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 109);
    dialog.show();
    // Pressing close must hide the dialog. The server then holds two bodies: the upload, then the
    // delete carrying the key.
    Press(dialog.ButtonControl());
    EXPECT_FALSE(dialog.isVisible());
    const auto bodies = fake.Bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].rfind("name=Tonbell.mid&data=TVRoZAAAAAY%3D", 0), 0u);
    EXPECT_EQ(bodies[1], "del=abc");
  }
  {
    // No comma: no key, a white picture, and no delete request.
    FakeServer fake("12abc");
    {
      // Inner scope destroys the dialog before the count is read. Neither reject nor destruction
      // may send a delete without a key, so only the upload remains.
      CQrDlg dialog(path, fake.Url(), nullptr);
      EXPECT_TRUE(dialog.ServerKey().empty());
      EXPECT_TRUE(AllWhite(dialog.PictureControl()->Image()));
      dialog.reject();
    }
    EXPECT_EQ(fake.Bodies().size(), 1u);
  }
  // The two replies above are expected to report nothing through the recording sink.
  EXPECT_TRUE(sink->Texts().empty());
  {
    // An unreachable server and a file that is not .mid: the designed messages, no symbol.
    CQrDlg dialog(path, "http://127.0.0.1:1", nullptr);
    EXPECT_TRUE(AllWhite(dialog.PictureControl()->Image()));
    // The unreachable server and the .txt file each report once, in that order.
    CQrDlg other(files.Write("song.txt", {1}), "http://127.0.0.1:1", nullptr);
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{kTransferErrorMessage, kTransferFileTypeMessage}));
  }
}

TEST(QrDialogGui, APictureTooSmallForItsMarginBeeps) {
  std::vector<std::pair<int, int>> beeps;
  // Beep() returns a replaceable function by reference. The original is saved and put back at the
  // end, so later tests beep normally; EXPECT failures do not skip the restore.
  auto saved = QrPicture::Beep();
  QrPicture::Beep() = [&](int hz, int ms) { beeps.emplace_back(hz, ms); };
  QWidget parent;
  auto* control = new COffScreenControl(&parent);
  // A 15-pixel width cannot hold a 10-pixel margin on both sides (15 − 20 = −5). SetText must then
  // give one beep of 1000 Hz for 200 ms and leave the picture white.
  control->setGeometry(0, 0, 15, 40);
  QrPicture picture(control, 10);
  picture.SetText("abc");
  EXPECT_EQ(beeps, (std::vector<std::pair<int, int>>{{1000, 200}}));
  EXPECT_TRUE(AllWhite(control->Image()));
  QrPicture::Beep() = saved;
}

}  // namespace
}  // namespace vmp
