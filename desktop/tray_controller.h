#pragma once

#include <QImage>
#include <QObject>

#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace kb::desktop {

// The tray icon "KelvoroBridge" with its menu: "Show GUI" (also the icon's
// own action), "Toggle Server" and "Exit", each announced by a signal.
// Creating it never fails: a tray that cannot be set up is reported with an
// ERROR record, and `icon()` is then null unless the icon itself exists.
class TrayController : public QObject {
  Q_OBJECT

 public:
  explicit TrayController(QObject* parent);
  ~TrayController() override;

  // The 64 x 64 tray picture: Logo@2x.png scaled, or the drawn fallback.
  static QImage create_tray_image();

  QSystemTrayIcon* icon() const { return icon_; }
  // Whether a tray shows the icon, so a hidden window can be brought back.
  bool docked() const;
  void set_title(const std::string& title);
  void notify_minimized();
  void hide_icon();

 signals:
  void show_requested();
  void toggle_requested();
  void exit_requested();

 private:
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace kb::desktop
