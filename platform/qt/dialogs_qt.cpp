#include "platform/dialogs.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

#include <stdexcept>

namespace kb::platform {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

class QtSeam final : public DesktopSeam {
 public:
  void show_info(QWidget* parent, const std::string& title, const std::string& message) override {
    QMessageBox::information(parent, q(title), q(message));
  }
  void show_error(QWidget* parent, const std::string& title, const std::string& message) override {
    QMessageBox::critical(parent, q(title), q(message));
  }
  bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& message) override {
    return QMessageBox::question(parent, q(title), q(message), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  void set_clipboard(const std::string& text) override {
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    cb->setText(q(text));
  }
  void open_url(const std::string& url) override {
    if (!QDesktopServices::openUrl(QUrl(q(url)))) throw std::runtime_error("no browser could open " + url);
  }
};

DesktopSeam* g_override = nullptr;

}  // namespace

DesktopSeam& desktop_seam() {
  static QtSeam real;
  return g_override ? *g_override : real;
}

void set_desktop_seam(DesktopSeam* seam) { g_override = seam; }

}  // namespace kb::platform
