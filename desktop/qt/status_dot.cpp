#include "desktop/qt/status_dot.h"

#include <QPainter>

namespace kb::desktop::qt {

StatusDot::StatusDot(QColor background, QWidget* parent) : QWidget(parent), background_(background) {
  setFixedSize(12, 12);
  setFocusPolicy(Qt::NoFocus);
}

void StatusDot::set_color(QColor color) {
  if (color == color_) return;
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

}  // namespace kb::desktop::qt
