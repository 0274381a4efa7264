#include "ui/qt_sink.h"

#include <QApplication>
#include <QFileDialog>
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
  if (QThread::currentThread() == qApp->thread()) {
    ask();
  } else {
    QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
  }
  return chosen.toStdString();
}

}  // namespace vmp
