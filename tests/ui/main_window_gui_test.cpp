// The real window: a song dropped on it, Play with the lyric ticker advancing through the
// capture port, Stop, a MIDI export through the export and save dialogs, the designed
// layout and colours, and a screenshot kept in <build>/artifacts/main_window.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QTextBrowser>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <thread>

#include "platform/message_sink.h"
#include "playback/capture_port.h"
#include "playback/midi_out.h"
#include "playback/midi_port.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"
#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/main_dialog.h"
#include "ui/help_window.h"
#include "ui/notice_window.h"
#include "ui/offscreen_control.h"
#include "ui/qt_sink.h"
#include "app/voice_singing.h"
#include "midi/midi_file.h"
#include "platform/wave_device.h"
#include "tests/ui/gui_helpers.h"
#include "tests/voicehost/plugin_log.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;

using test::BoxAnswerer;
using test::Click;
using test::ImageHasColour;

TEST(MainWindowGui, DropPlayStopExportAndTheDesignedLook) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  const test::WindowFolders folders;
  test::PlayIntoCapturePort();

  QtMessageSink sink;
  SetSink(&sink);
  CMainDialog window(folders.Options());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Layout and colours as designed.
  EXPECT_EQ(window.size(), QSize(783, 144));
  EXPECT_EQ(window.windowTitle(), "VelmorantPlayer");
  EXPECT_EQ(window.ButtonControl(0)->geometry(), QRect(680, 100, 100, 30));
  EXPECT_EQ(window.ButtonControl(7)->geometry(), QRect(680, 60, 100, 30));
  EXPECT_EQ(window.ButtonControl(1)->geometry(), QRect(60, 100, 100, 30));
  EXPECT_EQ(window.IndicatorControl()->geometry(), QRect(5, 90, 50, 50));
  EXPECT_EQ(window.ListWidget(ctl::kGenre)->geometry().topLeft(), QPoint(10, 31));
  EXPECT_EQ(window.ListWidget(ctl::kGuide)->count(), 129);
  const QImage shot = window.grab().toImage();
  EXPECT_EQ(shot.pixelColor(3, 3), QColor(32, 64, 32));
  EXPECT_EQ(window.Ticker()->palette().color(QPalette::WindowText), QColor(127, 255, 127));
  EXPECT_EQ(window.Ticker()->geometry(), QRect(10, 61, 660, 22));
  EXPECT_TRUE(ImageHasColour(window.ButtonControl(1)->Image(), QColor(127, 255, 0)));

  // Drop the song.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(folders.song))});
  QDropEvent drop(QPointF(300, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Delivered to the window directly: the application only routes drops of a drag it runs.
  static_cast<QObject&>(window).event(&drop);
  ASSERT_NE(window.Controller().CurrentSong(), nullptr);
  const QString credits = window.Ticker()->text();
  EXPECT_TRUE(credits.contains(QStringLiteral("さくらさくら")));
  window.SpinWidget(ctl::kEndBar)->setValue(3);
  EXPECT_EQ(window.Controller().UpDown(ctl::kEndBar).position, 3);

  // Play: Stop label, button disabled during the run, then the ticker advances.
  Click(window.ButtonControl(2));
  EXPECT_EQ(ButtonGroup::Label(1, 2), QStringLiteral("  　停　止"));
  EXPECT_TRUE(ImageHasColour(window.ButtonControl(2)->Image(), QColor(100, 100, 50)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.ButtonControl(2)->isEnabled(); }, 60000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.Ticker()->text() != credits; }, 20000));
  EXPECT_FALSE(CaptureLog().WireMessages().empty());
  const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
  fs::create_directories(artifacts);
  EXPECT_TRUE(window.grab().save(QString::fromStdString((artifacts / "main_window.png").string())));

  Click(window.ButtonControl(2));
  EXPECT_FALSE(window.Controller().Playing());
  EXPECT_EQ(ButtonGroup::Label(1, 2), QStringLiteral("  　再　生"));
  EXPECT_EQ(window.Ticker()->text(), credits);

  // Export a MIDI file: the export dialog, the save dialog and the saved message answered
  // as they come up.
  const QString out = QString::fromStdString(folders.user.File("export.mid"));
  QStringList seen;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* exportDialog = dynamic_cast<CExportDlg*>(modal)) {
      QTest::mousePress(exportDialog->ButtonControl(1), Qt::LeftButton, {}, QPoint(20, 10));
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      files->selectFile(out);
      QMetaObject::invokeMethod(files, "accept");
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen << box->text();
      box->accept();
    }
  });
  answer.start(100);
  Click(window.ButtonControl(4));
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.contains(QStringLiteral("保存しました。")); }, 60000));
  answer.stop();
  EXPECT_TRUE(fs::exists(out.toStdString()));
  EXPECT_GT(fs::file_size(out.toStdString()), 100u);
  EXPECT_TRUE(window.ButtonControl(2)->isEnabled());

  // Minimised, the client area shows the program icon in its centre (drawn without the
  // child controls, as the window paints itself).
  const auto centre = [&] {
    QImage image(window.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    window.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    return image.copy(QRect(QPoint(window.width() / 2 - 16, window.height() / 2 - 16), QSize(32, 32)));
  };
  EXPECT_FALSE(ImageHasColour(centre(), QColor(127, 255, 0)));
  window.setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(ImageHasColour(centre(), QColor(127, 255, 0)));
  window.setWindowState(Qt::WindowNoState);

  Click(window.ButtonControl(0));
  EXPECT_TRUE(window.isHidden());
  SetSink(nullptr);
}

// As on a machine without a sound card: the built-in synthesizer finds no audio driver and
// plays into its WAV file, and says so from the playback thread while the window thread
// waits for that thread to start. The notice stands beside the window, nothing modal comes
// up, and 停止 stays uncovered and answers a click while the notice is shown.
TEST(MainWindowGui, PlayWithoutASoundCardFallsBackToTheWavFileAndTheTickerAdvances) {
  SetEngineReportPause(std::chrono::milliseconds(0));
  const test::WindowFolders folders;
  const MidiOutSettings saved = GetMidiOutSettings();
  MidiOutSettings settings;
  settings.port = "fluidsynth";
  settings.audioDriver = "no-such-driver";
  settings.wavPath = folders.user.File("playback.wav");
  SetMidiOutSettings(settings);
  ResetMidiOutMessages();

  QtMessageSink sink;
  SetSink(&sink);
  {
    CMainDialog window(folders.Options());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Controller().LoadSongFile(folders.song);
    const QString credits = window.Ticker()->text();
    window.SpinWidget(ctl::kEndBar)->setValue(4);

    Click(window.ButtonControl(2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.ButtonControl(2)->isEnabled(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.Ticker()->text() != credits; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([] { return CNoticeWindow::Open() != nullptr; }, 10000));
    CNoticeWindow* notice = CNoticeWindow::Open();
    EXPECT_EQ(notice->Texts(), QStringList{QString::fromUtf8(kWavFallbackMessage) + QStringLiteral(" [") +
                                           QString::fromStdString(settings.wavPath) + QStringLiteral("]")});
    const QLabel* path = notice->findChild<QLabel*>(QStringLiteral("path"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(), QString::fromStdString(settings.wavPath));  // whole, on one line
    EXPECT_FALSE(path->wordWrap());
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Beside the window: 停止 is the widget under its own centre.
    EXPECT_FALSE(notice->frameGeometry().intersects(window.frameGeometry()));
    COffScreenControl* stop = window.ButtonControl(2);
    EXPECT_EQ(QApplication::widgetAt(stop->mapToGlobal(stop->rect().center())), stop);
    EXPECT_TRUE(window.Controller().Playing());
    const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
    fs::create_directories(artifacts);
    notice->grab().save(QString::fromStdString((artifacts / "wav_notice.png").string()));
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((artifacts / "screen_with_notice.png").string()));

    Click(stop);
    EXPECT_FALSE(window.Controller().Playing());
    EXPECT_EQ(ButtonGroup::Label(1, 2), QStringLiteral("  　再　生"));
    EXPECT_TRUE(notice->isVisible());
    notice->close();
    Click(window.ButtonControl(0));
    EXPECT_TRUE(window.isHidden());
  }
  EXPECT_GT(fs::file_size(settings.wavPath), 44u);
  SetSink(nullptr);
  SetMidiOutSettings(saved);
  ResetMidiOutMessages();
}

// The window's singing support with a singing render that takes a second, long enough to
// watch the window while it works.
class SlowRenderSinging final : public CSingingSupport {
 public:
  explicit SlowRenderSinging(std::unique_ptr<CSingingSupport> inner) : inner_(std::move(inner)) {}
  std::vector<std::string> SingerNames() const override { return inner_->SingerNames(); }
  void SetOutputGain(double gain) override { inner_->SetOutputGain(gain); }
  void StartAudio() override { inner_->StartAudio(); }
  void StopAudio() override { inner_->StopAudio(); }
  void SendTestSyllable(int singer) override { inner_->SendTestSyllable(singer); }
  bool RenderSinging(CXfKaraokeFile& karaoke, const std::string& path, int singer, int delayMs,
                     int quarterMs) override {
    rendering = true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const bool written = inner_->RenderSinging(karaoke, path, singer, delayMs, quarterMs);
    rendering = false;
    return written;
  }
  void AddRestReleases(CMidiTrack& sequence) override { inner_->AddRestReleases(sequence); }
  void OnSingingEvent(CMidiEvent* event) override { inner_->OnSingingEvent(event); }
  int VoiceLatencyMs() const override { return inner_->VoiceLatencyMs(); }
  bool TakeLevel(uintptr_t& address) override { return inner_->TakeLevel(address); }

  std::atomic<bool> rendering{false};

 private:
  std::unique_ptr<CSingingSupport> inner_;
};

// The 16-bit samples of a WAV file that is still being written, from frame `from` on.
std::vector<int16_t> WavSamples(const std::string& path, size_t from = 0) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  for (size_t at = 44 + 2 * from; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<int16_t>(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8)));
  }
  return samples;
}

int Peak(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t v : samples) peak = std::max(peak, std::abs(int(v)));
  return peak;
}

// A singing test's start: the window's folders, the MIDI output into the capture port (its
// log cleared), and the wave output into singing.wav of the user folder until the test ends.
struct SingingIntoWaveFile {
  SingingIntoWaveFile() {
    SetEngineReportPause(std::chrono::milliseconds(0));
    test::PlayIntoCapturePort();
    CaptureLog().Clear();
  }
  const test::WindowFolders folders;
  const std::string wav = folders.user.File("singing.wav");
  const test::ScopedWaveOut wave{{"file", wav}};
};

// A singer as guide melody: 自動検出 in the settings measures its delay; Play arranges, the
// activity indicator runs through the singing render with button 2 disabled, then button 2
// reads "  　停　止" while the stand-in singer sings into the wave output (its WAV file here)
// over the accompaniment; Stop ends it.
TEST(MainWindowGui, ASingerSingsTheMelodyIntoTheWaveOutputUntilStop) {
  const SingingIntoWaveFile run;
  const test::WindowFolders& folders = run.folders;
  const std::string& wav = run.wav;

  QtMessageSink sink;
  SetSink(&sink);
  BoxAnswerer boxes;
  {
    SlowRenderSinging* singing = nullptr;
    CMainDialog window(folders.Options([&singing] {
      auto slow = std::make_unique<SlowRenderSinging>(test::PluginSinging(SINGER_PLUGIN_PATH));
      singing = slow.get();
      return slow;
    }));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(singing, nullptr);
    QComboBox* guide = window.ListWidget(ctl::kGuide);
    ASSERT_EQ(guide->count(), 131);
    EXPECT_EQ(guide->itemText(128), QStringLiteral("Velmo Alto"));
    window.Controller().LoadSongFile(folders.song);
    window.SpinWidget(ctl::kEndBar)->setValue(4);
    test::ChooseSinger(window, 1);

    // 設定 with a singer: the delay field is enabled and 自動検出 measures the stand-in
    // singer's delay, a little over the host's buffering.
    int measured = -1;
    bool detectPressed = false;
    QTimer settingsDriver;
    QObject::connect(&settingsDriver, &QTimer::timeout, [&] {
      CConfigDlg* dialog = CConfigDlg::Open();
      if (!dialog) return;
      COffScreenControl* ok = nullptr;
      COffScreenControl* detect = nullptr;
      for (COffScreenControl* c : dialog->findChildren<COffScreenControl*>()) {
        (c->geometry().left() == 200 ? detect : ok) = c;
      }
      if (!detectPressed) {
        EXPECT_TRUE(dialog->DelayField()->isEnabled());
        EXPECT_EQ(dialog->DelayField()->value(), 1972);
        QTest::mousePress(detect, Qt::LeftButton, {}, QPoint(20, 10));
        detectPressed = true;
      } else if (ok->isEnabled() && dialog->DelayField()->value() != 1972) {
        measured = dialog->DelayField()->value();
        Click(ok);
      }
    });
    settingsDriver.start(50);
    Click(window.ButtonControl(6));
    settingsDriver.stop();
    EXPECT_GE(measured, 20);
    EXPECT_LE(measured, 200);
    EXPECT_EQ(window.Controller().Setup().singingDelayMs, measured);

    Click(window.ButtonControl(2));
    EXPECT_EQ(ButtonGroup::Label(1, 2), QStringLiteral("  　停　止"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return singing->rendering.load(); }, 60000));
    EXPECT_FALSE(window.ButtonControl(2)->isEnabled());
    EXPECT_TRUE(window.Controller().TimerRunning());
    const QImage before = window.IndicatorControl()->Image().copy();
    QTest::qWait(500);
    ASSERT_TRUE(singing->rendering.load());
    EXPECT_NE(window.IndicatorControl()->Image(), before);  // the indicator moves

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ButtonControl(2)->isEnabled(); }, 30000));
    EXPECT_EQ(ButtonGroup::Label(1, 2), QStringLiteral("  　停　止"));
    EXPECT_FALSE(window.Controller().TimerRunning());
    // The voice reaches the wave output; the accompaniment the MIDI output.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Peak(WavSamples(wav)) > 3000; }, 15000));
    EXPECT_FALSE(CaptureLog().WireMessages().empty());
    EXPECT_TRUE(window.Controller().Playing());

    Click(window.ButtonControl(2));
    EXPECT_FALSE(window.Controller().Playing());
    EXPECT_EQ(ButtonGroup::Label(1, 2), QStringLiteral("  　再　生"));
    // The wave output has closed: its WAV file is complete (sizes in the header) and no
    // longer grows.
    const auto size = fs::file_size(wav);
    QTest::qWait(300);
    EXPECT_EQ(fs::file_size(wav), size);
    std::ifstream file(wav, std::ios::binary);
    char header[44] = {};
    file.read(header, sizeof header);
    uint32_t riffBytes = 0, dataBytes = 0;
    std::memcpy(&riffBytes, header + 4, 4);
    std::memcpy(&dataBytes, header + 40, 4);
    EXPECT_EQ(riffBytes, size - 8);
    EXPECT_EQ(dataBytes, size - 44);
    Click(window.ButtonControl(0));
    EXPECT_TRUE(window.isHidden());
  }
  SetSink(nullptr);
}

// A singer whose plug-in crashes half-way through the song: the window says so (the box is
// kept in <build>/artifacts/singer_stopped.png), the accompaniment plays to its end, and the
// next Play sings again in a fresh plug-in process.
TEST(MainWindowGui, ASingerThatCrashesStopsAloneAndTheNextPlaySingsAgain) {
  const SingingIntoWaveFile run;
  const test::WindowFolders& folders = run.folders;
  const std::string& wav = run.wav;
  // The recording test plug-in sings a ramp, and crashes in its 150th block (1.7 s in).
  auto fault = std::make_unique<test::ScopedEnv>("VMP_TEST_PLUGIN_FAULT", "segv@process:150");
  test::ScopedEnv signal("VMP_TEST_PLUGIN_SIGNAL", "ramp");
  const QString stopped = QString::fromUtf8(kVstPluginStopped) + QStringLiteral(" [") +
                          QString::fromStdString(fs::path(TEST_PLUGIN_PATH).filename().string()) +
                          QString::fromUtf8(": 異常終了しました (SIGSEGV)]");
  const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
  fs::create_directories(artifacts);

  QtMessageSink sink;
  SetSink(&sink);
  // Answers every box; the stop message is photographed first, as a person sees it.
  QStringList seen;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    if (box->text() == stopped && !seen.contains(stopped)) {
      QApplication::processEvents();
      box->window()->grab().save(QString::fromStdString((artifacts / "singer_stopped.png").string()));
    }
    seen << box->text();
    box->button(QMessageBox::Ok)->click();
  });
  answerer.start(50);
  {
    CMainDialog window(folders.Options([] { return test::PluginSinging(TEST_PLUGIN_PATH); }));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.Controller().LoadSongFile(folders.song);
    window.SpinWidget(ctl::kEndBar)->setValue(4);
    test::ChooseSinger(window);

    Click(window.ButtonControl(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.contains(stopped); }, 60000)) << seen.join(" | ").toStdString();
    EXPECT_GT(Peak(WavSamples(wav)), 3000);  // it sang before it stopped
    EXPECT_TRUE(window.Controller().Playing());

    // The accompaniment plays to its end: every note of the sequence's other channels reaches
    // the MIDI output.
    const std::string sequence = folders.user.File("VMP/temp.mid");
    const CMidiFile0 file(sequence, FileCapacityFor(int64_t(test::ReadBytes(sequence).size())));
    ASSERT_NE(file.Track(), nullptr);
    size_t notes = 0;
    for (int i = 0; i < file.Track()->EventCount(); ++i) {
      const CMidiEvent& e = file.Track()->Event(i);
      notes += e.kind == EventKind::NoteWithDuration && e.channel != 0;
    }
    ASSERT_GT(notes, 50u);
    auto played = [] {
      size_t ons = 0;
      for (const auto& m : CaptureLog().WireMessages()) ons += m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
      return ons;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return played() >= notes; }, 60000)) << played() << " of " << notes;
    EXPECT_EQ(seen.count(stopped), 1);
    fs::create_directories(artifacts);
    window.grab().save(QString::fromStdString((artifacts / "singer_stopped_window.png").string()));

    // Stop, then Play again: a fresh process sings (without the fault this time).
    Click(window.ButtonControl(2));
    EXPECT_FALSE(window.Controller().Playing());
    fault.reset();
    fs::remove(wav);
    Click(window.ButtonControl(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ButtonControl(2)->isEnabled(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Peak(WavSamples(wav)) > 3000; }, 20000));
    EXPECT_EQ(seen.count(stopped), 1);
    Click(window.ButtonControl(2));
    Click(window.ButtonControl(0));
    EXPECT_TRUE(window.isHidden());
  }
  SetSink(nullptr);
}

// The window on the source tree's program folder, shown, with the window's message sink.
struct ShownWindow {
  ShownWindow() {
    SetSink(&sink);
    MainWindowOptions options;
    options.programFolder = test::SourcePath("data");
    options.userFolder = user.File("VMP");
    window = std::make_unique<CMainDialog>(std::move(options));
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~ShownWindow() {
    window.reset();
    SetSink(nullptr);
  }
  test::TempFolder user;
  QtMessageSink sink;
  std::unique_ptr<CMainDialog> window;
};

// ヘルプ opens the help page inside the program; a link out of the help folder is not
// followed (its address is shown), and nothing outside the folder is read.
TEST(MainWindowGui, HelpOpensInsideTheProgram) {
  ShownWindow shown;
  {
    Click(shown.window->ButtonControl(3));
    CHelpWindow* help = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* h = dynamic_cast<CHelpWindow*>(w)) help = h;
    }
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("VelmorantPlayer ヘルプ")));
    EXPECT_TRUE(help->Browser()->toPlainText().contains(QStringLiteral("カラオケ画面")));
    const QUrl page = help->Browser()->source();
    emit help->Browser()->anchorClicked(QUrl(QStringLiteral("https://example.com/")));
    EXPECT_EQ(help->Browser()->source(), page);
    EXPECT_TRUE(help->Status()->text().contains(QStringLiteral("https://example.com/")));
    EXPECT_FALSE(help->Browser()->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile("/etc/hostname")).isValid());
    const fs::path artifacts = fs::path(test::BinaryPath("artifacts"));
    fs::create_directories(artifacts);
    help->grab().save(QString::fromStdString((artifacts / "help.png").string()));
    help->close();
  }
}

// Qt's own dialogs speak Japanese where Qt's translations are installed, and the open
// dialog starts in the personal library.
TEST(MainWindowGui, TheOpenDialogSpeaksJapaneseAndStartsInTheLibrary) {
  if (!LoadQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan))) {
    GTEST_SKIP() << "Qt's Japanese translations are not installed (qt6-translations-l10n)";
  }
  ShownWindow shown;
  {
    QString folder;
    QStringList texts;
    test::DialogDriver driver([&](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      if (!files) return;
      folder = files->directory().absolutePath();
      for (QWidget* w : files->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
      }
      files->reject();
    });
    Click(shown.window->ButtonControl(1));
    // The sample songs of the program folder: the user has no songs of their own yet.
    EXPECT_EQ(folder, QString::fromStdString(test::SourcePath("data/Library")));
    EXPECT_TRUE(texts.contains(QCoreApplication::translate("QFileDialog", "Look in:")));
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
  }
}

// The window's command line answers --help and --version as the command line does.
TEST(MainWindowGui, HelpAndVersionOptionsExitZero) {
  const std::string gui = test::BinaryPath("ui/velmorant-gui");
  std::string help, version, wrong;
  EXPECT_EQ(test::RunCommand(gui + " --help", &help), 0) << help;
  EXPECT_NE(help.find("Usage: velmorant-gui"), std::string::npos) << help;
  EXPECT_NE(help.find("--karaoke"), std::string::npos) << help;
  EXPECT_EQ(test::RunCommand(gui + " --version", &version), 0) << version;
  EXPECT_EQ(version.rfind("velmorant-gui ", 0), 0u) << version;
  EXPECT_EQ(test::RunCommand(gui + " --no-such-option 2>&1", &wrong), 2) << wrong;
}

// Boxes asked for by other threads: a notice never waits for the window thread (here busy
// joining the thread that reports), a question waits for its answer, and a question still
// open when the window has closed is answered without a box.
TEST(MainWindowGui, WorkersQueueNoticesAndWaitOnlyForAnswers) {
  QtMessageSink sink;
  std::thread notifier([&] {
    EXPECT_EQ(sink.Show("first", MessageButtons::Ok), MessageAnswer::Ok);
    EXPECT_EQ(sink.Show("second", MessageButtons::Ok), MessageAnswer::Ok);
  });
  notifier.join();
  EXPECT_EQ(sink.Pending(), 2u);
  {
    BoxAnswerer boxes(QMessageBox::Cancel);
    // Shown one after the other, in order, once the event loop runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxes.Seen().size() == 2; }, 10000));
    EXPECT_EQ(boxes.Seen(), (QStringList{"first", "second"}));

    std::atomic<int> answer{-1};
    std::thread asker([&] { answer = static_cast<int>(sink.Show("question", MessageButtons::OkCancel)); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() >= 0; }, 10000));
    asker.join();
    EXPECT_EQ(answer.load(), static_cast<int>(MessageAnswer::Cancel));
    EXPECT_EQ(boxes.Seen().back(), "question");
  }

  std::atomic<int> late{-1};
  std::thread asker([&] { late = static_cast<int>(sink.Show("late question", MessageButtons::OkCancel)); });
  while (sink.Pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  sink.Close();
  asker.join();
  EXPECT_EQ(late.load(), static_cast<int>(MessageAnswer::Ok));
  std::thread([&] { EXPECT_EQ(sink.Show("after close", MessageButtons::Ok), MessageAnswer::Ok); }).join();
  EXPECT_EQ(sink.Pending(), 0u);
}

}  // namespace
}  // namespace vmp
