// The tray icon and the window lifecycle: hiding to the tray, showing again,
// and exiting.
#include "desktop/lanczos.h"
#include "desktop/orvantis_gui.h"
#include "desktop/tray_image.h"
#include "platform/dialogs.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "service/resources.h"

#include <QAction>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kb::desktop {
namespace {

constexpr int TRAY_SIZE = 64;

QImage load_logo(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QImage logo = reader.read();
  if (logo.isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": " + path);
  QImage scaled = lanczos_resize(logo, TRAY_SIZE, TRAY_SIZE);
  if (scaled.isNull()) throw std::runtime_error("the picture could not be scaled");
  return scaled;
}

// An indigo disc with a white ring, on a transparent background.
QImage draw_fallback() {
  QImage picture(TRAY_SIZE, TRAY_SIZE, QImage::Format_ARGB32);
  if (picture.isNull()) throw std::runtime_error("no memory for the picture");
  picture.fill(qRgba(15, 23, 42, 0));
  QPainter p(&picture);
  if (!p.isActive()) throw std::runtime_error("cannot draw on the picture");
  p.setPen(Qt::NoPen);
  // Bounding boxes run from the first to the last pixel, both included.
  p.setBrush(QColor(99, 102, 241, 255));
  p.drawEllipse(QRectF(8, 8, 49, 49));
  QPainterPath ring;
  ring.setFillRule(Qt::OddEvenFill);
  ring.addEllipse(QRectF(20, 20, 25, 25));
  ring.addEllipse(QRectF(24, 24, 17, 17));
  p.fillPath(ring, QColor(248, 250, 252, 255));
  p.end();
  return picture;
}

}  // namespace

QImage make_tray_image(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    try {
      return load_logo(path);
    } catch (const std::exception& e) {
      log::error(std::string("Failed to load tray image from logo file: ") + e.what());
    }
  }
  try {
    return draw_fallback();
  } catch (const std::exception&) {
    QImage black(TRAY_SIZE, TRAY_SIZE, QImage::Format_RGB32);
    black.fill(Qt::black);
    return black;
  }
}

QImage OrvantisGUI::create_tray_image() { return make_tray_image(get_resource_path("Logo@2x.png")); }

void OrvantisGUI::setup_tray() {
  try {
    tray_menu_ = std::make_unique<QMenu>();
    QAction* show = tray_menu_->addAction(QStringLiteral("Show GUI"));
    connect(show, &QAction::triggered, this, [this] { show_window(); });
    tray_menu_->setDefaultAction(show);
    QAction* toggle = tray_menu_->addAction(QStringLiteral("Toggle Server"));
    connect(toggle, &QAction::triggered, this, [this] { post([this] { toggle_server(); }); });
    QAction* exit = tray_menu_->addAction(QStringLiteral("Exit"));
    connect(exit, &QAction::triggered, this, [this] { quit_app(); });

    const QImage picture = create_tray_image();
    tray_icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(picture)), this);
    tray_icon->setObjectName(QStringLiteral("KelvoroBridge"));
    tray_icon->setToolTip(QStringLiteral("KelvoroBridge (Stopped)"));
    tray_icon->setContextMenu(tray_menu_.get());
    connect(tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) show_window();
    });
    // Shown even without a tray: the icon docks once a tray appears.
    tray_icon->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) throw std::runtime_error("no system tray is available");
  } catch (const std::exception& e) {
    log::error(std::string("Failed to setup system tray: ") + e.what());
  }
}

void OrvantisGUI::show_window() {
  post([this] {
    root->showNormal();
    root->raise();
  });
  post([this] { root->activateWindow(); });
}

void OrvantisGUI::hide_window() {
  if (!tray_icon || !QSystemTrayIcon::isSystemTrayAvailable()) {
    // Hidden without a tray, the window could not be shown again, nor the
    // program ended from itself: offer to exit instead, or keep it shown.
    if (platform::desktop_seam().ask_yes_no(root, "KelvoroBridge",
                                            "No system tray is available, so KelvoroBridge cannot keep running in "
                                            "the background.\n\nExit KelvoroBridge?")) {
      quit_app();
    }
    return;
  }
  root->hide();
  try {
    tray_icon->showMessage(QStringLiteral("Minimized to System Tray"),
                           QStringLiteral("KelvoroBridge is running in the background. Double-click the icon to "
                                          "restore the window."));
  } catch (const std::exception& e) {
    log::debug(std::string("Notification error: ") + e.what());
  }
}

void OrvantisGUI::quit_app() {
  log::info("Exiting app completely...");
  if (auto server = state::bridge_server()) server->stop();
  if (tray_icon) {
    try {
      tray_icon->hide();
    } catch (const std::exception& e) {
      log::debug(std::string("Error stopping tray: ") + e.what());
    }
  }
  root->deleteLater();
  // Every record is in the file already; the console gets a moment to catch up.
  log::flush(std::chrono::milliseconds(500));
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kb::desktop
