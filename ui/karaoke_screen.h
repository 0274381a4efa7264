// The karaoke screen: a window of its own that shows the words as a karaoke player does, in
// large type scaled to the window. Before the first line the song's title and credits; then
// two lines at a time, the upper one left-aligned and the lower one right-aligned, taking
// turns; each syllable turns from white to orange as it is sung (a wipe through it over its
// sung length), kanji carry their reading above them, and a row of marks counts the beats
// into a line that follows a long rest. It follows the main window's Play, Stop and singing
// (the voice as heard), and keeps the window's look: its dark green.
//
// Opened from the main window with Ctrl+K (or its context menu, or `velmorant-gui
// --karaoke`); F11 toggles full screen, Escape leaves it (or closes the window).
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

namespace vmp {

class CKaraokeLyrics;
class CVelmorantPlayerDlg;

class CKaraokeScreen : public QWidget {
 public:
  // Colours: the background's top and bottom, the words before and after they are sung,
  // and their outline.
  static QColor BackgroundTop() { return QColor(32, 64, 32); }
  static QColor BackgroundBottom() { return QColor(8, 20, 8); }
  static QColor WordColour() { return QColor(255, 255, 255); }
  static QColor SungColour() { return QColor(255, 150, 40); }
  static QColor OutlineColour() { return QColor(0, 0, 0); }
  // Repaints while something moves, 30 times a second.
  static constexpr int kFrameMs = 33;

  CKaraokeScreen(CVelmorantPlayerDlg& controller, QWidget* parent);
  ~CKaraokeScreen() override;

  // What was drawn last (tests): the title, or the lines on screen.
  bool ShowsTitle() const { return shownTitle_; }
  int ShownLine(int slot) const { return shownLines_[slot]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Tick();
  // The words' pixel size for this window: the longest line fits its width.
  int WordPixels(const CKaraokeLyrics* words);
  void DrawTitle(class QPainter& painter);
  void DrawLine(class QPainter& painter, const CKaraokeLyrics& words, int line, int slot, double tick,
                int countdownBeats);
  // The line in a slot laid out at `pixels`, with the outlines of its texts: built when it
  // comes on screen (or the size changes) and drawn from then on every frame.
  struct LaidLine;
  const LaidLine& Laid(const CKaraokeLyrics& words, int line, int slot, int pixels);

  CVelmorantPlayerDlg& controller_;
  QTimer frames_;
  std::optional<double> lastTick_;
  QString lastTitle_;
  // The longest line's width at 100 pixels, for the words last measured.
  const CKaraokeLyrics* measuredWords_ = nullptr;
  double widestAt100_ = 0;
  std::unique_ptr<LaidLine> laid_[2];
  bool shownTitle_ = true;
  int shownLines_[2] = {-1, -1};
};

}  // namespace vmp
