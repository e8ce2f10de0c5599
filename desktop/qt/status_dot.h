#pragma once

#include <QColor>
#include <QWidget>

namespace kb::desktop::qt {

// The small drawing area left of the status text: a filled circle with the
// bounding box (2, 2)-(10, 10) on the card colour.
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  StatusDot(QColor background, QWidget* parent);
  void set_color(QColor color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor background_;
  QColor color_;
};

}  // namespace kb::desktop::qt
