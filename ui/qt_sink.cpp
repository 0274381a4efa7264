/*
 * Routes every report to the window thread. On that thread a box is shown at once. A worker's
 * notices and end requests join items_ under mutex_, and a queued call on context_ later runs
 * ShowQueued on the window thread to show them. A worker's question puts an Answer from its own
 * stack in the queue and sleeps on answered_ until ShowQueued or Close marks it given. After Close
 * sets closed_, texts go to stderr and questions return Ok. QtChooseFileName moves its file dialog
 * to the application thread in the same way.
 */
#include "ui/qt_sink.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "ui/notice_window.h"

namespace vmp {
namespace {

// Any result other than Cancel counts as Ok. exec runs a nested event loop, so queued calls such
// as ShowQueued can run while the box is open.
MessageAnswer ShowBox(const QString& text, MessageButtons buttons) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("VelmorantPlayer"), text,
                  buttons == MessageButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                      : QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Cancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
}

}  // namespace

QtMessageSink::QtMessageSink() = default;

QtMessageSink::~QtMessageSink() { Close(); }

MessageAnswer QtMessageSink::Show(std::string_view text, MessageButtons buttons) {
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Notices that only inform while playback starts hold nothing up and cover nothing.
  if (buttons == MessageButtons::Ok && IsPlaybackNotice(text)) {
    // A worker's notice is posted through context_ so that it reaches the window thread. After
    // Close the text is printed instead.
    if (QThread::currentThread() == context_.thread()) {
      CNoticeWindow::Post(message);
    } else {
      std::lock_guard lock(mutex_);
      if (closed_) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
      } else {
        QMetaObject::invokeMethod(&context_, [message] { CNoticeWindow::Post(message); }, Qt::QueuedConnection);
      }
    }
    return MessageAnswer::Ok;
  }
  // The window thread would be the one to answer a queued question, so it shows its own boxes,
  // questions included, synchronously.
  if (QThread::currentThread() == context_.thread()) return ShowBox(message, buttons);
  if (buttons == MessageButtons::Ok) {
    Enqueue({message, buttons, nullptr, std::nullopt});
    return MessageAnswer::Ok;
  }
  // answer lives on this worker's stack. The pointer in items_ stays valid because this call
  // cannot return until answer.given is set, either by ShowQueued after the box or by Close when
  // it drops the item.
  Answer answer;
  std::unique_lock lock(mutex_);
  if (closed_) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return MessageAnswer::Ok;
  }
  items_.push_back({message, buttons, &answer, std::nullopt});
  // The lock is released before posting so the window thread can take mutex_ in ShowQueued. The
  // wait's predicate ignores wakes meant for other workers' answers.
  lock.unlock();
  QMetaObject::invokeMethod(&context_, [this] { ShowQueued(); }, Qt::QueuedConnection);
  lock.lock();
  answered_.wait(lock, [&] { return answer.given; });
  return answer.value;
}

void QtMessageSink::EndProgram(uint32_t code) {
  if (QThread::currentThread() == context_.thread()) std::exit(static_cast<int>(code));
  // The item carries no text, so when the sink is closed only the exit runs.
  Enqueue({QString(), MessageButtons::Ok, nullptr, code});
}

void QtMessageSink::Enqueue(Item item) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      items_.push_back(item);
      queued = true;
    }
  }
  if (queued) {
    QMetaObject::invokeMethod(&context_, [this] { ShowQueued(); }, Qt::QueuedConnection);
    return;
  }
  // Closed: nobody reads boxes any more, so the text goes where the command line's go.
  if (!item.text.isEmpty()) std::fprintf(stderr, "%s\n", item.text.toUtf8().constData());
  // Closed case: the program ends here. Output is flushed and _Exit skips exit handlers. Only the
  // low 8 bits of the code remain, so 257 ends with 1.
  if (item.endProgram) {
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(*item.endProgram & 0xFF));
  }
}

void QtMessageSink::ShowQueued() {
  std::unique_lock lock(mutex_);
  // A box already open runs a nested event loop; the loop below shows the rest after it.
  if (showing_) return;
  showing_ = true;
  // Items are taken out one at a time under the lock, and the lock is dropped while the box is
  // open, so workers can keep queuing during it.
  while (!items_.empty()) {
    Item item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    // An end item ends the program as soon as it is reached, after every item queued before it has
    // been shown; items behind it are never shown.
    if (item.endProgram) std::exit(static_cast<int>(*item.endProgram));
    const MessageAnswer value = ShowBox(item.text, item.buttons);
    lock.lock();
    // notify_all wakes every waiting worker, and each one checks only its own answer.given.
    if (item.answer) {
      item.answer->value = value;
      item.answer->given = true;
      answered_.notify_all();
    }
  }
  showing_ = false;
}

void QtMessageSink::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Questions are marked given with value left at its default Ok, so no worker stays blocked once
  // the event loop has ended.
  for (Item& item : items_) {
    if (item.answer) item.answer->given = true;
  }
  items_.clear();
  answered_.notify_all();
}

size_t QtMessageSink::Pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

// The frequency and duration are ignored. A beep from another thread is queued to the application
// object.
void QtMessageSink::Beep(int, int) {
  if (QThread::currentThread() == qApp->thread()) {
    QApplication::beep();
  } else {
    QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
  }
}

std::string QtChooseFileName(bool save, std::string_view extension, std::string_view filter) {
  // "vvd files|*.vvd|" becomes the dialog's "vvd files (*.vvd)".
  QString nameFilter;
  const QStringList parts =
      QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split('|');
  // Parts are taken in pairs. The bound i + 1 < size skips an odd last part, such as the empty one
  // after a final '|', so "a|*.a|b|*.b|" gives "a (*.a);;b (*.b)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (!nameFilter.isEmpty()) nameFilter += QStringLiteral(";;");
    nameFilter += parts[i] + QStringLiteral(" (") + parts[i + 1] + QStringLiteral(")");
  }
  QString chosen;
  auto ask = [&] {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size())));
    if (!nameFilter.isEmpty()) dialog.setNameFilter(nameFilter);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      chosen = dialog.selectedFiles().front();
    }
  };
  // The branch keeps the blocking call off the application thread, where it would wait on itself.
  // Because BlockingQueuedConnection makes the caller wait, the by-reference captures in ask stay
  // alive and chosen is set before it is read.
  if (QThread::currentThread() == qApp->thread()) {
    ask();
  } else {
    QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
  }
  return chosen.toStdString();
}

}  // namespace vmp
