#pragma once

// Helpers for the window tests: a private display with a real tray host, the
// Qt application on it, a recording desktop seam, and ways to look at what
// the window shows.

#include "desktop/core/bridge_backend.h"
#include "desktop/core/orvantis_gui.h"
#include "desktop/qt/main_window.h"
#include "desktop/qt/qt_seam.h"
#include "desktop/qt/status_dot.h"
#include "service/bridge_state.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace kb::test {

// The program's full path found on PATH, or empty.
std::string find_program(const std::string& name);

// A tray host (trayer) docked at the bottom-right corner of `display`; ready
// once it owns the tray selection.
class TrayHost {
 public:
  explicit TrayHost(const std::string& display);
  void stop();  // ends it now: the tray goes away

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

// One private Xvfb per test process, optionally with a tray host, and the
// QApplication on it (xcb platform).
class GuiHost {
 public:
  static GuiHost& get(bool with_tray);
  const std::string& display() const { return xvfb_.display(); }
  TrayHost* tray() { return tray_.get(); }
  void start_tray();  // a (new) tray host, if none runs

 private:
  explicit GuiHost(bool with_tray);
  Xvfb xvfb_{"1024x768x24"};
  std::unique_ptr<TrayHost> tray_;
  // Never destroyed: tearing Qt down from the exit handlers crashes.
  QApplication* app_ = nullptr;
};

// Runs the Qt event loop until `condition` holds or the time runs out.
template <class F>
bool pump_until(F condition, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}
void pump_for(std::chrono::milliseconds duration);

// Hands the X server every request made so far, waits for it to process them,
// and runs the events and posted tasks that follow, so a check after it sees
// everything already set in motion on the UI thread (and the absence of
// anything more).
void settle();

// Waits until the X server has shown `widget`'s window.
bool wait_exposed(QWidget* widget, std::chrono::milliseconds timeout = 10s);

// What a person would have seen in dialogs and put on the clipboard.
struct Dialog {
  std::string kind;  // "info", "error" or "question"
  std::string title;
  std::string message;
  bool operator==(const Dialog&) const = default;
};

// The Qt seam with the dialogs, the clipboard and the browser recorded.
class RecordingSeam final : public desktop::qt::QtSeam {
 public:
  void show_info(const std::string& title, const std::string& message) override {
    dialogs.push_back({"info", title, message});
  }
  void show_error(const std::string& title, const std::string& message) override {
    dialogs.push_back({"error", title, message});
  }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    dialogs.push_back({"question", title, message});
    return answer_yes;
  }
  void set_clipboard(const std::string& text) override { clipboard.push_back(text); }
  void open_url(const std::string& url) override { urls.push_back(url); }

  std::vector<Dialog> dialogs;
  std::vector<std::string> clipboard;
  std::vector<std::string> urls;
  bool answer_yes = false;
};

// The colour of the text a label draws, and the background a widget paints.
QColor text_color(QLabel* label);
QColor background_at(QWidget* widget, QPoint at = {2, 2});
// A flat button's background normally and while held down.
struct ButtonColors {
  QColor normal, active;
};
ButtonColors button_colors(QPushButton* button);
// Whether a label's text, laid out as the label lays it out, fits inside it.
bool text_fits(QLabel* label);

// Decodes the QR code in a picture with zbarimg. The companion app's code is
// drawn light on dark, so by default its negative is decoded; the browser's
// code is dark on light (`negate` false). nullopt when nothing was found;
// several codes found come one a line.
std::optional<std::string> decode_qr(const QImage& picture, bool negate = true);

// What the X server shows of `window` on `display` now, as a picture.
QImage screenshot(const std::string& display, unsigned long window);

// Opens the tray icon's menu with a real right-click on the icon in the tray
// host, then clicks `item` in it, both through the X server as a person would.
// False when the menu did not open, as when input to the icon is blocked.
bool click_tray_menu_item(const std::string& display, QSystemTrayIcon* icon, const QString& item);

// Sends the window manager's close request (WM_DELETE_WINDOW), as the title
// bar's close button does.
void send_close_request(const std::string& display, unsigned long window);

// A GUI in a fresh working directory with its own log file and a recording
// seam. The tray host is started unless the test asks for none.
class GuiTest : public ::testing::Test {
 protected:
  virtual bool with_tray() const { return true; }
  // The seam the window is built with: the recording one unless a test
  // wants the real dialogs.
  virtual desktop::qt::QtSeam& gui_seam() { return seam; }
  void SetUp() override;
  void TearDown() override;

  // Builds the main window and its controller (reads secret.txt here).
  void open_gui();
  // The main window's widget of that object name, or null.
  template <class W>
  W* widget(const char* name) const {
    return root ? root->findChild<W*>(QLatin1String(name)) : nullptr;
  }
  QSystemTrayIcon* tray_icon() const { return widget<QSystemTrayIcon>("KelvoroBridge"); }
  // An entry of the most recently opened settings window still open, or null.
  QLineEdit* settings_entry(const char* name) const;
  // Presses the start button and waits for the running look.
  void start_server(std::uint16_t port);
  std::string log() const;

  GuiHost* host = nullptr;
  TempDir dir;
  RecordingSeam seam;
  // The bridge state the window is handed, fresh for each test.
  std::shared_ptr<BridgeState> state = std::make_shared<BridgeState>();
  std::unique_ptr<desktop::ServiceBackend> backend = desktop::make_bridge_backend(state);
  std::unique_ptr<desktop::qt::MainWindow> root;
  desktop::OrvantisGUI* gui = nullptr;  // root's controller

 private:
  std::filesystem::path previous_cwd_;
};

// A GUI opened on the PIN 12345678 whose tray icon has docked in the tray
// host, so the icon has a place on the screen.
class DockedGuiTest : public GuiTest {
 protected:
  void SetUp() override;
};

}  // namespace kb::test
