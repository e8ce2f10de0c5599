#pragma once

#include "desktop/palette.h"

#include <QColor>
#include <QFrame>
#include <QWidget>

#include <cstdint>
#include <string>

class QLabel;

namespace kb::desktop {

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

// The status card: whether the server runs, and which device is connected.
class StatusCard : public QFrame {
  Q_OBJECT

 public:
  StatusCard(const Palette& palette, QWidget* parent);

  void show_stopped();
  void show_running(const std::string& ip, std::int64_t port);
  // "None" (or empty) for no device.
  void show_device(const std::string& device);

  StatusDot* status_dot() const { return status_dot_; }
  QFrame* status_indicator() const { return status_indicator_; }
  QLabel* status_lbl() const { return status_lbl_; }
  QLabel* device_lbl() const { return device_lbl_; }

 private:
  const Palette& palette_;
  QFrame* status_indicator_;
  StatusDot* status_dot_;
  QLabel* status_lbl_;
  QLabel* device_lbl_;
};

}  // namespace kb::desktop
