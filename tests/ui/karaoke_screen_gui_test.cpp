// The karaoke screen and the lyric line as a singer sings: the screen (Ctrl+K) shows the
// title, then the current and next line with readings over the kanji, and its wipe moves on
// between two pictures a beat apart, in normal playback and while a singer sings; with a
// singer the lyric line moves with no box to click, the wave output's notice stands beside
// the window, and nothing modal ever comes up. Pictures are kept in <build>/artifacts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/voice_singing.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "platform/wave_device.h"
#include "playback/capture_port.h"
#include "playback/karaoke_lines.h"
#include "styles/zoac.h"
#include "tests/support/test_support.h"
#include "tests/ui/gui_helpers.h"
#include "ui/karaoke_screen.h"
#include "ui/main_dialog.h"
#include "ui/notice_window.h"
#include "ui/qt_sink.h"
#include "voice/wave_out.h"

namespace vmp {
namespace {

namespace fs = std::filesystem;
using test::Click;

// Pixels of the sung words' colour (their inside: the edges blend with the outline).
int SungPixels(const QImage& image) {
  int count = 0;
  const QRgb sung = CKaraokeScreen::SungColour().rgb();
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) count += (line[x] & 0xFFFFFF) == (sung & 0xFFFFFF);
  }
  return count;
}

fs::path Artifacts() {
  const fs::path folder = test::BinaryPath("artifacts");
  fs::create_directories(folder);
  return folder;
}

// Fails the test on any modal widget (a box that would hold playback up), and closes it.
class NoModalWatch {
 public:
  NoModalWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        const auto* box = qobject_cast<QMessageBox*>(modal);
        seen_ << modal->windowTitle() + QStringLiteral(": ") + (box ? box->text() : QString());
        modal->close();
      }
    });
    timer_.start(50);
  }
  const QStringList& Seen() const { return seen_; }

 private:
  QTimer timer_;
  QStringList seen_;
};

struct KaraokeWindow {
  explicit KaraokeWindow(std::function<std::unique_ptr<CSingingSupport>()> makeSinging = nullptr) {
    SetEngineReportPause(std::chrono::milliseconds(0));
    folders.AddReadingDictionaries();
    test::PlayIntoCapturePort();
    SetSink(&sink);
    window = std::make_unique<CMainDialog>(folders.Options(std::move(makeSinging)));
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->Controller().LoadSongFile(folders.song);
    window->SpinWidget(ctl::kEndBar)->setValue(8);
  }
  ~KaraokeWindow() {
    if (window->Controller().Playing() && window->Controller().KaraokePlayer()) Click(window->ButtonControl(2));
    window.reset();
    sink.Close();
    SetSink(nullptr);
  }
  // The position as heard, once the first line is being sung at least `beats` into it.
  bool WaitIntoFirstLine(double beats) {
    return QTest::qWaitFor(
        [&] {
          const std::optional<double> tick = window->Controller().LyricPosition();
          const CKaraokeLyrics* words = window->Controller().KaraokeWords();
          return tick && words && !words->Lines().empty() &&
                 *tick >= double(words->Lines()[0].startTick) + beats * words->TicksPerBeat();
        },
        60000);
  }

  const test::WindowFolders folders{"kojo_no_tsuki.mwd", "kojo.mwd"};
  QtMessageSink sink;
  std::unique_ptr<CMainDialog> window;
};

// Two pictures a beat apart (a beat of 荒城の月 at 66 BPM): the second has more words sung.
void ExpectTheWipeMovesOn(CKaraokeScreen* screen, const std::string& name) {
  const QImage first = screen->grab().toImage();
  QTest::qWait(910);
  const QImage second = screen->grab().toImage();
  first.save(QString::fromStdString((Artifacts() / (name + "_1.png")).string()));
  second.save(QString::fromStdString((Artifacts() / (name + "_2.png")).string()));
  EXPECT_FALSE(screen->ShowsTitle());
  EXPECT_EQ(screen->ShownLine(0), 0);  // the line being sung, the next one below it
  EXPECT_EQ(screen->ShownLine(1), 1);
  EXPECT_GT(SungPixels(first), 0);
  EXPECT_GT(SungPixels(second), SungPixels(first) + 200);
}

TEST(KaraokeScreenGui, ShowsTheTitleThenWipesThroughTheLinesWithReadingsOverTheKanji) {
  KaraokeWindow w;
  NoModalWatch watch;
  // Ctrl+K opens the screen; before Play it shows the title and credits.
  QApplication::setActiveWindow(w.window.get());
  QTest::keyClick(w.window.get(), Qt::Key_K, Qt::ControlModifier);
  CKaraokeScreen* screen = w.window->KaraokeScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
  QTest::qWait(100);
  EXPECT_TRUE(screen->ShowsTitle());
  const QImage title = screen->grab().toImage();
  title.save(QString::fromStdString((Artifacts() / "karaoke_title.png").string()));
  EXPECT_EQ(SungPixels(title), 0);

  Click(w.window->ButtonControl(2));
  ASSERT_TRUE(w.WaitIntoFirstLine(0.3));
  // The kanji carry the readings the singer sings them with: 春 (はる) first.
  const CKaraokeLyrics* words = w.window->Controller().KaraokeWords();
  ASSERT_FALSE(words->Syllables().empty());
  const std::vector<RubyPart>& first = words->Syllables().front().parts;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(SjisToUtf8(first[0].base), "春");
  EXPECT_EQ(SjisToUtf8(first[0].reading), "はる");
  EXPECT_EQ(SjisToUtf8(words->Syllables()[4].parts.front().base), "花");
  EXPECT_FALSE(words->Syllables()[4].parts.front().reading.empty());
  ExpectTheWipeMovesOn(screen, "karaoke_playing");

  // F11: full screen and back.
  QTest::keyClick(screen, Qt::Key_F11);
  EXPECT_TRUE(screen->windowState() & Qt::WindowFullScreen);
  QTest::keyClick(screen, Qt::Key_Escape);
  EXPECT_FALSE(screen->windowState() & Qt::WindowFullScreen);

  // Stop: the title again.
  Click(w.window->ButtonControl(2));
  EXPECT_FALSE(w.window->Controller().Playing());
  EXPECT_TRUE(QTest::qWaitFor([&] { return screen->ShowsTitle(); }, 2000));
  EXPECT_TRUE(watch.Seen().isEmpty()) << watch.Seen().join(QStringLiteral(" | ")).toStdString();
}

#ifdef SINGER_PLUGIN_PATH
// As a karaoke user: a singer chosen and Play pressed, on a machine without a sound card.
// Nothing asks for a click: the singing WAV file is announced beside the window, the lyric
// line moves within a few seconds, and the karaoke screen wipes with the voice.
TEST(KaraokeScreenGui, ASingersWordsMoveWithTheVoiceAndNothingWaitsForAClick) {
  // No sound card: ALSA's default device names a card that does not exist.
  setenv("ALSA_CARD", "VmpNoSuchCard", 1);
  test::TempFolder wavFolder;
  const std::string wav = wavFolder.File("singing.wav");
  const test::ScopedWaveOut wave({"auto", wav});
  {
    KaraokeWindow w([] { return test::PluginSinging(SINGER_PLUGIN_PATH); });
    NoModalWatch watch;
    ASSERT_EQ(w.window->ListWidget(ctl::kGuide)->itemText(128), QStringLiteral("Velmo Alto"));
    test::ChooseSinger(*w.window);
    CKaraokeScreen* screen = w.window->ShowKaraokeScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen));
    const QString credits = w.window->Ticker()->text();

    Click(w.window->ButtonControl(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->ButtonControl(2)->isEnabled(); }, 60000));
    const auto singing = std::chrono::steady_clock::now();
    // The lyric line moves with the voice, within a few seconds of the singing's start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.window->Ticker()->text() != credits; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - singing, std::chrono::seconds(5));
    ASSERT_TRUE(w.WaitIntoFirstLine(0.3));
    ExpectTheWipeMovesOn(screen, "karaoke_singing");

    // The singing WAV file is announced beside the window, its path whole, covering nothing.
    ASSERT_TRUE(QTest::qWaitFor([] { return CNoticeWindow::Open() != nullptr; }, 5000));
    CNoticeWindow* notice = CNoticeWindow::Open();
    EXPECT_TRUE(notice->Texts().contains(QString::fromUtf8(kWaveFileFallback) + QStringLiteral(" [") +
                                         QString::fromStdString(wav) + QStringLiteral("]")));
    const QLabel* path = notice->findChild<QLabel*>(QStringLiteral("path"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(), QString::fromStdString(wav));
    EXPECT_FALSE(notice->frameGeometry().intersects(w.window->frameGeometry()));
    notice->grab().save(QString::fromStdString((Artifacts() / "singing_notice.png").string()));

    Click(w.window->ButtonControl(2));
    EXPECT_FALSE(w.window->Controller().Playing());
    EXPECT_TRUE(watch.Seen().isEmpty()) << watch.Seen().join(QStringLiteral(" | ")).toStdString();
    if (CNoticeWindow::Open()) CNoticeWindow::Open()->close();
  }
  unsetenv("ALSA_CARD");
}
#endif

}  // namespace
}  // namespace vmp
