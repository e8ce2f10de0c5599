#include "desktop/tray_controller.h"

#include "desktop/tray_image.h"
#include "service/logging.h"
#include "service/resources.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace kb::desktop {

QImage TrayController::create_tray_image() { return make_tray_image(get_resource_path("Logo@2x.png")); }

TrayController::TrayController(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
  QAction* show = menu_->addAction(QStringLiteral("Show GUI"));
  connect(show, &QAction::triggered, this, &TrayController::show_requested);
  menu_->setDefaultAction(show);
  QAction* toggle = menu_->addAction(QStringLiteral("Toggle Server"));
  // Queued: the menu has closed before the server starts or stops.
  connect(toggle, &QAction::triggered, this, &TrayController::toggle_requested, Qt::QueuedConnection);
  QAction* exit = menu_->addAction(QStringLiteral("Exit"));
  connect(exit, &QAction::triggered, this, &TrayController::exit_requested);

  icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(create_tray_image())), this);
  icon_->setObjectName(QStringLiteral("KelvoroBridge"));
  icon_->setToolTip(QStringLiteral("KelvoroBridge (Stopped)"));
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit show_requested();
  });
  // Shown even without a tray: the icon docks once a tray appears.
  icon_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) log::error("Failed to setup system tray: no system tray is available");
}

TrayController::~TrayController() { hide_icon(); }

bool TrayController::docked() const { return icon_ && QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayController::set_title(const std::string& title) {
  if (icon_) icon_->setToolTip(QString::fromStdString(title));
}

void TrayController::notify_minimized() {
  if (!icon_) return;
  icon_->showMessage(QStringLiteral("Minimized to System Tray"),
                     QStringLiteral("KelvoroBridge is running in the background. Double-click the icon to restore "
                                    "the window."));
}

void TrayController::hide_icon() {
  if (icon_) icon_->hide();
}

}  // namespace kb::desktop
