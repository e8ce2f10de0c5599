#pragma once

#include "desktop/core/desktop_seam.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>

class QWidget;

namespace kb::desktop::qt {

// The desktop seam on Qt: message boxes modal to the main window only (an
// application-modal box would also block the tray menu), the clipboard, the
// URL launcher, queued calls onto the UI thread, QNetworkAccessManager for
// the HTTPS GET and QImageReader for PNG files.
class QtSeam : public QObject, public DesktopSeam {
  Q_OBJECT

 public:
  QtSeam();
  ~QtSeam() override;

  // The window the dialogs belong to; none until set.
  void set_main_window(QWidget* window) { main_window_ = window; }

  void show_info(const std::string& title, const std::string& message) override;
  void show_error(const std::string& title, const std::string& message) override;
  bool ask_yes_no(const std::string& title, const std::string& message) override;
  void set_clipboard(const std::string& text) override;
  void open_url(const std::string& url) override;
  void post(std::function<void()> task) override;
  void https_get(const HttpsRequest& request, std::function<void(HttpsReply)> done) override;
  Picture load_png(const std::string& path) override;

 private:
  QPointer<QWidget> main_window_;
  std::mutex post_mutex_;
  bool closed_ = false;  // under post_mutex_
};

}  // namespace kb::desktop::qt
