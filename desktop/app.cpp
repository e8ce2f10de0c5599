#include "desktop/app.h"

#include "desktop/desktop_seam.h"
#include "desktop/display_check.h"
#include "desktop/orvantis_gui.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace kb::desktop {
namespace {

// SIGINT and SIGTERM reach the Qt loop through a pipe, the one thing a
// signal handler may safely write to.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(g_signal_pipe[1], &byte, 1);
}

bool install_signal_pipe() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

}  // namespace

int run_windowed(int argc, char** argv) {
  // Qt ends the process without a display; find out first and say so.
  const std::string problem = display_problem();
  if (!problem.empty()) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the window: %s (use --no-gui [PORT] to run headless)\n",
                 problem.c_str());
    return 1;
  }
  const bool signals_caught = install_signal_pipe();
  QApplication app(argc, argv);
  // The window hides to the tray; closing a dialog while it is hidden must
  // not end the program.
  app.setQuitOnLastWindowClosed(false);

  QtDesktopSeam seam;
  QWidget root;
  OrvantisGUI gui(&root, seam);

  // A keyboard interrupt ends the loop quietly; the server is stopped when
  // the controller goes.
  if (signals_caught) {
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
      char buf[16];
      while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
      }
      // exit(), not quit(): quit() first closes the windows, which would only
      // hide the main window to the tray.
      QCoreApplication::exit(0);
    });
  }
  app.exec();
  return 0;
}

}  // namespace kb::desktop
