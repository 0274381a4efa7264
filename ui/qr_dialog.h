// The phone transfer dialog (CQrDlg, "ダウンロード"): uploads the transfer file when it
// opens, shows the server's download address as a QR code, and deletes the upload when
// it closes. QrPicture draws the symbol into an off-screen image.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

namespace vmp {

class COffScreenControl;
class CQrEncoder;

class QrPicture {
 public:
  static constexpr size_t kMaxText = 1023;
  // The symbol is drawn on `control` (whose image is white) inside a margin of `margin`
  // pixels on every side.
  QrPicture(COffScreenControl* control, int margin);
  ~QrPicture();
  // Keeps at most kMaxText bytes (Shift-JIS) and redraws.
  void SetText(const std::string& text);
  const std::string& Text() const { return text_; }
  // Fills the image with white and, when the text encodes, draws the symbol scaled to
  // the smaller side less the margins (a fractional module size); a negative size beeps.
  void Draw();
  void Paint();
  // The sound for a picture too small to draw in (1000 Hz, 200 ms); tests replace it.
  static std::function<void(int hz, int ms)>& Beep();

 private:
  COffScreenControl* control_;
  int margin_;
  std::string text_;
  std::unique_ptr<CQrEncoder> encoder_;
};

class CQrDlg : public QDialog {
 public:
  static constexpr int kPictureControl = 1018;
  static constexpr int kCloseControl = 1019;
  // Uploads `filePath` to the transfer server at `serverAddress` before the dialog shows.
  CQrDlg(const std::string& filePath, const std::string& serverAddress, QWidget* parent);
  ~CQrDlg() override;

  const std::string& ServerKey() const { return serverKey_; }
  // True when the upload failed (its message has been shown): there is nothing to show.
  bool UploadFailed() const { return uploadFailed_; }
  QrPicture& Picture() { return *picture_; }
  COffScreenControl* PictureControl() const { return pictureControl_; }
  COffScreenControl* ButtonControl() const { return button_; }

 protected:
  void done(int result) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Upload();
  // Sends the delete request once, when there is something to delete.
  void DeleteUpload();

  std::string filePath_;
  std::string serverAddress_;
  std::string serverKey_;
  COffScreenControl* button_;
  COffScreenControl* pictureControl_;
  std::unique_ptr<QrPicture> picture_;
  bool deleted_ = false;
  bool uploadFailed_ = false;
};

}  // namespace vmp
