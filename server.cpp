// KelvoroBridge entry point: start-up, the choice of mode, and the headless
// console server.
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/resources.h"
#include "service/text.h"
#include "service/web_page.h"
#include "service/websocket_server.h"
#include "platform/input_synthesizer.h"
#include "platform/process_launcher.h"
#include "platform/os/module.h"
#include "platform/os/process.h"
#include "platform/os/signals.h"

#ifdef KB_WIN32_DESKTOP
#include "desktop/win32/entry.h"
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

// How long the closing handshakes may take at shutdown, as when the window stops the server.
constexpr auto CLOSE_GRACE = std::chrono::milliseconds(700);

// Serves on the main thread until interrupted (Ctrl+C, SIGTERM, a closing
// console); `banner` is written once interrupts are handled. Returns the exit
// status.
int run_console(std::int64_t port, const std::function<void()>& banner) {
  // Torn down in the reverse order: the server, then the loop with whatever
  // it still holds, and only then the facilities they use.
  std::unique_ptr<kb::platform::InputSynthesizer> input;
  std::unique_ptr<kb::platform::ProcessLauncher> launcher;
  boost::asio::io_context loop(1);
  // Interrupts that come before the server listens wait for it on the loop.
  std::function<void()> on_interrupt;
  kb::platform::os::StopSignals signals(loop, [&] { on_interrupt(); });
  kb::platform::os::hold_stop_signals(false);  // one that came meanwhile is delivered now
  banner();
  input = kb::platform::make_input_synthesizer();
  launcher = kb::platform::make_process_launcher();
  kb::WebSocketServer server(loop, kb::Services{input.get(), launcher.get()});
  try {
    server.listen(kb::HOST, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
  // An interrupt closes every connection with 1001 and stops once they have
  // ended, or after CLOSE_GRACE at the latest; a second one stops at once.
  bool interrupted = false;
  boost::asio::steady_timer grace(loop);
  on_interrupt = [&] {
    if (interrupted) {
      loop.stop();
      return;
    }
    interrupted = true;
    grace.expires_after(CLOSE_GRACE);
    grace.async_wait([&](const boost::system::error_code&) { loop.stop(); });
    server.close([&] { loop.stop(); });
  };
  kb::web::log_page_address(server.local_port());
  loop.run();
  if (interrupted) {
    kb::log::info("Server stopped.");
    kb::log::flush();
  }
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
  return run_console(port, [&] {
    kb::log::info("Running in Headless mode.");
    kb::log::info("Local IP address: " + ip);
    kb::log::console_info("Shared secret: " + secret);
    kb::log::console_info("Pairing Code: " + kb::generate_link_code(ip, port, secret));
  });
}

#ifdef KB_HAVE_DESKTOP
// Windowed mode: the window program (Qt and the window) replaces this
// process, with the same arguments. Headless mode never starts it, so it maps
// no Qt library.
int run_windowed(const std::vector<std::string>& args) {
  const auto program = kb::window_program_path();
  if (program.empty()) {
    std::fprintf(stderr, "kelvoro-bridge: cannot find the windowed mode: the program's own path is unreadable "
                         "(use --no-gui [PORT] to run headless)\n");
    return 1;
  }
  const std::string error = kb::platform::os::replace_process(program, args);
  std::fprintf(stderr, "kelvoro-bridge: cannot start the windowed mode: %s (use --no-gui [PORT] to run headless)\n",
               error.c_str());
  return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Closed standard descriptors are held open on the null device (else the
  // console would write into the log, the secret included), and a peer or a
  // reader of standard output that goes away must not end the process.
  kb::platform::os::prepare_process();
  kb::raise_descriptor_limit();
  const std::vector<std::string> args = kb::platform::os::utf8_arguments(argc, argv);
  // Headless mode holds SIGINT and SIGTERM back from its very start until its
  // loop handles them, so an interrupt as soon as the first line shows still
  // ends with "Server stopped." and status 0.
  const bool headless = args.size() > 1 && args[1] == "--no-gui";
#ifdef KB_HAVE_DESKTOP
  if (!headless) return run_windowed(args);
#endif
  if (headless) kb::platform::os::hold_stop_signals(true);
  kb::set_program_invocation(args.empty() ? std::string() : args[0]);
  try {
    kb::log::setup(kb::log::prepare_log_file());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: cannot open the log file: %s\n", e.what());
    return 1;
  }
  // Input injection: the backends add no pause and have no corner fail-safe;
  // say so at once when the display cannot take everything we inject.
  kb::platform::set_input_services(
      {.state_folder = kb::log::data_folder(), .warn = [](std::string_view text) { kb::log::warning(text); }});
  kb::log::info(kb::platform::input_synthesis_route());
  if (const std::string notice = kb::platform::input_synthesis_notice(); !notice.empty()) {
    kb::log::warning(notice);
  }
  kb::state::reset();
  try {
    if (headless) return run_headless(args);
#ifdef KB_WIN32_DESKTOP
    // On Windows the window is part of this program.
    return kb::win32::run_windowed();
#else
    std::fprintf(stderr, "kelvoro-bridge: this build has no windowed mode; use --no-gui [PORT]\n");
    return 2;
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
}
