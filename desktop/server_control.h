#pragma once

#include <QFrame>

class QPushButton;

namespace kb::desktop {

// The button row at the main window's bottom edge: the start/stop button,
// stretching, and the settings button.
class ServerControl : public QFrame {
  Q_OBJECT

 public:
  explicit ServerControl(QWidget* parent);

  // "Start Bridge Server"; held, it turns pink before the first stop and
  // indigo after one.
  void show_start(bool after_stop);
  // "Stop Bridge Server" in red.
  void show_stop();

  QPushButton* btn_toggle() const { return btn_toggle_; }
  QPushButton* btn_settings() const { return btn_settings_; }

 signals:
  void toggle_requested();
  void settings_requested();

 private:
  QPushButton* btn_toggle_;
  QPushButton* btn_settings_;
};

}  // namespace kb::desktop
