#include "desktop/qt/qt_seam.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QWidget>

#include <stdexcept>

namespace kb::desktop::qt {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Shows a message box and waits for its answer. With a parent it is modal to
// the parent's window family only.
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

QNetworkRequest network_request(const HttpsRequest& r) {
  QNetworkRequest request(QUrl(q(r.url)));
  request.setHeader(QNetworkRequest::UserAgentHeader, q(r.user_agent));
  request.setTransferTimeout(r.timeout_ms);
  // Redirects are followed, but never from https down to plain http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!r.extra_ca_file.empty()) {
    const auto extra = QSslCertificate::fromPath(q(r.extra_ca_file));
    if (extra.isEmpty()) throw std::runtime_error("no certificate could be read from " + r.extra_ca_file);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extra);
    request.setSslConfiguration(tls);
  }
  return request;
}

HttpsReply reply_of(QNetworkReply& reply, const HttpsRequest& request) {
  if (reply.error() == QNetworkReply::OperationCanceledError) {
    // The only thing that cancels the request is its transfer time-out.
    return {false, {}, "no answer from " + request.url + " within " + std::to_string(request.timeout_ms / 1000) +
                           " seconds"};
  }
  if (reply.error() != QNetworkReply::NoError) return {false, {}, reply.errorString().toStdString()};
  const QByteArray body = reply.readAll();
  return {true, std::string(body.constData(), static_cast<std::size_t>(body.size())), {}};
}

}  // namespace

QtSeam::QtSeam() = default;

QtSeam::~QtSeam() {
  std::lock_guard lock(post_mutex_);
  closed_ = true;
}

void QtSeam::show_info(const std::string& title, const std::string& message) {
  run_box(main_window_, QMessageBox::Information, title, message, QMessageBox::Ok);
}

void QtSeam::show_error(const std::string& title, const std::string& message) {
  run_box(main_window_, QMessageBox::Critical, title, message, QMessageBox::Ok);
}

bool QtSeam::ask_yes_no(const std::string& title, const std::string& message) {
  return run_box(main_window_, QMessageBox::Question, title, message, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void QtSeam::set_clipboard(const std::string& text) {
  QClipboard* cb = QGuiApplication::clipboard();
  cb->clear();
  cb->setText(q(text));
}

void QtSeam::open_url(const std::string& url) {
  if (!QDesktopServices::openUrl(QUrl(q(url)))) throw std::runtime_error("no browser could open " + url);
}

void QtSeam::post(std::function<void()> task) {
  std::lock_guard lock(post_mutex_);
  if (closed_) return;
  // Queued onto this object: tasks still waiting when it goes are dropped with it.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void QtSeam::https_get(const HttpsRequest& request, std::function<void(HttpsReply)> done) {
  QNetworkRequest prepared;
  try {
    prepared = network_request(request);
  } catch (const std::exception& e) {
    post([done, error = std::string(e.what())] { done({false, {}, error}); });
    return;
  }
  // One manager per request, so no connection or TLS session of an earlier
  // one is reused. It belongs to the seam: a request still under way when the
  // seam goes is aborted and reports nothing.
  auto* network = new QNetworkAccessManager(this);
  QNetworkReply* reply = network->get(prepared);
  connect(reply, &QNetworkReply::finished, this, [network, reply, request, done] {
    network->deleteLater();
    done(reply_of(*reply, request));
  });
}

Picture QtSeam::load_png(const std::string& path) {
  QImageReader reader(q(path));
  const QImage image = reader.read();
  if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString() + ": " + path);
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  Picture picture(rgba.width(), rgba.height());
  picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  for (int y = 0; y < rgba.height(); ++y) {
    const auto* line = rgba.constScanLine(y);
    std::copy(line, line + picture.width * 4, &picture.rgba[static_cast<std::size_t>(y) * picture.width * 4]);
  }
  return picture;
}

}  // namespace kb::desktop::qt
