// The update check against a real HTTPS server on 127.0.0.1 with a test
// certificate authority, on a private Xvfb display. Dialogs and the browser
// are recorded at the desktop seam.
#pragma once

#include "desktop/core/orvantis_gui.h"
#include "desktop/core/orvantis_view.h"
#include "desktop/qt/qt_seam.h"
#include "desktop/qt/settings_window.h"
#include "desktop/qt/update_popup.h"
#include "tests/fakes/recording_bridge_backend.h"
#include "service/logging.h"
#include "tests/support/test_support.h"
#include "tests/integration/update_check_site.h"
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

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::desktop {

inline const std::string UP_TO_DATE = "Vous utilisez déjà la dernière version de KelvoroBridge (v1.0.0).";
inline const std::string FAILURE =
    "Impossible de contacter le serveur de mise à jour.\n\n"
    "Veuillez vérifier votre connexion internet et réessayer.";

inline std::string newer_text(const std::string& version) {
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

class UpdateCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb();
    dir_ = new test::TempDir();
    test::make_ca_and_server(dir_->path(), "trusted");
    test::make_ca_and_server(dir_->path(), "stranger");
    trusted_ = new test::Server(test::start_server(dir_->path(), "trusted"));
    stranger_ = new test::Server(test::start_server(dir_->path(), "stranger"));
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

  static inline test::Xvfb* xvfb_ = nullptr;
  static inline test::TempDir* dir_ = nullptr;
  static inline test::Server* trusted_ = nullptr;
  static inline test::Server* stranger_ = nullptr;
  static inline std::filesystem::path log_file_;
  static inline QApplication* app_ = nullptr;
  Window window_;
  QWidget& main_ = window_.widget;
  RecordingSeam& seam_ = window_.seam;
  OrvantisGUI& gui_ = window_.gui;
};

}  // namespace kb::desktop
