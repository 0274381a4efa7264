#include "ui/karaoke_screen.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/main_window.h"
#include "platform/sjis.h"
#include "playback/karaoke_lines.h"
#include "song/song_data.h"
#include "ui/dialogs.h"

namespace vmp {
namespace {

QString Text(const std::string& sjis) { return QString::fromStdString(SjisToUtf8(sjis)); }

QFont WordFont(double pixels) {
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Bold);
  font.setPixelSize(std::max(1, int(std::lround(pixels))));
  return font;
}

// The readings are this much smaller than the words.
constexpr double kRubyScale = 0.45;

// A reading wider than its kanji is narrowed down to this share of its width before the
// kanji are spaced out for it.
constexpr double kRubySqueeze = 0.8;

// One piece of a line as laid out: its base text and reading, and its place; for drawing,
// the outlines of the base text (at its place on the baseline) and of the reading (at 0, 0).
struct Piece {
  QString base, reading;
  double left = 0, width = 0, baseWidth = 0, readingWidth = 0;
  QPainterPath basePath, readingPath;
};

// Lays a line out from x = 0: every part takes the width of its text or of its (narrowed)
// reading, whichever is wider, so that a long reading never runs into its neighbours.
std::vector<std::vector<Piece>> LayOut(const CKaraokeLyrics& words, const KaraokeLine& line, const QFont& font,
                                       const QFont& ruby, double& total) {
  const QFontMetricsF base(font), small(ruby);
  std::vector<std::vector<Piece>> syllables;
  double x = 0;
  for (int s = line.first; s < line.first + line.count; ++s) {
    std::vector<Piece> pieces;
    for (const RubyPart& part : words.Syllables()[size_t(s)].parts) {
      Piece p;
      p.base = Text(part.base);
      p.reading = Text(part.reading);
      p.baseWidth = base.horizontalAdvance(p.base);
      p.readingWidth = p.reading.isEmpty() ? 0.0 : small.horizontalAdvance(p.reading);
      p.width = std::max(p.baseWidth, p.readingWidth * kRubySqueeze);
      p.left = x;
      x += p.width;
      pieces.push_back(p);
    }
    syllables.push_back(std::move(pieces));
  }
  total = x;
  return syllables;
}

// Text of a font drawn as karaoke words are: filled, with a dark outline around every stroke.
void DrawWords(QPainter& painter, const QFont& font, const QPainterPath& path, QColor fill) {
  if (path.isEmpty()) return;
  const double outline = std::max(2.0, font.pixelSize() / 12.0);
  painter.strokePath(path, QPen(CKaraokeScreen::OutlineColour(), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.fillPath(path, fill);
}

void DrawWords(QPainter& painter, const QFont& font, QPointF at, const QString& text, QColor fill) {
  if (text.isEmpty()) return;
  QPainterPath path;
  path.addText(at, font, text);
  DrawWords(painter, font, path, fill);
}

}  // namespace

struct CKaraokeScreen::LaidLine {
  int pixels = 0;
  std::vector<std::vector<RubyPart>> texts;  // what it was laid out from
  QFont font, ruby;
  double total = 0;
  std::vector<std::vector<Piece>> syllables;
};

CKaraokeScreen::CKaraokeScreen(CVelmorantPlayerDlg& controller, QWidget* parent)
    : QWidget(parent, Qt::Window), controller_(controller) {
  setWindowTitle(QStringLiteral("カラオケ画面 - VelmorantPlayer"));
  setWindowIcon(ProgramIcon());
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 180);
  // 16:9, as large as three quarters of the screen allows.
  const QRect screen = (parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
  const int width = std::min(960, screen.width() * 3 / 4);
  resize(width, std::min(width * 9 / 16, screen.height() * 3 / 4));
  connect(&frames_, &QTimer::timeout, this, [this] { Tick(); });
  frames_.start(kFrameMs);
}

CKaraokeScreen::~CKaraokeScreen() = default;

// Repaints only while the words move, or when the title changes.
void CKaraokeScreen::Tick() {
  if (!isVisible()) return;
  const std::optional<double> tick = controller_.LyricPosition();
  const CSongData* song = controller_.CurrentSong();
  const QString title = song ? Text(std::string(FieldText(song->header.title))) : QString();
  if (tick || tick != lastTick_ || title != lastTitle_) update();
  lastTick_ = tick;
  lastTitle_ = title;
}

void CKaraokeScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F11) {
    setWindowState(windowState() ^ Qt::WindowFullScreen);
  } else if (event->key() == Qt::Key_Escape) {
    if (windowState() & Qt::WindowFullScreen) {
      setWindowState(windowState() & ~Qt::WindowFullScreen);
    } else {
      close();
    }
  } else {
    QWidget::keyPressEvent(event);
  }
}

void CKaraokeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

int CKaraokeScreen::WordPixels(const CKaraokeLyrics* words) {
  // At most a ninth of the height: two lines with their readings and the countdown fit.
  double pixels = height() / 9.0;
  if (words) {
    if (words != measuredWords_) {
      measuredWords_ = words;
      widestAt100_ = 0;
      const QFont font = WordFont(100), ruby = WordFont(100 * kRubyScale);
      for (const KaraokeLine& line : words->Lines()) {
        double total = 0;
        LayOut(*words, line, font, ruby, total);
        widestAt100_ = std::max(widestAt100_, total);
      }
    }
    // The lower line stands a little to the right of the upper one: both fit with margins.
    if (widestAt100_ > 0) pixels = std::min(pixels, width() * 0.88 * 100 / widestAt100_);
  }
  return std::max(8, int(pixels));
}

void CKaraokeScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, BackgroundTop());
  background.setColorAt(1, BackgroundBottom());
  painter.fillRect(rect(), background);

  const CKaraokeLyrics* words = controller_.KaraokeWords();
  const std::optional<double> tick = controller_.LyricPosition();
  CKaraokeLyrics::Screen screen;
  if (words && tick) screen = words->At(*tick);
  shownTitle_ = screen.title;
  shownLines_[0] = screen.lines[0];
  shownLines_[1] = screen.lines[1];
  if (screen.title) {
    DrawTitle(painter);
    return;
  }
  for (int slot = 0; slot < 2; ++slot) {
    const int line = screen.lines[slot];
    if (line < 0) continue;
    DrawLine(painter, *words, line, slot, *tick, screen.countdownLine == line ? screen.countdownBeats : 0);
  }
}

void CKaraokeScreen::DrawTitle(QPainter& painter) {
  const CSongData* song = controller_.CurrentSong();
  QString title = QStringLiteral("VelmorantPlayer");
  QString credits = QStringLiteral("曲を読み込んで「再生」を押してください");
  if (song) {
    title = Text(std::string(FieldText(song->header.title)));
    credits = QStringLiteral("作曲 : ") + Text(std::string(FieldText(song->header.composer))) +
              QStringLiteral("　　作詞 : ") + Text(std::string(FieldText(song->header.lyricist)));
  }
  // Each fits the width.
  auto fitted = [&](const QString& text, double pixels) {
    const double at100 = QFontMetricsF(WordFont(100)).horizontalAdvance(text);
    if (at100 > 0) pixels = std::min(pixels, width() * 0.9 * 100 / at100);
    return WordFont(pixels);
  };
  const QFont titleFont = fitted(title, height() / 7.0);
  const QFont creditsFont = fitted(credits, height() / 16.0);
  const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(title);
  const double creditsWidth = QFontMetricsF(creditsFont).horizontalAdvance(credits);
  DrawWords(painter, titleFont, QPointF((width() - titleWidth) / 2, height() * 0.45), title, WordColour());
  DrawWords(painter, creditsFont, QPointF((width() - creditsWidth) / 2, height() * 0.66), credits, WordColour());
}

const CKaraokeScreen::LaidLine& CKaraokeScreen::Laid(const CKaraokeLyrics& words, int line, int slot, int pixels) {
  const KaraokeLine& l = words.Lines()[size_t(line)];
  const auto first = words.Syllables().begin() + l.first;
  std::unique_ptr<LaidLine>& laid = laid_[slot];
  if (laid && laid->pixels == pixels &&
      std::equal(laid->texts.begin(), laid->texts.end(), first, first + l.count,
                 [](const std::vector<RubyPart>& parts, const KaraokeSyllable& s) { return parts == s.parts; })) {
    return *laid;
  }
  laid = std::make_unique<LaidLine>();
  laid->pixels = pixels;
  for (auto s = first; s != first + l.count; ++s) laid->texts.push_back(s->parts);
  laid->font = WordFont(pixels);
  laid->ruby = WordFont(pixels * kRubyScale);
  laid->syllables = LayOut(words, l, laid->font, laid->ruby, laid->total);
  for (std::vector<Piece>& pieces : laid->syllables) {
    for (Piece& p : pieces) {
      if (!p.base.isEmpty()) p.basePath.addText(QPointF(p.left + (p.width - p.baseWidth) / 2, 0), laid->font, p.base);
      if (!p.reading.isEmpty()) p.readingPath.addText(QPointF(0, 0), laid->ruby, p.reading);
    }
  }
  return *laid;
}

void CKaraokeScreen::DrawLine(QPainter& painter, const CKaraokeLyrics& words, int line, int slot, double tick,
                              int countdownBeats) {
  const KaraokeLine& l = words.Lines()[size_t(line)];
  const double pixels = WordPixels(&words);
  const LaidLine& laid = Laid(words, line, slot, int(pixels));
  const std::vector<std::vector<Piece>>& syllables = laid.syllables;
  const double margin = width() * 0.05;
  const double left = slot == 0 ? margin : std::max(margin, width() - margin - laid.total);
  const double baseline = height() * (slot == 0 ? 0.46 : 0.80);
  const double rubyBaseline = baseline - pixels * 1.02;

  // The wipe: everything left of it is sung.
  double wipe = left;
  for (size_t s = 0; s < syllables.size() && !syllables[s].empty(); ++s) {
    const double from = left + syllables[s].front().left;
    const double to = left + syllables[s].back().left + syllables[s].back().width;
    const double sung = words.Sung(l.first + int(s), tick);
    if (sung <= 0) break;
    wipe = from + (to - from) * sung;
  }
  for (int pass = 0; pass < 2; ++pass) {
    painter.save();
    // First the whole line unsung, then the sung part over it.
    if (pass == 1) painter.setClipRect(QRectF(0, 0, wipe, height()));
    painter.translate(left, baseline);
    const QColor fill = pass == 0 ? WordColour() : SungColour();
    for (const std::vector<Piece>& pieces : syllables) {
      for (const Piece& p : pieces) {
        DrawWords(painter, laid.font, p.basePath, fill);
        if (!p.reading.isEmpty()) {
          // Centred over its kanji, narrowed to their width when it is wider.
          const double shown = std::min(p.readingWidth, p.width);
          painter.save();
          painter.translate(p.left + (p.width - shown) / 2, rubyBaseline - baseline);
          painter.scale(shown / p.readingWidth, 1);
          DrawWords(painter, laid.ruby, p.readingPath, fill);
          painter.restore();
        }
      }
    }
    painter.restore();
    if (pass == 0 && wipe <= left) break;
  }

  // The countdown: a mark for every beat left, above the line's start.
  if (countdownBeats > 0) {
    const double radius = std::max(3.0, pixels * 0.12);
    const double y = rubyBaseline - pixels * kRubyScale - radius;
    painter.setPen(QPen(OutlineColour(), std::max(1.5, radius / 3)));
    painter.setBrush(SungColour());
    for (int i = 0; i < countdownBeats; ++i) {
      painter.drawEllipse(QPointF(left + radius + i * radius * 3, y), radius, radius);
    }
  }
}

}  // namespace vmp
