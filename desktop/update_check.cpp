#include "desktop/update_check.h"

#include "desktop/ui_style.h"
#include "service/logging.h"
#include "service/text.h"
#include "platform/utf8.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kb::desktop {
namespace {

using namespace std::string_literals;

constexpr int POPUP_WIDTH = 320;
constexpr int POPUP_HEIGHT = 120;

const char* const TITLE_CHECK = "Mise à jour";
const char* const TITLE_NEWER = "Mise à jour disponible";
const char* const TITLE_FAILURE = "Erreur de connexion";
const char* const TEXT_WAITING = "Recherche de mises à jour en cours...";
const char* const TEXT_FAILURE =
    "Impossible de contacter le serveur de mise à jour.\n\n"
    "Veuillez vérifier votre connexion internet et réessayer.";

int floor_half(int v) { return (v - (v < 0 ? 1 : 0)) / 2; }

// Runs `task` on the UI thread once the current event has been handled.
template <class F>
void post_to_ui(F task) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

QNetworkRequest manifest_request(const UpdateSite& site) {
  const QUrl url(QString::fromStdString(site.manifest_url));
  if (url.scheme() != QLatin1String("https")) {
    throw std::runtime_error("the update address must use https: " + site.manifest_url);
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(UPDATE_USER_AGENT));
  request.setTransferTimeout(UPDATE_TIMEOUT_MS);
  // Redirects are followed, but never from https down to plain http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (!site.extra_ca_file.empty()) {
    const auto extra = QSslCertificate::fromPath(QString::fromStdString(site.extra_ca_file));
    if (extra.isEmpty()) throw std::runtime_error("no certificate could be read from " + site.extra_ca_file);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extra);
    request.setSslConfiguration(tls);
  }
  return request;
}

// The body of a finished reply; throws with a readable description when the
// request failed.
std::string reply_body(QNetworkReply& reply, const UpdateSite& site) {
  if (reply.error() == QNetworkReply::OperationCanceledError) {
    // The only thing that cancels the request is its transfer time-out.
    throw std::runtime_error("no answer from " + site.manifest_url + " within " +
                             std::to_string(UPDATE_TIMEOUT_MS / 1000) + " seconds");
  }
  if (reply.error() != QNetworkReply::NoError) throw std::runtime_error(reply.errorString().toStdString());
  const QByteArray body = reply.readAll();
  return std::string(body.constData(), static_cast<std::size_t>(body.size()));
}

// A member that is present must be text; an absent one keeps `value`.
void read_text_member(const boost::json::object& manifest, const char* name, std::string& value) {
  const auto* member = manifest.if_contains(name);
  if (!member) return;
  const auto* text = member->if_string();
  if (!text) throw std::runtime_error("the manifest's \""s + name + "\" is not a text");
  value.assign(text->data(), text->size());
}

std::vector<std::int64_t> version_parts(std::string_view version) {
  std::vector<std::int64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    try {
      parts.push_back(read_whole_number(part));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("version '" + std::string(version) + "': " + e.what());
    }
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

QWidget* make_popup(QWidget* main_window, const Palette& palette) {
  // Dialog-type, so it is transient for the main window and kept above it.
  auto* popup = new QWidget(main_window, Qt::Dialog | Qt::FramelessWindowHint);
  popup->setObjectName("update_popup");
  popup->setAttribute(Qt::WA_DeleteOnClose);
  // Modal to the main window's family only: an application-modal window would
  // also block the tray menu.
  popup->setWindowModality(Qt::WindowModal);
  popup->setWindowTitle(QString::fromUtf8(TITLE_CHECK));
  popup->setFixedSize(POPUP_WIDTH, POPUP_HEIGHT);
  popup->setStyleSheet(QString("QWidget#update_popup { background: %1; }"
                               "QFrame#update_popup_card { background: %2; border: 1px solid %3; }"
                               "QLabel#update_popup_text { color: %4; background: %2; border: none; }")
                           .arg(palette.bg_dark, palette.bg_card, palette.border_color, palette.fg_white));
  popup->setAttribute(Qt::WA_StyledBackground);
  if (main_window) {
    popup->move(main_window->x() + floor_half(main_window->width() - POPUP_WIDTH),
                main_window->y() + floor_half(main_window->height() - POPUP_HEIGHT));
  }

  auto* card = new QFrame(popup);
  card->setObjectName("update_popup_card");
  auto* outer = new QVBoxLayout(popup);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);

  auto* text = new QLabel(QString::fromUtf8(TEXT_WAITING), card);
  text->setObjectName("update_popup_text");
  text->setFont(ui_font(10, true));
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(0, 35, 0, 10);
  inner->addWidget(text, 0, Qt::AlignHCenter | Qt::AlignTop);
  inner->addStretch();
  return popup;
}

}  // namespace

UpdateManifest parse_manifest(std::string_view body, std::string_view home_page) {
  if (!utf8::is_valid(body)) throw std::runtime_error("the manifest is not valid UTF-8");
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(body, ec);
  if (ec) throw std::runtime_error("the manifest is not JSON: " + ec.message());
  const auto* manifest = doc.if_object();
  if (!manifest) throw std::runtime_error("the manifest is not a JSON object");
  UpdateManifest result{CURRENT_VERSION, std::string(home_page)};
  read_text_member(*manifest, "version", result.version);
  read_text_member(*manifest, "download_url", result.download_url);
  return result;
}

bool is_newer_version(std::string_view current, std::string_view latest) {
  const auto ours = version_parts(current);
  const auto theirs = version_parts(latest);
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    if (theirs[i] != ours[i]) return theirs[i] > ours[i];
  }
  return false;
}

void prompt_update(QWidget* main_window, DesktopSeam& seam, const std::string& latest_version,
                   const std::string& download_url) {
  const std::string question = "Une nouvelle version (v" + latest_version +
                               ") de Kelvoro est disponible !\n\n"
                               "Voulez-vous ouvrir le site pour télécharger la dernière version ?";
  if (!seam.ask_yes_no(main_window, TITLE_NEWER, question)) return;
  try {
    seam.open_url(download_url);
  } catch (const std::exception& e) {
    log::error("Failed to open download URL: "s + e.what());
  }
}

namespace {

void report_failure(const QPointer<QWidget>& main_window, DesktopSeam* seam, const std::string& what) {
  log::error("Error checking for updates: " + what);
  post_to_ui([main_window, seam] { seam->show_error(main_window, TITLE_FAILURE, TEXT_FAILURE); });
}

// The reply's outcome, on the UI thread: the popup closes, then the dialog.
void finish_check(QNetworkReply& reply, const UpdateSite& site, const QPointer<QWidget>& main_window,
                  DesktopSeam* seam, const QPointer<QWidget>& popup) {
  if (popup) popup->close();
  try {
    const UpdateManifest manifest = parse_manifest(reply_body(reply, site), site.home_page);
    if (is_newer_version(CURRENT_VERSION, manifest.version)) {
      post_to_ui([main_window, seam, manifest] {
        prompt_update(main_window, *seam, manifest.version, manifest.download_url);
      });
    } else {
      post_to_ui([main_window, seam] {
        seam->show_info(main_window, TITLE_CHECK,
                        "Vous utilisez déjà la dernière version de KelvoroBridge (v"s + CURRENT_VERSION + ").");
      });
    }
  } catch (const std::exception& e) {
    report_failure(main_window, seam, e.what());
  }
}

}  // namespace

void check_for_updates(QWidget* main_window, const Palette& palette, DesktopSeam& seam) {
  QWidget* popup = make_popup(main_window, palette);
  popup->show();
  const QPointer<QWidget> main(main_window), shown(popup);
  const UpdateSite site = update_site();
  try {
    const QNetworkRequest request = manifest_request(site);
    // One manager per check, owned by the main window: a check still under
    // way when the window goes is aborted with it and reports nothing.
    auto* network = new QNetworkAccessManager(main_window);
    QNetworkReply* reply = network->get(request);
    QObject::connect(reply, &QNetworkReply::finished, network, [reply, network, site, main, shown, &seam] {
      network->deleteLater();
      finish_check(*reply, site, main, &seam, shown);
    });
  } catch (const std::exception& e) {
    popup->close();
    report_failure(main, &seam, e.what());
  }
}

}  // namespace kb::desktop
