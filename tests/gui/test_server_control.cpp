// The start/stop button and the status card, with the real server and real
// WebSocket clients over loopback.
#include "tests/gui/gui_support.h"

#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/credentials.h"
#include "service/text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <thread>

namespace kb::test {
namespace {

using tcp = boost::asio::ip::tcp;

QColor c(const char* hex) { return QColor(hex); }

bool port_accepts(std::uint16_t port) {
  try {
    boost::asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    return true;
  } catch (...) {
    return false;
  }
}

class ServerControlTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    write_file(dir / "secret.txt", "12345678");
    open_gui();
  }

  // Calls a server's callbacks from another thread, as its service thread
  // would, then waits until the UI thread has handled what they posted.
  void report_late(const std::shared_ptr<BridgeServer>& server) {
    std::thread service([&] {
      server->on_client_disconnected("10.9.8.6");
      server->on_started();
      server->on_error("late failure");
      server->on_client_connected("10.9.8.7");
    });
    service.join();
    bool handled = false;
    // Queued behind whatever the callbacks posted.
    QMetaObject::invokeMethod(qApp, [&] { handled = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(pump_until([&] { return handled; }));
  }

  void expect_stopped_look(const char* active) {
    EXPECT_FALSE(gui->is_running());
    EXPECT_EQ(widget<QPushButton>("btn_toggle")->text(), "Start Bridge Server");
    const ButtonColors toggle = button_colors(widget<QPushButton>("btn_toggle"));
    EXPECT_EQ(toggle.normal, c(gui->palette().accent_color));
    EXPECT_EQ(toggle.active, c(active));
    EXPECT_EQ(widget<desktop::qt::StatusDot>("status_dot")->grab().toImage().pixelColor(6, 6), c(gui->palette().status_red));
    EXPECT_EQ(widget<QLabel>("status_lbl")->text(), "Status: Stopped");
    EXPECT_EQ(text_color(widget<QLabel>("status_lbl")), c(gui->palette().fg_slate));
    EXPECT_EQ(tray_icon()->toolTip(), "KelvoroBridge (Stopped)");
  }
};

TEST_F(ServerControlTest, StartServeAndStopShowEachLook) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  gui->set_port_text(std::to_string(port));
  widget<QPushButton>("btn_toggle")->click();
  // The look changes only once the server listens.
  EXPECT_EQ(widget<QPushButton>("btn_toggle")->text(), "Start Bridge Server");
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s)) << log();

  EXPECT_EQ(widget<QPushButton>("btn_toggle")->text(), "Stop Bridge Server");
  const ButtonColors running = button_colors(widget<QPushButton>("btn_toggle"));
  EXPECT_EQ(running.normal, c("#DC2626"));
  EXPECT_EQ(running.active, c("#B91C1C"));
  EXPECT_EQ(widget<desktop::qt::StatusDot>("status_dot")->grab().toImage().pixelColor(6, 6), c(gui->palette().status_green));
  const std::string address = "ws://" + get_local_ip() + ":" + std::to_string(port);
  EXPECT_EQ(widget<QLabel>("status_lbl")->text().toStdString(), "Status: Running (" + address + ")");
  EXPECT_EQ(text_color(widget<QLabel>("status_lbl")), c(gui->palette().status_green));
  EXPECT_EQ(tray_icon()->toolTip().toStdString(), "KelvoroBridge (Running on port " + std::to_string(port) + ")");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "12345678");
  EXPECT_NE(log().find("[INFO] Server successfully listening on port " + std::to_string(port) +
                       ". Auth secret loaded."),
            std::string::npos);

  {
    WsClient client(port);
    EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);
    ASSERT_TRUE(pump_until([&] { return widget<QLabel>("device_lbl")->text() == "Device Connected: 127.0.0.1"; }));
    EXPECT_EQ(gui->connected_device(), "127.0.0.1");
    EXPECT_EQ(text_color(widget<QLabel>("device_lbl")), c(gui->palette().status_green));
    client.close();
  }
  ASSERT_TRUE(pump_until([&] { return widget<QLabel>("device_lbl")->text() == "Device Connected: None"; }));
  EXPECT_EQ(text_color(widget<QLabel>("device_lbl")), c(gui->palette().fg_slate));

  widget<QPushButton>("btn_toggle")->click();
  expect_stopped_look("#4F46E5");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "Start server to show pairing code");
  EXPECT_EQ(text_color(widget<QLabel>("code_lbl")), c("#64748B"));
  // The placeholder is wider than one line of the container: all of it shows.
  EXPECT_TRUE(pump_until([&] { return text_fits(widget<QLabel>("code_lbl")); })) << widget<QLabel>("code_lbl")->width();
  EXPECT_TRUE(widget<QLabel>("qr_lbl")->pixmap().isNull());
  EXPECT_TRUE(widget<QLabel>("qr_lbl")->text().isEmpty());
  EXPECT_FALSE(widget<QPushButton>("btn_copy")->isEnabled());
  EXPECT_EQ(backend->bridge_server(), nullptr);
  EXPECT_FALSE(port_accepts(port));
  EXPECT_NE(log().find("[INFO] Server manually stopped from GUI."), std::string::npos);

  // The next keystroke brings the secret back; the same port starts again.
  gui->set_password_text("");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "12345678");
  start_server(port);
  EXPECT_TRUE(port_accepts(port));
}

TEST_F(ServerControlTest, StopWithAClientConnectedDropsItAndClearsTheDevice) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  start_server(port);
  WsClient client(port);
  EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);
  ASSERT_TRUE(pump_until([&] { return gui->connected_device() == "127.0.0.1"; }));
  widget<QPushButton>("btn_toggle")->click();
  expect_stopped_look("#4F46E5");
  EXPECT_EQ(widget<QLabel>("device_lbl")->text(), "Device Connected: None");
  EXPECT_EQ(text_color(widget<QLabel>("device_lbl")), c(gui->palette().fg_slate));
  EXPECT_FALSE(client.recv(20s));
  settle();
  EXPECT_EQ(widget<QLabel>("device_lbl")->text(), "Device Connected: None");
}

TEST_F(ServerControlTest, InvalidPortsAreRefusedWithADialogAndNothingStarts) {
  const std::string range = "Port must be between 1024 and 65535.";
  const std::pair<const char*, std::string> cases[] = {
      {"1023", range}, {"65536", range}, {"0", range}, {"-8766", range},
      {"abc", "'abc' is not a whole number"}, {"80x", "'80x' is not a whole number"},
      {"", "'' is not a whole number"},        {"8 766", "'8 766' is not a whole number"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    seam.dialogs.clear();
    gui->set_port_text(text);
    widget<QPushButton>("btn_toggle")->click();
    EXPECT_EQ(seam.dialogs, (std::vector<Dialog>{{"error", "Invalid Input", "Please check the port number:\n" + why}}));
    EXPECT_EQ(backend->bridge_server(), nullptr);
    EXPECT_FALSE(gui->is_running());
  }
  // White space around a valid port is accepted.
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  seam.dialogs.clear();
  gui->set_port_text("  " + std::to_string(port) + " ");
  widget<QPushButton>("btn_toggle")->click();
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s));
  EXPECT_TRUE(seam.dialogs.empty());
  EXPECT_TRUE(port_accepts(port));
}

TEST_F(ServerControlTest, AdminPasswordIsTakenAtStartAndAuthenticates) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  gui->set_password_text("  open sesame ");
  start_server(port);
  EXPECT_EQ(state->admin_password(), "open sesame");
  EXPECT_EQ(widget<QLabel>("code_lbl")->text(), "open sesame");
  WsClient pin(port);
  EXPECT_NE(pin.auth("12345678").find("FAIL"), std::string::npos);
  WsClient password(port);
  EXPECT_NE(password.auth("open sesame").find("SUCCESS"), std::string::npos);
}

TEST_F(ServerControlTest, APortHeldElsewhereShowsTheStartupFailureAndKeepsTheStoppedLook) {
  boost::asio::io_context ioc;
  tcp::acceptor holder(ioc, tcp::endpoint(boost::asio::ip::make_address("0.0.0.0"), 0));
  const std::uint16_t port = holder.local_endpoint().port();
  widget<QPushButton>("btn_settings")->click();
  QPointer<QLineEdit> port_entry = settings_entry("port_entry_settings"), password_entry = settings_entry("pwd_entry_settings");
  ASSERT_TRUE(port_entry && password_entry);
  EXPECT_TRUE(port_entry->isEnabled());

  gui->set_port_text(std::to_string(port));
  widget<QPushButton>("btn_toggle")->click();
  EXPECT_FALSE(port_entry->isEnabled());
  EXPECT_FALSE(password_entry->isEnabled());
  ASSERT_TRUE(pump_until([&] { return !seam.dialogs.empty(); }, 10s));

  ASSERT_EQ(seam.dialogs.size(), 1u);
  const Dialog& d = seam.dialogs[0];
  EXPECT_EQ(d.kind, "error");
  EXPECT_EQ(d.title, "Bridge Startup Failure");
  const std::string prefix = "Could not bind to port:\n", suffix = "\n\nTry using a different port number.";
  ASSERT_GT(d.message.size(), prefix.size() + suffix.size());
  EXPECT_EQ(d.message.substr(0, prefix.size()), prefix);
  EXPECT_EQ(d.message.substr(d.message.size() - suffix.size()), suffix);
  const std::string error = d.message.substr(prefix.size(), d.message.size() - prefix.size() - suffix.size());
  EXPECT_NE(log().find("[ERROR] Server startup failed: " + error), std::string::npos);

  expect_stopped_look("#BE185D");
  EXPECT_EQ(backend->bridge_server(), nullptr);
  EXPECT_TRUE(port_entry->isEnabled());
  EXPECT_TRUE(password_entry->isEnabled());
  // Entries whose window has closed are left alone.
  port_entry->window()->close();
  ASSERT_TRUE(pump_until([&] { return port_entry.isNull() && password_entry.isNull(); }));
  EXPECT_EQ(settings_entry("port_entry_settings"), nullptr);
  holder.close();
  widget<QPushButton>("btn_toggle")->click();
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s));
  widget<QPushButton>("btn_toggle")->click();
  EXPECT_FALSE(gui->is_running());
}

TEST_F(ServerControlTest, ASecondPressWhileAStartIsPendingMakesNoSecondServer) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  gui->set_port_text(std::to_string(port));
  widget<QPushButton>("btn_toggle")->click();
  const auto first = backend->bridge_server();
  ASSERT_NE(first, nullptr);
  widget<QPushButton>("btn_toggle")->click();
  widget<QPushButton>("btn_toggle")->click();
  EXPECT_EQ(backend->bridge_server(), first);
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s));
  settle();
  EXPECT_EQ(backend->bridge_server(), first);
  EXPECT_TRUE(seam.dialogs.empty());
  const std::string records = log();
  const std::string started = "Server successfully listening on port";
  EXPECT_EQ(records.find(started), records.rfind(started));
  // The one server is the one the stop button stops.
  widget<QPushButton>("btn_toggle")->click();
  EXPECT_FALSE(port_accepts(port));
}

TEST_F(ServerControlTest, ReportsFromAServerNoLongerCurrentAreDropped) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  start_server(port);
  const auto stopped = backend->bridge_server();
  ASSERT_NE(stopped, nullptr);
  widget<QPushButton>("btn_toggle")->click();
  ASSERT_FALSE(gui->is_running());

  // An earlier start's started, error and connection reports change nothing.
  ASSERT_NO_FATAL_FAILURE(report_late(stopped));
  expect_stopped_look("#4F46E5");
  EXPECT_EQ(widget<QLabel>("device_lbl")->text(), "Device Connected: None");
  EXPECT_TRUE(seam.dialogs.empty());
  EXPECT_EQ(log().find("late failure"), std::string::npos);

  // Nor do they once a newer start is the current one.
  start_server(port);
  ASSERT_NO_FATAL_FAILURE(report_late(stopped));
  EXPECT_TRUE(gui->is_running());
  EXPECT_EQ(widget<QLabel>("device_lbl")->text(), "Device Connected: None");
  EXPECT_TRUE(seam.dialogs.empty());
  WsClient client(port);
  EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);
  ASSERT_TRUE(pump_until([&] { return widget<QLabel>("device_lbl")->text() == "Device Connected: 127.0.0.1"; }));
}

TEST_F(ServerControlTest, ReportsAfterTheWindowIsGoneReachNothing) {
  const PortReservation port_held;
  start_server(port_held.port());
  const auto server = backend->bridge_server();
  ASSERT_NE(server, nullptr);
  // As when a stop overran: the server outlives the window it reports to.
  gui = nullptr;
  root.reset();
  ASSERT_NO_FATAL_FAILURE(report_late(server));
  EXPECT_TRUE(seam.dialogs.empty());
  server->stop();
}

}  // namespace
}  // namespace kb::test
