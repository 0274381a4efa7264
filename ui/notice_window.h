// Notices that inform while playback starts and ask nothing (the WAV files that stand in for
// a missing sound card, the phone file-size warning, lyrics sung without their readings):
// shown in a small window beside the main window instead of a message box, so that playback
// goes on at once, the controls stay uncovered and every click on them (停止 above all)
// reaches them. A path in a notice (the text "[path]" at its end) stands on a line of its
// own, whole and selectable.
//
// Window thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vmp {

// True for the texts shown as notices rather than boxes.
bool IsPlaybackNotice(std::string_view text);

class CNoticeWindow : public QWidget {
 public:
  // The window notices are placed beside (the main window).
  static void SetAnchor(QWidget* anchor);
  // Shows the notice (a text already shown and not yet closed is not repeated).
  static void Post(const QString& text);
  // The open notice window, if any (tests).
  static CNoticeWindow* Open();

  QStringList Texts() const { return texts_; }

 private:
  explicit CNoticeWindow(QWidget* anchor);
  void Add(const QString& text);
  // Below the anchor, else above it, on the anchor's screen.
  void Place();

  QPointer<QWidget> anchor_;
  QVBoxLayout* notices_;
  QStringList texts_;
};

}  // namespace vmp
