#include "tests/gui/gui_support.h"

#include "service/bridge_state.h"
#include "service/logging.h"
#include "tests/support/update_site.h"

#include <QAction>
#include <QGuiApplication>
#include <QWindow>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kb::test {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

namespace {

bool tray_selection_owned(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy));
  const bool owned = XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
  XCloseDisplay(dpy);
  return owned;
}

}  // namespace

// ---- TrayHost ----

TrayHost::TrayHost(const std::string& display) : display_(display) {
  const std::string trayer = find_program("trayer");
  if (trayer.empty()) throw std::runtime_error("trayer is not installed (scripts/install-deps)");
  ChildProcess::Options o;
  o.argv = {trayer,       "--edge",     "bottom", "--align",         "right", "--widthtype", "pixel",
            "--width",    "32",         "--heighttype", "pixel",     "--height", "32",      "--SetDockType",
            "false",      "--SetPartialStrut", "false", "--expand",  "false"};
  o.env = {"DISPLAY=" + display};
  process_ = std::make_unique<ChildProcess>(o);
  if (!eventually([&] { return tray_selection_owned(display_); }, 10s)) {
    throw std::runtime_error("trayer did not take the tray selection");
  }
}

void TrayHost::stop() {
  if (!process_) return;
  process_->send_signal(SIGTERM);
  process_->wait(5s);
  process_.reset();
  eventually([&] { return !tray_selection_owned(display_); }, 5s);
}

// ---- GuiHost ----

GuiHost& GuiHost::get(bool with_tray) {
  static GuiHost host(with_tray);
  return host;
}

GuiHost::GuiHost(bool with_tray) {
  ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The XEmbed tray of the private display, never a desktop bus of the session.
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (with_tray) tray_ = std::make_unique<TrayHost>(xvfb_.display());
  static int argc = 1;
  static char name[] = "kb-gui-test";
  static char* argv[] = {name, nullptr};
  app_ = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
}

void GuiHost::start_tray() {
  if (tray_) tray_->stop();
  tray_ = std::make_unique<TrayHost>(xvfb_.display());
}

void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

void settle() {
  // Events handled here may ask for more: a few rounds reach a quiet state.
  for (int round = 0; round < 3; ++round) {
    QGuiApplication::sync();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

bool wait_exposed(QWidget* widget, std::chrono::milliseconds timeout) {
  return pump_until([&] { return widget->windowHandle() && widget->windowHandle()->isExposed(); }, timeout);
}

// ---- looking at widgets ----

QColor text_color(QLabel* label) {
  label->ensurePolished();
  return label->palette().color(label->foregroundRole());
}

QColor background_at(QWidget* widget, QPoint at) { return widget->grab().toImage().pixelColor(at); }

ButtonColors button_colors(QPushButton* button) {
  const QPoint edge(3, button->height() / 2);  // left of the centred text
  ButtonColors c;
  c.normal = button->grab().toImage().pixelColor(edge);
  button->setDown(true);
  c.active = button->grab().toImage().pixelColor(edge);
  button->setDown(false);
  return c;
}

bool text_fits(QLabel* label) {
  const QRect area = label->contentsRect();
  const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
  return area.contains(label->fontMetrics().boundingRect(area, flags, label->text()));
}

std::optional<std::string> decode_qr(const QImage& picture, bool negate) {
  TempDir dir;
  QImage negative = picture.convertToFormat(QImage::Format_RGB32);
  if (negate) negative.invertPixels();
  // A light margin around it, in case the picture was cut tight.
  QImage framed(negative.width() + 40, negative.height() + 40, QImage::Format_RGB32);
  framed.fill(Qt::white);
  for (int y = 0; y < negative.height(); ++y)
    for (int x = 0; x < negative.width(); ++x) framed.setPixel(x + 20, y + 20, negative.pixel(x, y));
  const auto file = dir / "qr.png";
  if (!framed.save(QString::fromStdString(file.string()))) throw std::runtime_error("cannot save the picture");
  const std::string zbarimg = find_program("zbarimg");
  if (zbarimg.empty()) throw std::runtime_error("zbarimg is not installed (scripts/install-deps)");
  ChildProcess zbar({.argv = {zbarimg, "--raw", "-q", file.string()}});
  const auto status = zbar.wait(20s);
  if (!status || *status != 0) return std::nullopt;
  std::string out = zbar.out();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

namespace {

void xdotool(const std::string& display, const QPoint& at, int button) {
  const std::string program = find_program("xdotool");
  if (program.empty()) throw std::runtime_error("xdotool is not installed (scripts/install-deps)");
  ChildProcess click({.argv = {program, "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click",
                               std::to_string(button)},
                      .env = {"DISPLAY=" + display}});
  if (click.wait(10s) != 0) throw std::runtime_error("xdotool failed: " + click.err());
}

}  // namespace

bool click_tray_menu_item(const std::string& display, QSystemTrayIcon* icon, const QString& item) {
  QMenu* menu = icon->contextMenu();
  QAction* action = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == item) action = a;
  if (!action) throw std::runtime_error("no tray menu item " + item.toStdString());
  xdotool(display, icon->geometry().center(), 3);
  if (!pump_until([&] { return menu->isVisible(); }, 10s)) return false;
  // Placed where it fits on the screen and mapped there, so the click lands on it.
  if (!wait_exposed(menu)) return false;
  settle();
  xdotool(display, menu->mapToGlobal(menu->actionGeometry(action).center()), 1);
  return pump_until([&] { return !menu->isVisible(); }, 10s);
}

QImage screenshot(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + display);
  XWindowAttributes attributes{};
  XImage* image = nullptr;
  if (XGetWindowAttributes(dpy, window, &attributes)) {
    image = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  }
  if (!image) {
    XCloseDisplay(dpy);
    throw std::runtime_error("cannot read the window's pixels");
  }
  QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) picture.setPixel(x, y, 0xFF000000u | XGetPixel(image, x, y));
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return picture;
}

void send_close_request(const std::string& display, unsigned long window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + display);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XFlush(dpy);
  XCloseDisplay(dpy);
}

// ---- GuiTest ----

void GuiTest::SetUp() {
  host = &GuiHost::get(with_tray());
  previous_cwd_ = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  log::setup(dir / "server.log");
}

void GuiTest::TearDown() {
  gui = nullptr;
  root.reset();
  std::filesystem::current_path(previous_cwd_);
}

void DockedGuiTest::SetUp() {
  GuiTest::SetUp();
  write_file(dir / "secret.txt", "12345678");
  open_gui();
  ASSERT_NE(tray_icon(), nullptr);
  ASSERT_TRUE(pump_until([&] { return tray_icon()->geometry().isValid(); })) << log();
}

void GuiTest::open_gui() {
  root = std::make_unique<desktop::qt::MainWindow>(gui_seam(), *backend, update_site_from_environment);
  gui = &root->controller();
  ASSERT_TRUE(pump_until([&] { return root->isVisible(); }));
  ASSERT_TRUE(wait_exposed(root.get()));
  settle();
}

void GuiTest::start_server(std::uint16_t port) {
  gui->set_port_text(std::to_string(port));
  widget<QPushButton>("btn_toggle")->click();
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s)) << log();
}

QLineEdit* GuiTest::settings_entry(const char* name) const {
  if (!root) return nullptr;
  const auto windows = root->findChildren<QWidget*>(QStringLiteral("settings_window"), Qt::FindDirectChildrenOnly);
  return windows.isEmpty() ? nullptr : windows.back()->findChild<QLineEdit*>(QLatin1String(name));
}

std::string GuiTest::log() const { return read_file(dir / "server.log"); }

}  // namespace kb::test
