#pragma once

#include "desktop/core/orvantis_gui.h"
#include "desktop/core/orvantis_view.h"
#include "desktop/qt/text_var.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;

namespace kb::desktop::qt {

class QtSeam;
class SettingsWindow;
class StatusDot;

// The main window on Qt: draws what the controller (OrvantisGUI) decides and
// forwards the user's actions to it. Widgets carry the object names the
// controller's fields have (status_lbl, code_lbl, btn_toggle, ...); the tray
// icon is the child object "KelvoroBridge". Built shown; `seam` and `backend`
// must outlive it.
class MainWindow final : public QWidget, public OrvantisView {
  Q_OBJECT

 public:
  MainWindow(QtSeam& seam, BridgeBackend& backend, UpdateSiteSource update_site);
  ~MainWindow() override;

  OrvantisGUI& controller() { return *gui_; }

  // OrvantisView.
  void render(const WindowState& state) override;
  void show_window() override;
  void withdraw_window() override;
  bool tray_docked() const override;
  void show_tray_notification(const std::string& title, const std::string& message) override;
  void remove_tray_icon() override;
  void open_settings_window() override;
  void show_update_popup(const std::string& title, const std::string& message) override;
  void close_update_popup() override;
  void quit() override;

 protected:
  // The title bar's close button hides the window; it never ends the program.
  void closeEvent(QCloseEvent* event) override;

 private:
  void setup_ui();
  // The steps of setup_ui(): the window's parts, top to bottom.
  QWidget* make_header();
  QWidget* make_status_card();
  QWidget* make_button_row();
  QWidget* make_main_card();
  void fill_pairing_panel(QFrame* panel);
  void setup_tray();
  void load_window_icon();

  QtSeam& seam_;
  const Palette palette_;
  TextVar port_var_;
  TextVar password_var_;
  bool rendering_ = false;
  WindowState shown_;

  StatusDot* status_dot_ = nullptr;
  QLabel* status_lbl_ = nullptr;
  QLabel* device_lbl_ = nullptr;
  QLabel* code_lbl_ = nullptr;
  QLabel* qr_lbl_ = nullptr;
  QPushButton* btn_copy_ = nullptr;
  QPushButton* btn_regenerate_ = nullptr;
  QLabel* browser_caption_ = nullptr;
  QLabel* browser_qr_lbl_ = nullptr;
  QLabel* browser_address_ = nullptr;
  QPushButton* btn_toggle_ = nullptr;
  QPushButton* btn_settings_ = nullptr;
  std::unique_ptr<QMenu> tray_menu_;
  QSystemTrayIcon* tray_icon_ = nullptr;
  QPointer<SettingsWindow> settings_;
  QPointer<QWidget> popup_;

  // Last: built once the widgets exist, gone before them.
  std::unique_ptr<OrvantisGUI> gui_;
};

}  // namespace kb::desktop::qt
