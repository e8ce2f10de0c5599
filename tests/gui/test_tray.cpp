// The tray icon in a real tray host and the window's lifecycle.
#include "tests/gui/gui_support.h"

#include "service/bridge_state.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

namespace kb::test {
namespace {

// Counts the tray notifications (Qt's balloons on an XEmbed tray) shown.
class BalloonCounter : public QObject {
 public:
  BalloonCounter() { qApp->installEventFilter(this); }
  ~BalloonCounter() override { qApp->removeEventFilter(this); }
  int shown = 0;
  QWidget* last = nullptr;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType() && std::string(o->metaObject()->className()) == "QBalloonTip") {
      ++shown;
      last = static_cast<QWidget*>(o);
    }
    return false;
  }
};

// All the texts a widget and its children show.
std::string texts_of(QWidget* w) {
  std::string all;
  for (auto* l : w->findChildren<QLabel*>()) all += l->text().toStdString() + "\n";
  return all;
}

QAction* menu_item(QSystemTrayIcon* icon, const char* text) {
  for (QAction* a : icon->contextMenu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

class TrayTest : public DockedGuiTest {
 protected:
  void close_window() {
    send_close_request(host->display(), root->winId());
    ASSERT_TRUE(pump_until([&] { return !root->isVisible(); })) << "the close request did not hide the window";
  }
};

TEST_F(TrayTest, MenuHasTheThreeItemsWithShowAsDefault) {
  EXPECT_EQ(tray_icon()->objectName(), "KelvoroBridge");
  EXPECT_EQ(tray_icon()->toolTip(), "KelvoroBridge (Stopped)");
  QMenu* menu = tray_icon()->contextMenu();
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* a : menu->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{"Show GUI", "Toggle Server", "Exit"}));
  EXPECT_EQ(menu->defaultAction(), menu_item(tray_icon(), "Show GUI"));
  EXPECT_TRUE(tray_icon()->isVisible());
  EXPECT_EQ(log().find("Failed to setup system tray"), std::string::npos);
}

TEST_F(TrayTest, CloseHidesToTheTrayWhileClientsAreStillServed) {
  BalloonCounter balloons;
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  start_server(port);
  WsClient client(port);
  EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);

  close_window();
  ASSERT_TRUE(pump_until([&] { return balloons.shown == 1; }));
  const std::string shown = texts_of(balloons.last);
  EXPECT_NE(shown.find("Minimized to System Tray"), std::string::npos) << shown;
  EXPECT_NE(shown.find("KelvoroBridge is running in the background. Double-click the icon to restore the window."),
            std::string::npos)
      << shown;
  settle();
  EXPECT_EQ(balloons.shown, 1);

  // The program and its server go on.
  EXPECT_TRUE(gui->is_running());
  client.send("not json");
  EXPECT_TRUE(client.recv());
  WsClient another(port);
  EXPECT_NE(another.auth("12345678").find("SUCCESS"), std::string::npos);

  // "Show GUI" brings it back; each close notifies once more.
  menu_item(tray_icon(), "Show GUI")->trigger();
  ASSERT_TRUE(pump_until([&] { return root->isVisible(); }));
  close_window();
  ASSERT_TRUE(pump_until([&] { return balloons.shown == 2; }));
  settle();
  EXPECT_EQ(balloons.shown, 2);
}

TEST_F(TrayTest, ClickingTheTrayIconShowsTheWindowAgain) {
  close_window();
  const QPoint centre = tray_icon()->geometry().center();
  const std::string xdotool = find_program("xdotool");
  ASSERT_FALSE(xdotool.empty()) << "xdotool is not installed (scripts/install-deps)";
  ChildProcess click({.argv = {xdotool, "mousemove", std::to_string(centre.x()), std::to_string(centre.y()),
                               "click", "1"},
                      .env = {"DISPLAY=" + host->display()}});
  ASSERT_EQ(click.wait(10s), 0);
  ASSERT_TRUE(pump_until([&] { return root->isVisible(); }));
  EXPECT_FALSE(root->isMinimized());
}

TEST_F(TrayTest, ToggleServerFromTheTrayWhileHidden) {
  close_window();
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  gui->set_port_text(std::to_string(port));
  QAction* toggle = menu_item(tray_icon(), "Toggle Server");
  ASSERT_NE(toggle, nullptr);
  toggle->trigger();
  ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s)) << log();
  EXPECT_EQ(tray_icon()->toolTip().toStdString(), "KelvoroBridge (Running on port " + std::to_string(port) + ")");
  WsClient client(port);
  EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);
  EXPECT_FALSE(root->isVisible());

  toggle->trigger();
  ASSERT_TRUE(pump_until([&] { return !gui->is_running(); }, 10s));
  EXPECT_EQ(tray_icon()->toolTip(), "KelvoroBridge (Stopped)");
  EXPECT_EQ(widget<QPushButton>("btn_toggle")->text(), "Start Bridge Server");
  EXPECT_EQ(backend->bridge_server(), nullptr);
  EXPECT_FALSE(client.recv(20s));
}

TEST_F(TrayTest, ATrayThatGoesAwayLeavesTheCloseButtonAskingToExit) {
  host->tray()->stop();
  ASSERT_TRUE(pump_until([&] { return !QSystemTrayIcon::isSystemTrayAvailable(); }));
  seam.answer_yes = false;
  send_close_request(host->display(), root->winId());
  ASSERT_TRUE(pump_until([&] { return !seam.dialogs.empty(); }));
  EXPECT_EQ(seam.dialogs[0].kind, "question");
  EXPECT_EQ(seam.dialogs[0].title, "KelvoroBridge");
  settle();
  EXPECT_TRUE(root->isVisible());
  // A tray that comes back takes the icon again, and closing hides once more.
  host->start_tray();
  ASSERT_TRUE(pump_until([&] { return tray_icon()->geometry().isValid(); }));
  close_window();
  EXPECT_EQ(seam.dialogs.size(), 1u);
}

// Runs `while_open` inside the event loop of the message box that `open`
// shows, directly or through a task it posts, then closes the box with
// `answer`. A box that never shows, or one left open, fails the test without
// hanging it.
void with_message_box(const std::function<void()>& open, const std::function<void(QMessageBox*)>& while_open,
                      QMessageBox::StandardButton answer = QMessageBox::Ok) {
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  QTimer watch;
  watch.setInterval(20);
  // Polled from whichever event loop runs, so the check itself never blocks
  // the loop the box opens in.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (std::chrono::steady_clock::now() > deadline) {
      watch.stop();
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->reject();
      return;
    }
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    watch.stop();
    while_open(box);
    if (QAbstractButton* b = box->button(answer)) b->click();
    done = true;
  });
  watch.start();
  open();
  watch.stop();
  EXPECT_TRUE(done) << "no message box showed, or it was left open";
}

// The real message boxes from here on, not the recording seam.
class RealDialogTest : public TrayTest {
 protected:
  desktop::qt::QtSeam& gui_seam() override { return real_seam; }
  desktop::qt::QtSeam real_seam;
};

TEST_F(RealDialogTest, MessageBoxesKeepTheirTextsAndAreModalToTheirWindowOnly) {
  desktop::qt::QtSeam& real = real_seam;
  const std::string question = "Une nouvelle version (v2) de Kelvoro est disponible !\n\nVoulez-vous ouvrir le site ?";
  const std::string failure = "Could not bind to port:\nin use\n\nTry using a different port number.";
  struct Case {
    const char* kind;
    QWidget* parent;
    std::string title, message;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton answer;
    bool expected;  // what the seam returns
  } cases[] = {
      {"info", root.get(), "Copied", "Pairing Code copied to clipboard!", QMessageBox::Information, QMessageBox::Ok,
       QMessageBox::Ok, true},
      {"error", root.get(), "Bridge Startup Failure", failure, QMessageBox::Critical, QMessageBox::Ok,
       QMessageBox::Ok, true},
      {"question", root.get(), "Mise à jour disponible", question, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, true},
      {"question", root.get(), "Mise à jour disponible", question, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, QMessageBox::No, false},
      // Without a window to belong to, a box holds the whole application.
      {"info", nullptr, "Copied", "Pairing Code copied to clipboard!", QMessageBox::Information, QMessageBox::Ok,
       QMessageBox::Ok, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + (k.parent ? "" : " without a parent"));
    bool result = true;
    with_message_box(
        [&] {
          const std::string kind = k.kind;
          real.set_main_window(k.parent);
          if (kind == "info") real.show_info(k.title, k.message);
          if (kind == "error") real.show_error(k.title, k.message);
          if (kind == "question") result = real.ask_yes_no(k.title, k.message);
        },
        [&](QMessageBox* box) {
          EXPECT_EQ(box->windowTitle().toStdString(), k.title);
          EXPECT_EQ(box->text().toStdString(), k.message);
          EXPECT_EQ(box->icon(), k.icon);
          EXPECT_EQ(box->standardButtons(), k.buttons);
          EXPECT_EQ(box->parentWidget(), k.parent);
          EXPECT_EQ(box->windowModality(), k.parent ? Qt::WindowModal : Qt::ApplicationModal);
        },
        k.answer);
    EXPECT_EQ(result, k.expected);
  }
}

TEST_F(RealDialogTest, TheTrayMenuWorksWhileADialogIsOpen) {
  const PortReservation port_held;
  const std::uint16_t port = port_held.port();
  gui->set_port_text(std::to_string(port));
  with_message_box([&] { widget<QPushButton>("btn_copy")->click(); },
                   [&](QMessageBox* box) {
                     EXPECT_EQ(box->windowTitle(), "Copied");
                     ASSERT_TRUE(click_tray_menu_item(host->display(), tray_icon(), "Toggle Server"))
                         << "the tray menu did not open";
                     ASSERT_TRUE(pump_until([&] { return gui->is_running(); }, 10s)) << log();
                     EXPECT_TRUE(box->isVisible());
                   });
  ASSERT_TRUE(gui->is_running());
  EXPECT_EQ(tray_icon()->toolTip().toStdString(), "KelvoroBridge (Running on port " + std::to_string(port) + ")");
  WsClient client(port);
  EXPECT_NE(client.auth("12345678").find("SUCCESS"), std::string::npos);
}

TEST_F(RealDialogTest, AnInvalidPortFromTheTrayWhileHiddenStillShowsItsDialog) {
  close_window();
  gui->set_port_text("abc");
  bool seen = false;
  with_message_box(
      [&] {
        ASSERT_TRUE(click_tray_menu_item(host->display(), tray_icon(), "Toggle Server"));
        pump_until([&] { return seen; }, 10s);
      },
      [&](QMessageBox* box) {
        seen = true;
        EXPECT_EQ(box->windowTitle(), "Invalid Input");
        EXPECT_TRUE(box->text().startsWith("Please check the port number:\n"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_TRUE(box->isVisible());
        // The tray brings the window back while the box is open.
        ASSERT_TRUE(click_tray_menu_item(host->display(), tray_icon(), "Show GUI"));
        EXPECT_TRUE(pump_until([&] { return root->isVisible(); }));
      });
  EXPECT_TRUE(seen);
  EXPECT_FALSE(gui->is_running());
  EXPECT_EQ(backend->bridge_server(), nullptr);
}

}  // namespace
}  // namespace kb::test
