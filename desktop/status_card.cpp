#include "desktop/status_card.h"

#include "desktop/ui_style.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kb::desktop {

StatusDot::StatusDot(QColor background, QWidget* parent) : QWidget(parent), background_(background) {
  setFixedSize(12, 12);
  setFocusPolicy(Qt::NoFocus);
}

void StatusDot::set_color(QColor color) {
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  if (!color_.isValid()) return;
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(QRectF(2, 2, 8, 8));
}

StatusCard::StatusCard(const Palette& palette, QWidget* parent) : QFrame(parent), palette_(palette) {
  setObjectName(QStringLiteral("status_card"));
  status_indicator_ = new QFrame(this);
  status_indicator_->setObjectName(QStringLiteral("status_indicator"));
  status_dot_ = new StatusDot(QColor(palette_.bg_card), status_indicator_);
  status_lbl_ = new QLabel(status_indicator_);
  status_lbl_->setFont(ui_font(10, true));
  device_lbl_ = new QLabel(this);
  device_lbl_->setFont(ui_font(10, true));
  device_lbl_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  // The dot, 8 pixels, the text and 8 pixels on the left of the row.
  auto* row = new QHBoxLayout(status_indicator_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(status_dot_);
  row->addSpacing(8);
  row->addWidget(status_lbl_);
  row->addSpacing(8);
  row->addStretch(1);

  // Row: side 16, top 12, bottom 4; device label: side 16, top 4, bottom 12.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(4 + 4);
  column->addWidget(status_indicator_);
  column->addWidget(device_lbl_);

  show_stopped();
  show_device("None");
}

void StatusCard::show_stopped() {
  status_dot_->set_color(QColor(palette_.status_red));
  status_lbl_->setText(QStringLiteral("Status: Stopped"));
  set_look(status_lbl_, "slate");
}

void StatusCard::show_running(const std::string& ip, std::int64_t port) {
  status_dot_->set_color(QColor(palette_.status_green));
  status_lbl_->setText(QString::fromStdString("Status: Running (ws://" + ip + ":" + std::to_string(port) + ")"));
  set_look(status_lbl_, "green");
}

void StatusCard::show_device(const std::string& device) {
  if (!device.empty() && device != "None") {
    device_lbl_->setText(QString::fromStdString("Device Connected: " + device));
    set_look(device_lbl_, "green");
  } else {
    device_lbl_->setText(QStringLiteral("Device Connected: None"));
    set_look(device_lbl_, "slate");
  }
}

}  // namespace kb::desktop
