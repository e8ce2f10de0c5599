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

#ifdef KB_HAVE_DESKTOP
#include "desktop/module_entry.h"

#include <dlfcn.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

// How long the closing handshakes may take at shutdown, as when the window stops the server.
constexpr auto CLOSE_GRACE = std::chrono::milliseconds(700);

// Standard input, output or error closed when the program starts would be
// taken by the first files it opens, so the console would write into the log
// (the secret included): they are held open on /dev/null instead.
void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int held = ::open("/dev/null", O_RDWR);  // the lowest free descriptor: `fd`
      if (held > STDERR_FILENO) ::close(held);
    }
  }
}

// Serves on the main thread until SIGINT or SIGTERM; `banner` is written once
// those are handled. Returns the exit status.
int run_console(std::int64_t port, const std::function<void()>& banner) {
  // Torn down in the reverse order: the server, then the loop with whatever
  // it still holds, and only then the facilities they use.
  std::unique_ptr<kb::platform::InputSynthesizer> input;
  std::unique_ptr<kb::platform::ProcessLauncher> launcher;
  boost::asio::io_context loop(1);
  boost::asio::signal_set signals(loop, SIGINT, SIGTERM);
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
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    interrupted = true;
    signals.async_wait([&](const boost::system::error_code& again, int) {
      if (!again) loop.stop();
    });
    grace.expires_after(CLOSE_GRACE);
    grace.async_wait([&](const boost::system::error_code&) { loop.stop(); });
    server.close([&] { loop.stop(); });
  });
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
// Windowed mode: loads the desktop module (Qt and the window) and runs it.
// Headless mode never loads it, so it maps no Qt library.
int run_windowed(int argc, char** argv) {
  const std::string module = kb::desktop_module_path().string();
  if (module.empty()) {
    std::fprintf(stderr, "kelvoro-bridge: cannot find the windowed mode: the program's own path is unreadable "
                         "(use --no-gui [PORT] to run headless)\n");
    return 1;
  }
  // Every symbol resolved now: a module that does not fit this program fails
  // here with a message instead of in the middle of a run.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "kelvoro-bridge: cannot load the windowed mode: %s (use --no-gui [PORT] to run headless)\n",
                 ::dlerror());
    return 1;
  }
  auto* entry = reinterpret_cast<kb_desktop_entry*>(::dlsym(handle, KB_DESKTOP_ENTRY));
  if (entry == nullptr) {
    std::fprintf(stderr, "kelvoro-bridge: cannot load the windowed mode: %s\n", ::dlerror());
    return 1;
  }
  // The module stays loaded until the process ends: Qt's objects and
  // handlers may outlive the call.
  return entry(argc, argv);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  hold_standard_descriptors();
  // A peer or a reader of standard output that goes away must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  kb::raise_descriptor_limit();
  std::vector<std::string> args(argv, argv + argc);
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
