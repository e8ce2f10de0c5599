// The update check against a real HTTPS server on 127.0.0.1 with a test
// certificate authority, on a private Xvfb display. Dialogs and the browser
// are recorded at the desktop seam.
#include "desktop/core/orvantis_gui.h"
#include "desktop/core/orvantis_view.h"
#include "desktop/qt/qt_seam.h"
#include "desktop/qt/settings_window.h"
#include "desktop/qt/update_popup.h"
#include "tests/fakes/recording_bridge_backend.h"
#include "service/logging.h"
#include "tests/support/test_support.h"
#include "tests/support/update_site.h"
#include "tests/support/xvfb.h"
#include "tests/gui/window_checks.h"

#include <QApplication>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kb::desktop {
namespace {

using qt::SettingsWindow;
using qt::TextVar;

using namespace std::chrono_literals;
using test::ChildProcess;
using test::TempDir;

const std::string UP_TO_DATE = "Vous utilisez déjà la dernière version de KelvoroBridge (v1.0.0).";
const std::string FAILURE =
    "Impossible de contacter le serveur de mise à jour.\n\n"
    "Veuillez vérifier votre connexion internet et réessayer.";

std::string newer_text(const std::string& version) {
  return "Une nouvelle version (v" + version +
         ") de Kelvoro est disponible !\n\nVoulez-vous ouvrir le site pour télécharger la dernière version ?";
}

struct Dialog {
  std::string kind;  // info, error, ask
  std::string title;
  std::string message;
  bool popup_open;  // whether a waiting popup was still on screen then
};

// The Qt seam (its HTTPS GET) with the dialogs and the browser recorded.
class RecordingSeam final : public qt::QtSeam {
 public:
  std::vector<Dialog> dialogs;
  std::vector<std::string> opened;
  bool answer_yes = true;
  bool fail_open = false;
  static inline int dialogs_anywhere = 0;

  void show_info(const std::string& t, const std::string& m) override { record("info", t, m); }
  void show_error(const std::string& t, const std::string& m) override { record("error", t, m); }
  bool ask_yes_no(const std::string& t, const std::string& m) override {
    record("ask", t, m);
    return answer_yes;
  }
  void set_clipboard(const std::string&) override {}
  void open_url(const std::string& url) override {
    if (fail_open) throw std::runtime_error("no browser here");
    opened.push_back(url);
  }

 private:
  void record(const char* kind, const std::string& t, const std::string& m) {
    bool popup = false;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      popup = popup || (w->objectName() == "update_popup" && w->isVisible());
    }
    dialogs.push_back({kind, t, m, popup});
    ++dialogs_anywhere;
  }
};

// A main window that only shows the update popup, the way the Qt window does.
class PopupView final : public OrvantisView {
 public:
  explicit PopupView(QWidget& main) : main_(main) {}
  void render(const WindowState&) override {}
  void show_window() override {}
  void withdraw_window() override {}
  bool tray_docked() const override { return true; }
  void show_tray_notification(const std::string&, const std::string&) override {}
  void remove_tray_icon() override {}
  void open_settings_window() override {}
  void show_update_popup(const std::string& title, const std::string& message) override {
    popup_ = qt::open_update_popup(&main_, Palette{}, title, message);
  }
  void close_update_popup() override {
    if (popup_) popup_->close();
  }
  void quit() override {}

 private:
  QWidget& main_;
  QPointer<QWidget> popup_;
};

// A main window with its controller, the seam and a recorded bridge.
struct Window {
  Window() { seam.set_main_window(&widget); }
  QWidget widget;
  RecordingSeam seam;
  PopupView view{widget};
  test::RecordingBridgeBackend backend;
  OrvantisGUI gui{view, seam, backend, test::update_site_from_environment};
};

void run_ok(std::vector<std::string> argv, const std::filesystem::path& cwd) {
  ChildProcess p({std::move(argv), cwd, {}, false});
  const auto status = p.wait(30s);
  ASSERT_EQ(status, 0) << p.err();
}

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
void make_ca_and_server(const std::filesystem::path& dir, const std::string& name) {
  const std::string ossl = "/usr/bin/openssl";
  const auto p = [&](const char* suffix) { return (dir / (name + suffix)).string(); };
  run_ok({ossl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          p("-ca.key"), "-out", p("-ca.pem"), "-days", "3", "-subj", "/CN=" + name + " test CA", "-addext",
          "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
         dir);
  run_ok({ossl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
          p("-server.key"), "-out", p("-server.csr"), "-subj", "/CN=127.0.0.1"},
         dir);
  test::write_file(p("-ext.cnf"),
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  run_ok({ossl, "x509", "-req", "-in", p("-server.csr"), "-CA", p("-ca.pem"), "-CAkey", p("-ca.key"),
          "-CAcreateserial", "-out", p("-server.pem"), "-days", "3", "-extfile", p("-ext.cnf")},
         dir);
}

struct Server {
  std::filesystem::path docroot;
  std::unique_ptr<ChildProcess> process;
  std::string base_url;
};

Server start_server(const std::filesystem::path& dir, const std::string& name) {
  Server s;
  s.docroot = dir / (name + "-docroot");
  std::filesystem::create_directories(s.docroot);
  s.process = std::make_unique<ChildProcess>(ChildProcess::Options{
      {"/usr/bin/python3", std::string(KB_SOURCE_DIR) + "/tests/integration/update_server.py",
       (dir / (name + "-server.pem")).string(), (dir / (name + "-server.key")).string(), s.docroot.string()},
      dir,
      {},
      false});
  if (!s.process->wait_for_output("listening ", 20s)) {
    throw std::runtime_error("server did not start: " + s.process->err());
  }
  const std::string out = s.process->out();
  const auto at = out.find("listening ") + 10;
  s.base_url = "https://127.0.0.1:" + std::to_string(std::stoi(out.substr(at)));
  return s;
}

// A TCP listener that completes connections (in the kernel's backlog) and
// never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("silent listener failed");
    }
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class UpdateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb();
    dir_ = new TempDir();
    make_ca_and_server(dir_->path(), "trusted");
    make_ca_and_server(dir_->path(), "stranger");
    trusted_ = new Server(start_server(dir_->path(), "trusted"));
    stranger_ = new Server(start_server(dir_->path(), "stranger"));
    log_file_ = dir_->path() / "server.log";
    log::setup(log_file_);
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char arg0[] = "test_update_check";
    static char* argv[] = {arg0, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    delete stranger_;
    delete trusted_;
    delete dir_;
    delete xvfb_;
  }

  void SetUp() override {
    use_site(trusted_->base_url, "trusted");
    main_.setFixedSize(421, 719);
    main_.move(101, 57);
    main_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
  }

  static void use_site(const std::string& base, const std::string& ca) {
    ::setenv("KB_UPDATE_BASE_URL", base.c_str(), 1);
    ::setenv("KB_UPDATE_CA_FILE", (dir_->path() / (ca + "-ca.pem")).c_str(), 1);
  }
  static void serve(const std::optional<std::string>& manifest) {
    const auto file = trusted_->docroot / "version.json";
    std::filesystem::remove(file);
    std::filesystem::remove(trusted_->docroot / "version.json.redirect");
    if (manifest) test::write_file(file, *manifest);
  }
  static std::string log_text() { return test::read_file(log_file_); }

  QWidget* find_popup() {
    QWidget* found = nullptr;
    for (QWidget* w : main_.findChildren<QWidget*>("update_popup")) {
      if (w->isVisible()) found = w;
    }
    return found;
  }

  // Runs one check and waits for its dialog; the popup must be gone by then.
  Dialog check() {
    seam_.dialogs.clear();
    seam_.opened.clear();
    gui_.check_for_updates();
    EXPECT_NE(find_popup(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(find_popup(), nullptr);
    if (seam_.dialogs.empty()) return {};
    EXPECT_EQ(seam_.dialogs.size(), 1u);
    EXPECT_FALSE(seam_.dialogs[0].popup_open) << "the popup must close before the outcome shows";
    return seam_.dialogs[0];
  }

  void expect_failure(const std::string& what) {
    const auto before = log_text().size();
    const Dialog d = check();
    EXPECT_EQ(d.kind, "error") << what;
    EXPECT_EQ(d.title, "Erreur de connexion") << what;
    EXPECT_EQ(d.message, FAILURE) << what;
    const std::string added = log_text().substr(before);
    EXPECT_NE(added.find("[ERROR] Error checking for updates: "), std::string::npos) << what << "\n" << added;
  }

  static test::Xvfb* xvfb_;
  static TempDir* dir_;
  static Server* trusted_;
  static Server* stranger_;
  static std::filesystem::path log_file_;
  static QApplication* app_;
  Window window_;
  QWidget& main_ = window_.widget;
  RecordingSeam& seam_ = window_.seam;
  OrvantisGUI& gui_ = window_.gui;
};

test::Xvfb* UpdateCheck::xvfb_ = nullptr;
TempDir* UpdateCheck::dir_ = nullptr;
Server* UpdateCheck::trusted_ = nullptr;
Server* UpdateCheck::stranger_ = nullptr;
std::filesystem::path UpdateCheck::log_file_;
QApplication* UpdateCheck::app_ = nullptr;

TEST_F(UpdateCheck, PopupIsABorderlessWindowCentredOverTheMainWindow) {
  serve(R"({"version": "1.0.0"})");
  // A default family unlike the substitute for a missing "Segoe UI" shows
  // whether the popup falls back to it.
  test::use_a_distinct_default_family();
  for (const auto& [w, h, x, y] : {std::array{421, 719, 101 + 50, 57 + 299}, std::array{301, 101, 101 - 10, 57 - 10}}) {
    main_.setFixedSize(w, h);
    QTest::qWait(20);
    gui_.check_for_updates();
    QWidget* popup = find_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->pos(), QPoint(x, y)) << w << "x" << h;
    EXPECT_EQ(popup->size(), QSize(320, 120));
    EXPECT_EQ(popup->minimumSize(), popup->maximumSize());
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(popup->windowTitle(), "Mise à jour");
    EXPECT_EQ(popup->parentWidget(), &main_);
    EXPECT_EQ(popup->windowModality(), Qt::WindowModal);
    EXPECT_EQ(test::transient_for(popup), main_.winId());
    EXPECT_EQ(QApplication::activeModalWidget(), popup);
    const auto labels = popup->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Recherche de mises à jour en cours...");
    EXPECT_EQ(QFontInfo(labels[0]->font()).family(), test::expected_ui_family());
    EXPECT_EQ(labels[0]->font().pointSize(), 10);
    EXPECT_TRUE(labels[0]->font().bold());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
    QTest::qWait(20);
    EXPECT_EQ(find_popup(), nullptr);
    seam_.dialogs.clear();
  }
}

TEST_F(UpdateCheck, NewerVersionAsksAndOpensTheDownloadPageOnYes) {
  struct Case {
    std::string manifest, version, url;
  };
  const Case cases[] = {
      {R"({"version": "1.1", "download_url": "https://dl.example/kb?x=1&y=%20"})", "1.1",
       "https://dl.example/kb?x=1&y=%20"},
      // Without "download_url" the web site's home page is opened.
      {R"({"version": "2"})", "2", trusted_->base_url},
  };
  for (const auto& c : cases) {
    serve(c.manifest);
    const Dialog d = check();
    EXPECT_EQ(d.kind, "ask") << c.manifest;
    EXPECT_EQ(d.title, "Mise à jour disponible");
    EXPECT_EQ(d.message, newer_text(c.version));
    EXPECT_EQ(seam_.opened, std::vector<std::string>{c.url});
  }
  const std::string requests = test::read_file(trusted_->docroot / "requests.log");
  EXPECT_NE(requests.find("/version.json KelvoroClient/1.0\n"), std::string::npos) << requests;
}

TEST_F(UpdateCheck, AnsweringNoOrABrowserThatFailsOpensNothing) {
  serve(R"({"version": "1.1"})");
  seam_.answer_yes = false;
  EXPECT_EQ(check().kind, "ask");
  EXPECT_TRUE(seam_.opened.empty());

  seam_.answer_yes = true;
  seam_.fail_open = true;
  const auto before = log_text().size();
  EXPECT_EQ(check().kind, "ask");
  QTest::qWait(50);
  EXPECT_EQ(seam_.dialogs.size(), 1u);
  const std::string added = log_text().substr(before);
  EXPECT_NE(added.find("[ERROR] Failed to open download URL: no browser here"), std::string::npos) << added;
  EXPECT_EQ(added.find("Error checking for updates"), std::string::npos);
}

TEST_F(UpdateCheck, SameOrOlderVersionsAreUpToDate) {
  for (const char* manifest : {R"({"version": "1.0.0"})", R"({"version": "1.0"})", R"({"version": "1.0.0.1"})",
                               R"({"version": "0.9.9"})", R"({"download_url": "https://dl.example/"})"}) {
    serve(manifest);
    const Dialog d = check();
    EXPECT_EQ(d.kind, "info") << manifest;
    EXPECT_EQ(d.title, "Mise à jour");
    EXPECT_EQ(d.message, UP_TO_DATE);
  }
}

TEST_F(UpdateCheck, RedirectsAreFollowedButNeverDownToPlainHttp) {
  serve(std::nullopt);
  test::write_file(trusted_->docroot / "moved.json", R"({"version": "3.0"})");
  test::write_file(trusted_->docroot / "version.json.redirect", "/moved.json");
  EXPECT_EQ(check().message, newer_text("3.0"));

  test::write_file(trusted_->docroot / "version.json.redirect", "http://127.0.0.1:1/moved.json");
  expect_failure("redirect to http");
}

TEST_F(UpdateCheck, ManifestsThatCannotBeUnderstoodAndErrorStatusesAreConnectionErrors) {
  const std::optional<std::string> bodies[] = {
      R"({"version": "1.0.0-beta"})",
      R"({"version": 1.1})",
      R"({"version": null})",
      R"({"version": "2", "download_url": 7})",
      "this is not json",
      R"([{"version": "2"}])",
      "{\"version\": \"2\", \"notes\": \"\xc3\x28\"}",
      std::nullopt,  // 404
  };
  for (const auto& body : bodies) {
    serve(body);
    expect_failure(body.value_or("404"));
  }
  EXPECT_NE(log_text().find("Not Found"), std::string::npos);
}

TEST_F(UpdateCheck, ACertificateFromAnUntrustedAuthorityIsRefused) {
  serve(R"({"version": "1.0.0"})");
  test::write_file(stranger_->docroot / "version.json", R"({"version": "1.0.0"})");
  use_site(stranger_->base_url, "trusted");
  expect_failure("untrusted");
  // The same server passes once its authority is trusted.
  use_site(stranger_->base_url, "stranger");
  EXPECT_EQ(check().message, UP_TO_DATE);
}

// A check still waiting for its answer when its main window goes ends with
// the window: nothing is shown afterwards, and nothing is left to report.
TEST_F(UpdateCheck, AWindowClosedDuringACheckTakesTheCheckWithIt) {
  SilentServer silent;
  use_site(silent.base_url(), "trusted");
  auto other = std::make_unique<Window>();
  other->widget.setFixedSize(420, 720);
  other->widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other->widget));
  other->gui.check_for_updates();
  QPointer<QWidget> popup = other->widget.findChild<QWidget*>("update_popup");
  ASSERT_TRUE(popup);
  const int dialogs_before = RecordingSeam::dialogs_anywhere;
  other.reset();
  EXPECT_TRUE(popup.isNull());
  bool handled = false;
  QMetaObject::invokeMethod(qApp, [&] { handled = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled; }));
  EXPECT_EQ(RecordingSeam::dialogs_anywhere, dialogs_before);
}

// The one real wait for the 5-second time-out. While the popup is up, a real
// click on the settings window's button does nothing; once it has closed the
// settings window takes clicks again.
TEST_F(UpdateCheck, SilentServerTimesOutAndThePopupHoldsTheGrabMeanwhile) {
  SilentServer silent;
  serve(R"({"version": "1.0.0"})");
  main_.setFixedSize(420, 720);
  main_.move(0, 0);
  TextVar port("8766"), password;
  int presses = 0;
  auto* settings = new SettingsWindow(&main_, Palette{}, port, password, true);
  QObject::connect(settings, &SettingsWindow::check_requested, [&] {
    ++presses;
    gui_.check_for_updates();
  });
  settings->show();
  settings->move(600, 0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  auto* button = settings->findChild<QPushButton*>("btn_check_updates");
  ASSERT_NE(button, nullptr);
  QTest::qWait(100);
  const QPoint at = button->mapToGlobal(button->rect().center());
  const auto click = [&] {
    ChildProcess xdotool({{"/usr/bin/xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                           "click", "1"},
                          {},
                          {"DISPLAY=" + xvfb_->display()},
                          false});
    ASSERT_EQ(xdotool.wait(10s), 0) << xdotool.err();
    QTest::qWait(300);
  };

  use_site(silent.base_url(), "trusted");
  const auto before = log_text().size();
  const auto started = std::chrono::steady_clock::now();
  click();
  ASSERT_EQ(presses, 1);
  ASSERT_NE(find_popup(), nullptr);
  click();
  EXPECT_EQ(presses, 1) << "the settings window must not react while the popup holds the grab";

  ASSERT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
  // A lower bound cannot fail on a slow machine: the check gives up only
  // when its 5-second time-out runs out. The upper one is generous.
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 60s);
  EXPECT_EQ(seam_.dialogs[0].message, FAILURE);
  EXPECT_FALSE(seam_.dialogs[0].popup_open);
  EXPECT_NE(log_text().substr(before).find("[ERROR] Error checking for updates: "), std::string::npos);
  QTest::qWait(50);
  EXPECT_EQ(find_popup(), nullptr);

  use_site(trusted_->base_url, "trusted");
  seam_.dialogs.clear();
  click();
  EXPECT_EQ(presses, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seam_.dialogs.empty(); }, 20000));
  EXPECT_EQ(seam_.dialogs[0].message, UP_TO_DATE);
  settings->close();
}

}  // namespace
}  // namespace kb::desktop
