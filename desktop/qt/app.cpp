#include "desktop/qt/app.h"

#include "desktop/core/bridge_backend.h"
#include "desktop/qt/main_window.h"
#include "desktop/qt/qt_seam.h"
#include "platform/os/display.h"
#include "platform/os/interrupts.h"

#include <QApplication>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace kb::desktop::qt {
namespace {

// exit(), not quit(): quit() first closes the windows, which would only hide
// the main window to the tray.
void post_exit(QCoreApplication* app) {
  QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// Interrupts arrive on a thread of their own and are posted to the running
// application; one that comes before it runs waits for it. Shared with the
// watching thread, which may outlive the application.
class InterruptRelay {
 public:
  void interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    if (running_) post_exit(running_);
  }

  void set_running(QCoreApplication* app) {
    std::lock_guard lock(mutex_);
    running_ = app;
    if (app && interrupted_) post_exit(app);
  }

 private:
  std::mutex mutex_;
  QCoreApplication* running_ = nullptr;  // under mutex_
  bool interrupted_ = false;             // under mutex_
};

}  // namespace

int run_qt_window(int argc, char** argv, const std::shared_ptr<BridgeState>& state,
                  std::shared_ptr<const platform::InputFactory> input, UpdateSiteSource update_site) {
  // Qt ends the process without a display; find out first and say so.
  const std::string problem = platform::os::display_problem();
  if (!problem.empty()) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the window: %s (use --no-gui [PORT] to run headless)\n",
                 problem.c_str());
    return 1;
  }
  const auto relay = std::make_shared<InterruptRelay>();
  platform::os::watch_interrupts([relay] { relay->interrupt(); });
  QApplication app(argc, argv);
  // The window hides to the tray; closing a dialog while it is hidden must
  // not end the program.
  app.setQuitOnLastWindowClosed(false);

  const auto backend = make_bridge_backend(state, std::move(input));
  qt::QtSeam seam;
  {
    qt::MainWindow window(seam, *backend, std::move(update_site));
    // The tray's "Exit" and a keyboard interrupt end the loop; the server is
    // stopped when the window's controller goes.
    relay->set_running(&app);
    app.exec();
    relay->set_running(nullptr);
  }
  return 0;
}

}  // namespace kb::desktop::qt
