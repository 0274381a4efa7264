// Every dialog as a user sees it: it fits the screen with its title bar (run again at
// QT_FONT_DPI=144 on a 1280x800 screen by the second test entry), and every label reads at
// 4.5:1 or more against what lies behind it (the picture buttons' labels measured on their
// drawn faces, the plain labels on the dialog's background). The measured ratios are printed.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/folders.h"
#include "platform/message_sink.h"
#include "song/song_data.h"
#include "styles/catalogue.h"
#include "tests/support/test_support.h"
#include "tests/ui/gui_helpers.h"
#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/help_window.h"
#include "ui/karaoke_screen.h"
#include "ui/library_dialogs.h"
#include "ui/main_dialog.h"
#include "ui/notice_window.h"
#include "ui/offscreen_control.h"
#include "ui/trial_dialog.h"
#include "ui/web_dialogs.h"

namespace vmp {
namespace {

// WCAG relative luminance and contrast ratio.
double Luminance(QColor c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double Contrast(QColor a, QColor b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A picture button's label against its face: the label's colour is the drawn pixel that
// stands out most from the face behind it (the edges of the strokes blend the two); the
// face is measured at the left edge of every row the label reaches, and the lightest
// (worst) of those rows counts.
double ButtonLabelContrast(const QImage& image, QColor& label) {
  const QImage face = ButtonFace(kNormalFace, image.size());
  double most = 0;
  for (int y = 2; y < image.height() - 2; ++y) {
    for (int x = 3; x < image.width() - 3; ++x) {
      const double c = Contrast(image.pixelColor(x, y), face.pixelColor(x, y));
      if (c > most) most = c, label = image.pixelColor(x, y);
    }
  }
  if (most == 0) return 0;
  double worst = 100;
  for (int y = 2; y < image.height() - 2; ++y) {
    bool reached = false;
    for (int x = 3; x < image.width() - 3 && !reached; ++x) reached = image.pixel(x, y) == label.rgb();
    if (reached) worst = std::min(worst, Contrast(label, face.pixelColor(3, y)));
  }
  return worst;
}

struct Look {
  test::TempFolder program, user;
  ScopedRecordingSink sink;  // no box comes up: the catalogue's failures are recorded
  Look() {
    SetProgramFolder(test::SourcePath("data"));
    BuildStyleCatalogue();
  }

  // Keeps a picture of the dialog for a person to look at: <build>/artifacts/look_<dpi>/NAME.png,
  // NAME the ASCII part of the dialog's name.
  static void SavePicture(QWidget& dialog, const char* name) {
    std::string file;
    for (const char* c = name; *c && *c != '('; ++c) {
      if (std::isalnum(static_cast<unsigned char>(*c))) file += *c;
      else if (*c == ' ' && !file.empty() && file.back() != '_') file += '_';
    }
    while (!file.empty() && file.back() == '_') file.pop_back();
    const char* dpi = std::getenv("QT_FONT_DPI");
    const std::filesystem::path folder =
        std::filesystem::path(test::BinaryPath("artifacts")) / (std::string("look_") + (dpi ? dpi : "96") + "dpi");
    std::filesystem::create_directories(folder);
    dialog.grab().save(QString::fromStdString((folder / (file + ".png")).string()));
  }

  // Shows the dialog, checks it fits the screen and measures its labels.
  void Check(QWidget& dialog, const char* name) {
    SCOPED_TRACE(name);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QRect area = dialog.screen()->availableGeometry();
    // Room for a window manager's title bar and borders.
    EXPECT_LE(dialog.width(), area.width() - 16) << name << " is " << dialog.width() << " wide";
    EXPECT_LE(dialog.height(), area.height() - 48) << name << " is " << dialog.height() << " high";
    dialog.move(area.topLeft() + QPoint(8, 40));
    QTest::qWait(20);
    SavePicture(dialog, name);
    for (QWidget* child : dialog.findChildren<QWidget*>()) {
      // The picture buttons (COffScreenControl has no meta-object of its own).
      auto* button = dynamic_cast<COffScreenControl*>(child);
      if (!button || !button->isVisible() || !button->isEnabled() || button->width() < 60) continue;
      const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
      EXPECT_TRUE(area.contains(global)) << name << ": a button lies off the screen";
      QColor label;
      const double ratio = ButtonLabelContrast(button->Image(), label);
      std::printf("%-28s button %-4d label %-18s on its face %5.2f:1\n", name, button->Id(),
                  label.name().toUtf8().constData(), ratio);
      EXPECT_GE(ratio, 4.5) << name << " button " << button->Id();
    }
    // Plain labels, group titles and check box texts on the dialog's background.
    const QColor background = dialog.palette().color(QPalette::Window);
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
      QString text;
      if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
      if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
      if (auto* box = qobject_cast<QCheckBox*>(widget)) text = box->text();
      if (!widget->isVisible() || text.isEmpty()) continue;
      const double ratio = Contrast(widget->palette().color(widget->foregroundRole()), background);
      std::printf("%-28s label  %-24s %5.2f:1\n", name, text.left(12).toUtf8().constData(), ratio);
      EXPECT_GE(ratio, 4.5) << name << " label " << text.toStdString();
    }
    dialog.hide();
  }
};

TEST(DialogLook, EveryDialogFitsTheScreenAndItsLabelsRead) {
  Look look;
  {
    MainWindowOptions options;
    options.programFolder = test::SourcePath("data");
    options.userFolder = look.user.File("VMP");
    CMainDialog window(std::move(options));
    look.Check(window, "main window");
    look.Check(*window.ShowKaraokeScreen(), "karaoke screen");
    // The karaoke screen paints its words itself: white, and orange once sung, on a green
    // that darkens downwards (outlined in black besides).
    for (QColor words : {CKaraokeScreen::WordColour(), CKaraokeScreen::SungColour()}) {
      for (QColor background : {CKaraokeScreen::BackgroundTop(), CKaraokeScreen::BackgroundBottom()}) {
        const double ratio = Contrast(words, background);
        std::printf("%-28s words  %s on %s %5.2f:1\n", "karaoke screen", words.name().toUtf8().constData(),
                    background.name().toUtf8().constData(), ratio);
        EXPECT_GE(ratio, 4.5);
      }
    }
    CHelpWindow* help = CHelpWindow::Show(QString::fromStdString(test::SourcePath("data/help/index.htm")), &window);
    look.Check(*help, "help");
    help->close();
    CNoticeWindow::Post(QStringLiteral("サウンドカードが使えないため、演奏をWAVファイルに書き出します。 [/home/user/.local/share/VMP/temp.wav]"));
    look.Check(*CNoticeWindow::Open(), "notice");
    CNoticeWindow::Open()->close();
  }
  {
    CStyleDlg dialog(0, 5, nullptr);
    look.Check(dialog, "accompaniment (音楽スタイル)");
  }
  {
    CConfigDlg dialog(1972, 1, true, nullptr, nullptr);
    look.Check(dialog, "settings (設定)");
  }
  {
    CExportDlg dialog(nullptr);
    look.Check(dialog, "export (エクスポート)");
  }
  {
    CLibrarySelectDlg dialog(test::SourcePath("data"), look.user.Path(), nullptr, nullptr);
    look.Check(dialog, "library chooser");
  }
  {
    CLibraryDlg dialog(test::SourcePath("data"), look.user.Path(), nullptr);
    look.Check(dialog, "library (ライブラリ)");
  }
  {
    CWebSearchDlg dialog(nullptr);
    look.Check(dialog, "search (検索)");
  }
  {
    WebDlgOptions options;
    options.server = "http://127.0.0.1:1";
    CWebDlg dialog(test::SourcePath("data"), look.user.Path(), {}, nullptr, options);
    look.Check(dialog, "catalogue (WEBサイト)");
  }
  {
    int bars = 0, beats = 0, key = 0;
    const CSongData song(test::SourcePath("data/Library/furusato.mwd"), bars, beats, key);
    StorePreviewContext context;
    context.userFolder = look.user.File("VMP");
    CTrialDlg dialog(song, "http://127.0.0.1:1/store.html", context, nullptr);
    look.Check(dialog, "store preview (購入/試聴)");
    // Listen blinks: its label in the alert colour every other half second.
    for (bool alert : {true, false}) {
      ButtonGroup::SetAlert(4, 1, alert);
      QColor label;
      const double ratio = ButtonLabelContrast(dialog.ButtonControl(1)->Image(), label);
      std::printf("%-28s Listen %s label %s on its face %5.2f:1\n", "store preview (購入/試聴)",
                  alert ? "lit  " : "unlit", label.name().toUtf8().constData(), ratio);
      EXPECT_GE(ratio, 4.5);
    }
    const std::filesystem::path artifacts = test::BinaryPath("artifacts");
    std::filesystem::create_directories(artifacts);
    const char* dpi = std::getenv("QT_FONT_DPI");
    dialog.show();
    QTest::qWait(50);
    dialog.grab().save(QString::fromStdString(
        (artifacts / (std::string("store_preview_") + (dpi ? dpi : "96") + "dpi.png")).string()));
  }
}

}  // namespace
}  // namespace vmp
