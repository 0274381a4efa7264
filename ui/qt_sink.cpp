#include "ui/qt_sink.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdlib>

namespace vmp {

MessageAnswer QtMessageSink::Show(std::string_view text, MessageButtons buttons) {
  const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  MessageAnswer answer = MessageAnswer::Ok;
  auto show = [&] {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("VelmorantPlayer"), message,
                    buttons == MessageButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                        : QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    answer = box.exec() == QMessageBox::Cancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
  };
  if (QThread::currentThread() == qApp->thread()) {
    show();
  } else {
    QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
  }
  return answer;
}

void QtMessageSink::EndProgram(uint32_t code) { std::exit(static_cast<int>(code)); }

}  // namespace vmp
