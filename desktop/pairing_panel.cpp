/*
 * Builds the main window's pairing box: a heading, the code label, a QR label and two buttons in
 * one column, whose clicks are passed on as the panel's own signals. show_secret and
 * show_placeholder switch between the two states. The constructor ends in the placeholder state,
 * so the copy button starts disabled. qr_photo_ holds the pixmap on display and is null whenever
 * none is shown.
 */
#include "desktop/pairing_panel.h"

#include "desktop/qr_image.h"
#include "desktop/ui_style.h"
#include "service/logging.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <stdexcept>

namespace kb::desktop {
namespace {

// A bold 9-point button with the "plain" look, which the main window's style sheet colours.
QPushButton* plain_button(const char* text, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setFont(ui_font(9, true));
  button->setCursor(Qt::PointingHandCursor);
  set_look(button, "plain");
  return button;
}

}  // namespace

PairingPanel::PairingPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("code_container"));
  auto* heading = new QLabel(QStringLiteral("PAIRING PIN / PASSWORD"), this);
  heading->setFont(ui_font(8, true));
  set_look(heading, "slate");
  code_lbl_ = new QLabel(this);
  code_lbl_->setFont(ui_font(16, true));
  code_lbl_->setAlignment(Qt::AlignCenter);
  // The placeholder is wider than the container at this size: it wraps.
  code_lbl_->setWordWrap(true);
  // No font or text colour of its own: the error text keeps the toolkit's.
  qr_lbl_ = new QLabel(this);
  qr_lbl_->setAlignment(Qt::AlignCenter);
  btn_copy_ = plain_button("Copy PIN / Password", this);
  btn_regenerate_ = plain_button("Regenerate PIN", this);
  connect(btn_copy_, &QPushButton::clicked, this, &PairingPanel::copy_requested);
  connect(btn_regenerate_, &QPushButton::clicked, this, &PairingPanel::regenerate_requested);

  // Outer margins, side then top and bottom: heading 16, 8, 2; code 16, 2, 2;
  // QR (centred) 4, 4; copy 16, 4, 4; regenerate 16, 4, 8. Gaps add up.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 8, 16, 8);
  column->setSpacing(0);
  column->addWidget(heading, 0, Qt::AlignLeft);
  column->addSpacing(2 + 2);
  column->addWidget(code_lbl_);
  column->addSpacing(2 + 4);
  column->addWidget(qr_lbl_, 0, Qt::AlignHCenter);
  column->addSpacing(4 + 4);
  column->addWidget(btn_copy_);
  column->addSpacing(4 + 4);
  column->addWidget(btn_regenerate_);

  show_placeholder();
}

void PairingPanel::show_secret(const std::string& secret, const std::string& pairing) {
  code_lbl_->setText(QString::fromStdString(secret));
  // Changing the look from placeholder to white recolours the label through the style sheet's look
  // rules.
  set_look(code_lbl_, "white");
  btn_copy_->setEnabled(true);
  try {
    qr_photo_ = QPixmap::fromImage(make_qr_image(pairing));
    // A null pixmap is turned into an exception so that it takes the same error path as a failure
    // in make_qr_image.
    if (qr_photo_.isNull()) throw std::runtime_error("the picture could not be created");
    // Clears any earlier error text before the picture is set.
    qr_lbl_->setText(QString());
    qr_lbl_->setPixmap(qr_photo_);
  } catch (const std::exception& e) {
    log::error(std::string("Failed to generate QR code: ") + e.what());
    // Reset so that qr_photo() reports null after a failure, as it does when no picture is shown.
    qr_photo_ = QPixmap();
    qr_lbl_->setPixmap(QPixmap());
    qr_lbl_->setText(QStringLiteral("[QR Code Error]"));
  }
}

void PairingPanel::show_placeholder() {
  code_lbl_->setText(QStringLiteral("Start server to show pairing code"));
  set_look(code_lbl_, "placeholder");
  // The picture and the error text are both cleared, so neither survives from an earlier
  // show_secret.
  qr_photo_ = QPixmap();
  qr_lbl_->setPixmap(QPixmap());
  qr_lbl_->setText(QString());
  btn_copy_->setEnabled(false);
}

}  // namespace kb::desktop
