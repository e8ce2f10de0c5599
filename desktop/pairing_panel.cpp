// The pairing panel: the secret a client must present, its QR code, and the
// copy and regenerate buttons.
#include "desktop/orvantis_gui.h"
#include "desktop/port_field.h"
#include "desktop/qr_image.h"
#include "desktop/ui_style.h"
#include "platform/dialogs.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/text.h"

#include <QLabel>
#include <QPushButton>

#include <stdexcept>

namespace kb::desktop {
namespace {

// The port for display only: the field's port when valid, otherwise the
// default, without a message.
std::int64_t shown_port(const std::string& field) {
  try {
    return read_port_field(field);
  } catch (const std::invalid_argument&) {
    return DEFAULT_PORT;
  }
}

}  // namespace

void OrvantisGUI::update_pairing_display() {
  const std::string password(trim(password_var.get()));
  pairing_code = password.empty() ? state::shared_secret() : password;
  const std::int64_t port = shown_port(port_var.get());

  code_lbl->setText(QString::fromStdString(*pairing_code));
  set_label_colors(code_lbl, fg_white, bg_dark);
  btn_copy->setEnabled(true);

  const std::string ip = local_ip();
  try {
    qr_photo = QPixmap::fromImage(make_qr_image(pairing_text(ip, port, *pairing_code)));
    if (qr_photo.isNull()) throw std::runtime_error("the picture could not be created");
    qr_lbl->setText(QString());
    qr_lbl->setPixmap(qr_photo);
  } catch (const std::exception& e) {
    log::error(std::string("Failed to generate QR code: ") + e.what());
    qr_photo = QPixmap();
    qr_lbl->setPixmap(QPixmap());
    qr_lbl->setText(QStringLiteral("[QR Code Error]"));
  }
}

void OrvantisGUI::copy_pairing_code() {
  if (!pairing_code || pairing_code->empty()) return;
  auto& seam = platform::desktop_seam();
  seam.set_clipboard(*pairing_code);
  seam.show_info(root, "Copied", "Pairing Code copied to clipboard!");
}

void OrvantisGUI::regenerate_pin() {
  // The next AUTH is compared with the new secret at once.
  const std::string secret = generate_secret();
  state::set_shared_secret(secret);
  try {
    save_secret(secret);
    log::info("Regenerated 8-digit shared secret");
  } catch (const std::exception& e) {
    log::error(std::string("Could not save regenerated secret: ") + e.what());
  }
  update_pairing_display();
}

}  // namespace kb::desktop
