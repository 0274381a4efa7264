#include "ui/qr_dialog.h"

#include <QApplication>
#include <QThread>

#include <cstdio>

#include <algorithm>

#include "platform/message_sink.h"
#include "transfer/phone_transfer.h"
#include "transfer/qr_encoder.h"
#include "ui/button_group.h"
#include "ui/dialogs.h"
#include "ui/offscreen_control.h"

namespace vmp {

QrPicture::QrPicture(COffScreenControl* control, int margin)
    : control_(control), margin_(margin), encoder_(std::make_unique<CQrEncoder>()) {
  control_->CreateImage();
  control_->Image().fill(Qt::white);
}

QrPicture::~QrPicture() = default;

std::function<void(int, int)>& QrPicture::Beep() {
  // Qt offers the desktop's bell only, without a pitch or length.
  static std::function<void(int, int)> beep = [](int, int) { QApplication::beep(); };
  return beep;
}

void QrPicture::SetText(const std::string& text) {
  text_ = text.substr(0, std::min(text.size(), kMaxText));
  Draw();
}

void QrPicture::Draw() {
  QImage& image = control_->Image();
  image.fill(Qt::white);
  if (!text_.empty() &&
      encoder_->Encode(1, 0, true, -1, text_.data(), static_cast<int>(text_.size()))) {
    const int side = std::min(image.width(), image.height()) - 2 * margin_;
    if (side < 0) {
      Beep()(1000, 200);
    } else {
      const int count = encoder_->moduleCount;
      // Module (i * count / side) for pixel i: the module size is side / count pixels.
      for (int i = 0; i < side; ++i) {
        const int x = i * count / side;
        for (int j = 0; j < side; ++j) {
          if (encoder_->modules[x][j * count / side]) image.setPixel(margin_ + i, margin_ + j, 0xFF000000u);
        }
      }
    }
  }
  Paint();
}

void QrPicture::Paint() { control_->Present(); }

CQrDlg::CQrDlg(const std::string& filePath, const std::string& serverAddress, QWidget* parent)
    : QDialog(parent), filePath_(filePath), serverAddress_(serverAddress) {
  setWindowTitle(QStringLiteral("ダウンロード"));
  setFont(DialogFont());
  ApplyDialogColours(this);
  setFixedSize(140, 180);
  button_ = new COffScreenControl(this);
  pictureControl_ = new COffScreenControl(this);
  pictureControl_->setGeometry(RectLtrb(10, 10, 130, 130));
  pictureControl_->SetId(kPictureControl);
  // The button acts when pressed; the pause lets the pressed face be seen.
  ButtonGroup::Create(2, button_, RectLtrb(20, 140, 120, 170), QStringLiteral("    閉じる"),
                      [this](int) {
                        repaint();
                        QThread::msleep(100);
                        accept();
                      },
                      nullptr);
  ButtonGroup::SetEnabledColour(2, QColor(0, 255, 0));
  picture_ = std::make_unique<QrPicture>(pictureControl_, 10);
  Upload();
}

CQrDlg::~CQrDlg() {
  DeleteUpload();
  ButtonGroup::Destroy(2);
}

void CQrDlg::Upload() {
  CPhoneTransfer transfer(serverAddress_);
  std::string key, detail;
  switch (transfer.Upload(filePath_, key, &detail)) {
    case TransferResult::kOk:
      serverKey_ = key;
      picture_->SetText(serverKey_);
      break;
    case TransferResult::kNotMidi:
      uploadFailed_ = true;
      ShowMessage(kTransferFileTypeMessage);
      break;
    case TransferResult::kFailed:
      uploadFailed_ = true;
      if (!detail.empty()) std::fprintf(stderr, "phone transfer: %s\n", detail.c_str());
      ShowMessage(kTransferErrorMessage);
      break;
  }
}

void CQrDlg::DeleteUpload() {
  if (deleted_ || serverKey_.empty()) return;
  deleted_ = true;
  std::string detail;
  if (!CPhoneTransfer(serverAddress_).Delete(serverKey_, &detail)) {
    if (!detail.empty()) std::fprintf(stderr, "phone transfer: %s\n", detail.c_str());
    ShowMessage(kTransferErrorMessage);
  }
}

void CQrDlg::done(int result) {
  // Every way of closing (the button, Esc, the title bar) deletes the upload.
  DeleteUpload();
  QDialog::done(result);
}

void CQrDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  picture_->Paint();
}

}  // namespace vmp
