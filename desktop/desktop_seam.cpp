#include "desktop/desktop_seam.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <stdexcept>

namespace kb::desktop {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Shows a message box and waits for its answer. With a parent it is modal to
// the parent's window family only: an application-modal box would also block
// the tray icon and its menu.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, const std::string& title,
                                    const std::string& message, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, q(title), q(message), buttons, parent);
  // Like Qt's own static message boxes: the first accepting button is the
  // default; Yes/No has none and answers No to Escape.
  for (QAbstractButton* b : box.buttons()) {
    if (box.buttonRole(b) == QMessageBox::AcceptRole) {
      box.setDefaultButton(qobject_cast<QPushButton*>(b));
      break;
    }
  }
  if (parent) box.setWindowModality(Qt::WindowModal);
  if (box.exec() == -1) return QMessageBox::Cancel;
  return box.standardButton(box.clickedButton());
}

}  // namespace

void QtDesktopSeam::show_info(QWidget* parent, const std::string& title, const std::string& message) {
  run_box(parent, QMessageBox::Information, title, message, QMessageBox::Ok);
}

void QtDesktopSeam::show_error(QWidget* parent, const std::string& title, const std::string& message) {
  run_box(parent, QMessageBox::Critical, title, message, QMessageBox::Ok);
}

bool QtDesktopSeam::ask_yes_no(QWidget* parent, const std::string& title, const std::string& message) {
  return run_box(parent, QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void QtDesktopSeam::set_clipboard(const std::string& text) {
  QClipboard* cb = QGuiApplication::clipboard();
  cb->clear();
  cb->setText(q(text));
}

void QtDesktopSeam::open_url(const std::string& url) {
  if (!QDesktopServices::openUrl(QUrl(q(url)))) throw std::runtime_error("no browser could open " + url);
}

}  // namespace kb::desktop
