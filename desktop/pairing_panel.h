#pragma once

#include <QFrame>
#include <QPixmap>

#include <string>

class QLabel;
class QPushButton;

namespace kb::desktop {

// The code container of the main window: the secret a client must present,
// the QR code of the pairing text, and the copy and regenerate buttons.
class PairingPanel : public QFrame {
  Q_OBJECT

 public:
  explicit PairingPanel(QWidget* parent);

  // The secret in the code label and the QR code of `pairing`; "[QR Code
  // Error]" in place of the picture (with an ERROR record) when it cannot be
  // drawn. Enables the copy button.
  void show_secret(const std::string& secret, const std::string& pairing);
  // The stopped panel: the placeholder text, no picture, copy disabled.
  void show_placeholder();

  // The picture on display; null while none is.
  const QPixmap& qr_photo() const { return qr_photo_; }
  QLabel* code_lbl() const { return code_lbl_; }
  QLabel* qr_lbl() const { return qr_lbl_; }
  QPushButton* btn_copy() const { return btn_copy_; }
  QPushButton* btn_regenerate() const { return btn_regenerate_; }

 signals:
  void copy_requested();
  void regenerate_requested();

 private:
  QLabel* code_lbl_;
  QLabel* qr_lbl_;
  QPushButton* btn_copy_;
  QPushButton* btn_regenerate_;
  QPixmap qr_photo_;
};

}  // namespace kb::desktop
