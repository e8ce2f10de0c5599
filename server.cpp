// KelvoroBridge entry point: start-up, the choice of mode, and the headless
// console server.
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/resources.h"
#include "service/text.h"
#include "service/websocket_server.h"
#include "platform/input_synthesizer.h"
#include "platform/process_launcher.h"
#include "platform/os/module.h"
#include "platform/os/process.h"
#include "platform/os/signals.h"

#ifdef KB_HAVE_DESKTOP
#include "desktop/module_entry.h"
#endif

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// Serves on the main thread until interrupted (Ctrl+C, SIGTERM, a closing
// console). Returns the exit status.
int run_console(std::int64_t port) {
  boost::asio::io_context loop(1);
  auto input = kb::platform::make_input_synthesizer();
  auto launcher = kb::platform::make_process_launcher();
  kb::WebSocketServer server(loop, kb::Services{input.get(), launcher.get()});
  try {
    server.listen(kb::HOST, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
  bool interrupted = false;
  kb::platform::os::StopSignals signals(loop, [&] {
    interrupted = true;
    loop.stop();
  });
  loop.run();
  if (interrupted) kb::log::info("Server stopped.");
  return 0;
}

int run_headless(const std::vector<std::string>& args) {
  kb::state::set_shared_secret(kb::load_or_generate_secret());
  std::int64_t port = kb::DEFAULT_PORT;
  if (args.size() > 2) {
    try {
      port = kb::read_whole_number(args[2]);
    } catch (const std::invalid_argument&) {
      // Not a number: the default port, without a message.
    }
  }
  const std::string ip = kb::get_local_ip();
  const std::string secret = kb::state::shared_secret();
  kb::log::info("Running in Headless mode.");
  kb::log::info("Local IP address: " + ip);
  kb::log::console_info("Shared secret: " + secret);
  kb::log::console_info("Pairing Code: " + kb::generate_link_code(ip, port, secret));
  return run_console(port);
}

#ifdef KB_HAVE_DESKTOP
// Windowed mode: loads the desktop module (Qt and the window) and runs it.
// Headless mode never loads it, so it maps no Qt library.
int run_windowed(int argc, char** argv) {
  const auto module = kb::desktop_module_path();
  if (module.empty()) {
    std::fprintf(stderr, "kelvoro-bridge: cannot find the windowed mode: the program's own path is unreadable "
                         "(use --no-gui [PORT] to run headless)\n");
    return 1;
  }
  std::string error;
  auto* entry = reinterpret_cast<kb_desktop_entry*>(kb::platform::os::load_module_entry(module, KB_DESKTOP_ENTRY, error));
  if (entry == nullptr) {
    std::fprintf(stderr, "kelvoro-bridge: cannot load the windowed mode: %s (use --no-gui [PORT] to run headless)\n",
                 error.c_str());
    return 1;
  }
  // The module stays loaded until the process ends: Qt's objects and
  // handlers may outlive the call.
  return entry(argc, argv);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A peer or a reader of standard output that goes away must not end the process.
  kb::platform::os::prepare_process();
  const std::vector<std::string> args = kb::platform::os::utf8_arguments(argc, argv);
  kb::set_program_invocation(args.empty() ? std::string() : args[0]);
  try {
    kb::log::setup(kb::log::prepare_log_file());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the log file: %s\n", e.what());
    return 1;
  }
  // Input injection: the backends add no pause and have no corner fail-safe;
  // say so at once when the display cannot take everything we inject.
  if (const std::string notice = kb::platform::input_synthesis_notice(); !notice.empty()) {
    kb::log::warning(notice);
  }
  kb::state::reset();
  try {
    if (args.size() > 1 && args[1] == "--no-gui") return run_headless(args);
#ifdef KB_HAVE_DESKTOP
    return run_windowed(argc, argv);
#else
    std::fprintf(stderr, "kelvoro-bridge: this build has no windowed mode; use --no-gui [PORT]\n");
    return 2;
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
}
