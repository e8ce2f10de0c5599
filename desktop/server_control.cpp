#include "desktop/server_control.h"

#include "desktop/ui_style.h"

#include <QBoxLayout>
#include <QPushButton>

namespace kb::desktop {

ServerControl::ServerControl(QWidget* parent) : QFrame(parent) {
  btn_toggle_ = new QPushButton(this);
  btn_toggle_->setFont(ui_font(11, true));
  btn_toggle_->setCursor(Qt::PointingHandCursor);
  btn_settings_ = new QPushButton(QString::fromUtf8("Settings \u2699"), this);
  btn_settings_->setFont(ui_font(11, true));
  btn_settings_->setCursor(Qt::PointingHandCursor);
  set_look(btn_settings_, "plain");
  connect(btn_toggle_, &QPushButton::clicked, this, &ServerControl::toggle_requested);
  connect(btn_settings_, &QPushButton::clicked, this, &ServerControl::settings_requested);

  // The toggle's right margin 8 and the settings button's left margin 8.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8 + 8);
  row->addWidget(btn_toggle_, 1);
  row->addWidget(btn_settings_, 0);

  show_start(false);
}

void ServerControl::show_start(bool after_stop) {
  btn_toggle_->setText(QStringLiteral("Start Bridge Server"));
  set_look(btn_toggle_, after_stop ? "restart" : "start");
}

void ServerControl::show_stop() {
  btn_toggle_->setText(QStringLiteral("Stop Bridge Server"));
  set_look(btn_toggle_, "stop");
}

}  // namespace kb::desktop
