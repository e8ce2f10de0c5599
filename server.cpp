// KelvoroBridge entry point: start-up, the choice of mode, and the headless
// console server.
#include "cli_options.h"
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/constants.h"
#include "service/credentials.h"
#include "service/logging.h"
#include "service/resources.h"
#include "service/startup.h"
#include "service/text.h"
#include "service/web_page.h"
#include "platform/input_synthesizer.h"
#include "platform/os/module.h"
#include "platform/os/process.h"
#include "platform/os/signals.h"

#ifdef KB_WIN32_DESKTOP
#include "desktop/win32/entry.h"
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Serves on a BridgeServer, as the window does, until interrupted (Ctrl+C,
// SIGTERM, a closing console); `banner` is written once interrupts are
// handled, `listening` is called with the port bound (on the service thread).
// Returns the exit status.
int run_console(const std::shared_ptr<kb::BridgeState>& state,
                const std::shared_ptr<const kb::platform::InputFactory>& input, std::int64_t port,
                const std::function<void()>& banner, std::function<void(std::uint16_t)> listening) {
  // The main thread only waits: for an interrupt, or for the server to fail.
  // What the service thread reports lives as long as that thread may.
  struct Waiting {
    boost::asio::io_context loop{1};
    std::optional<std::string> failure;  // on the loop's thread
  };
  const auto waiting = std::make_shared<Waiting>();
  kb::platform::os::StopSignals signals(waiting->loop, [&] { waiting->loop.stop(); });
  kb::platform::os::hold_stop_signals(false);  // one that came meanwhile is delivered now
  banner();
  auto server = std::make_shared<kb::BridgeServer>(state, std::string(kb::HOST), port, [] {},
                                                   [waiting](const std::string& error) {
                                                     boost::asio::post(waiting->loop, [waiting, error] {
                                                       waiting->failure = error;
                                                       waiting->loop.stop();
                                                     });
                                                   });
  server->record_failures = false;  // standard error has it, below
  server->input_factory = input;
  server->on_listening = std::move(listening);
  server->start();
  // Nothing else may be pending on the loop (on Windows the stop requests
  // come through a console handler): it runs until told to stop.
  const auto keep_running = boost::asio::make_work_guard(waiting->loop);
  waiting->loop.run();
  // Every connection is closed with 1001; the stop waits for them a moment.
  server->stop();
  if (waiting->failure) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", waiting->failure->c_str());
    return 1;
  }
  kb::log::info("Server stopped.");
  kb::log::flush();
  return 0;
}

int run_headless(const std::vector<std::string>& args, const std::shared_ptr<kb::BridgeState>& state,
                 const std::shared_ptr<const kb::platform::InputFactory>& input) {
  state->set_shared_secret(kb::load_or_generate_secret());
  std::int64_t port = kb::DEFAULT_PORT;
  if (args.size() > 2) {
    try {
      port = kb::read_whole_number(args[2]);
    } catch (const std::invalid_argument&) {
      // Not a number: the default port, without a message.
    }
  }
  const std::string ip = kb::get_local_ip();
  const std::string secret = state->shared_secret();
  return run_console(state, input, port, [&] {
    kb::log::info("Running in Headless mode.");
    kb::log::info("Local IP address: " + ip);
    kb::log::console_info("Shared secret: " + secret);
    kb::log::console_info("Pairing Code: " + kb::generate_link_code(ip, port, secret));
  }, [ip, secret](std::uint16_t bound) {
    // On a terminal, the page's link with the secret as a QR code, then its address without it.
    kb::web::show_page_link(ip, bound, secret);
  });
}

#ifdef KB_HAVE_DESKTOP
// Windowed mode: the window program (Qt and the window) replaces this
// process, with the same arguments. Headless mode never starts it, so it maps
// no Qt library.
int run_window_program(const std::vector<std::string>& args) {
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
  // A crowd of connections runs into the server's own limits, not the system's.
  kb::platform::os::raise_descriptor_limit();
  const std::vector<std::string> args = kb::platform::os::utf8_arguments(argc, argv);
  if (const auto text = kb::cli::information_request(args)) return kb::cli::print_information(*text) ? 0 : 1;
  // Headless mode holds SIGINT and SIGTERM back from its very start until its
  // loop handles them, so an interrupt as soon as the first line shows still
  // ends with "Server stopped." and status 0.
  const bool headless = args.size() > 1 && args[1] == "--no-gui";
#ifdef KB_HAVE_DESKTOP
  if (!headless) return run_window_program(args);
#endif
  if (headless) kb::platform::os::hold_stop_signals(true);
  const auto input = kb::start_log_and_input();
  if (!input) return 1;
  // Both texts empty, no server: filled in by the mode.
  const auto state = std::make_shared<kb::BridgeState>();
  try {
    if (headless) return run_headless(args, state, input);
#ifdef KB_WIN32_DESKTOP
    // On Windows the window is part of this program.
    return kb::win32::run_win32_window(state, input, kb::desktop::built_in_update_site);
#else
    std::fprintf(stderr, "kelvoro-bridge: this build has no windowed mode; use --no-gui [PORT]\n");
    return 2;
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
}
