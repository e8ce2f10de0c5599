#include "desktop/qt/update_popup.h"

#include "desktop/core/metrics.h"
#include "desktop/qt/ui_style.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace kb::desktop::qt {
namespace {

int floor_half(int v) { return (v - (v < 0 ? 1 : 0)) / 2; }

}  // namespace

QWidget* open_update_popup(QWidget* main_window, const Palette& palette, const std::string& title,
                           const std::string& message) {
  const auto q = [](const std::string& s) { return QString::fromStdString(s); };
  // Dialog-type, so it is transient for the main window and kept above it.
  auto* popup = new QWidget(main_window, Qt::Dialog | Qt::FramelessWindowHint);
  popup->setObjectName("update_popup");
  popup->setAttribute(Qt::WA_DeleteOnClose);
  // Modal to the main window's family only: an application-modal window would
  // also block the tray menu.
  popup->setWindowModality(Qt::WindowModal);
  popup->setWindowTitle(q(title));
  popup->setFixedSize(metrics::POPUP.width, metrics::POPUP.height);
  popup->setStyleSheet(QString("QWidget#update_popup { background: %1; }"
                               "QFrame#update_popup_card { background: %2; border: 1px solid %3; }"
                               "QLabel#update_popup_text { color: %4; background: %2; border: none; }")
                           .arg(palette.bg_dark, palette.bg_card, palette.border_color, palette.fg_white));
  popup->setAttribute(Qt::WA_StyledBackground);
  popup->move(main_window->x() + floor_half(main_window->width() - metrics::POPUP.width),
              main_window->y() + floor_half(main_window->height() - metrics::POPUP.height));

  auto* card = new QFrame(popup);
  card->setObjectName("update_popup_card");
  auto* outer = new QVBoxLayout(popup);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);
  auto* label = new QLabel(q(message), card);
  label->setObjectName("update_popup_text");
  label->setFont(ui_font(metrics::POPUP_FONT));
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(0, 35, 0, 10);
  inner->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignTop);
  inner->addStretch();
  popup->show();
  return popup;
}

}  // namespace kb::desktop::qt
