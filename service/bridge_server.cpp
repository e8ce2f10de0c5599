#include "service/bridge_server.h"

#include "platform/input_synthesizer.h"
#include "platform/process_launcher.h"
#include "service/bridge_state.h"
#include "service/connection_events.h"
#include "service/logging.h"
#include "service/web_page.h"
#include "service/websocket_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kb {
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {
constexpr auto STOP_WAIT = 1000ms;
// How long the loop may spend on closing handshakes before it stops anyway.
constexpr auto CLOSE_GRACE = 700ms;
}  // namespace

// Everything one start owns. Shared with the service thread, so a thread that
// outlives stop() (or the instance) still has what it uses.
struct BridgeServer::Run {
  bool record_failures = true;
  std::string host;
  std::int64_t port = 0;
  StartedCallback on_started;
  ErrorCallback on_error;
  std::function<void(std::uint16_t)> on_listening;
  std::shared_ptr<ConnectionObservers> observers;
  std::shared_ptr<const platform::InputFactory> input;

  std::mutex m;
  std::condition_variable settled;
  enum class Phase { starting, running, failed, ended } phase = Phase::starting;
  bool stop_requested = false;
  std::unique_ptr<asio::io_context> loop = std::make_unique<asio::io_context>(1);
  WebSocketServer* server = nullptr;  // owned by the service thread
  std::uint16_t bound_port = 0;

  std::thread thread;
  std::promise<void> finished;
  std::future<void> finished_future = finished.get_future();

  // The server listens: stop() may close it from now on. Whether a stop was
  // asked for while it started.
  bool publish(WebSocketServer& listening) {
    bool stop_first;
    {
      std::lock_guard g(m);
      server = &listening;
      bound_port = listening.local_port();
      phase = Phase::running;
      stop_first = stop_requested;
    }
    settled.notify_all();
    return stop_first;
  }

  // The server is gone (its loop ended, or it failed); a failure before it
  // listened is a failed start.
  void withdraw(bool listened) {
    {
      std::lock_guard g(m);
      server = nullptr;
      if (!listened) phase = Phase::failed;
    }
    settled.notify_all();
  }

  void report_failure(const std::exception& e) const {
    if (record_failures) log::error(std::string("Error in server loop: ") + e.what());
    if (on_error) on_error(e.what());
  }

  // Frees the loop and whatever it still holds (connections, timers) on the
  // calling thread.
  void end() {
    std::unique_ptr<asio::io_context> ended;
    {
      std::lock_guard g(m);
      ended = std::move(loop);
      phase = Phase::ended;
    }
    settled.notify_all();
    ended.reset();
  }

  // On the loop: close the listener and the connections, then stop.
  void close_and_stop() {
    auto timer = std::make_shared<asio::steady_timer>(*loop, CLOSE_GRACE);
    asio::io_context* io = loop.get();
    timer->async_wait([io, timer](const boost::system::error_code&) { io->stop(); });
    if (server) server->close([io] { io->stop(); });
    else io->stop();
  }
};

BridgeServer::BridgeServer(std::shared_ptr<BridgeState> state, std::string host_, std::int64_t port_,
                           StartedCallback on_started_cb, ErrorCallback on_error_cb,
                           PeerCallback on_client_connected_cb, PeerCallback on_client_disconnected_cb)
    : host(std::move(host_)),
      port(port_),
      on_started(std::move(on_started_cb)),
      on_error(std::move(on_error_cb)),
      on_client_connected(std::move(on_client_connected_cb)),
      on_client_disconnected(std::move(on_client_disconnected_cb)),
      state_(state),
      observers_(on_client_connected || on_client_disconnected
                     ? std::make_shared<ConnectionObservers>(on_client_connected, on_client_disconnected)
                     : nullptr) {}

BridgeServer::~BridgeServer() {
  std::shared_ptr<Run> run;
  {
    std::lock_guard g(lock_);
    run = std::exchange(run_, nullptr);
  }
  // Not stopped: the service thread goes on by itself, like a daemon thread.
  if (run && run->thread.joinable()) run->thread.detach();
}

void BridgeServer::start() {
  auto run = std::make_shared<Run>();
  run->record_failures = record_failures;
  run->host = host;
  run->port = port;
  run->on_started = on_started;
  run->on_error = on_error;
  run->on_listening = on_listening;
  run->observers = observers_;
  run->input = input_factory ? input_factory : std::make_shared<const platform::InputFactory>();
  // The thread is in place before the run is published: stop() on another
  // thread reads it as soon as it can see the run.
  auto state = state_.lock();
  if (!state) throw std::logic_error("the bridge state is gone");
  run->thread = std::thread(&BridgeServer::run_loop, run, std::move(state));
  std::lock_guard g(lock_);
  run_ = std::move(run);
}

void BridgeServer::run_loop(std::shared_ptr<Run> run, std::shared_ptr<BridgeState> state) {
  {
    // The input synthesizer and the launcher belong to this thread; the X
    // connection is opened here and closed when the thread ends.
    auto input = run->input->make();
    auto launcher = platform::make_process_launcher();
    bool listening = false;
    try {
      WebSocketServer server(*run->loop, *state, Services{input.get(), launcher.get()}, {}, run->observers.get());
      server.listen(run->host, run->port);
      const bool stop_first = run->publish(server);
      listening = true;
      if (run->on_listening) run->on_listening(server.local_port());
      web::log_page_address(server.local_port());
      if (stop_first) {
        // stop() gave up waiting for the start: close at once, report nothing.
        run->close_and_stop();
      } else if (run->on_started) {
        run->on_started();
      }
      run->loop->run();
      run->withdraw(true);
    } catch (const std::exception& e) {
      run->withdraw(listening);
      run->report_failure(e);
    }
    // Before the synthesizer the loop's connections refer to.
    run->end();
  }
  run->finished.set_value();
}

void BridgeServer::stop() noexcept {
  stop_run();
  forget_observers();
}

void BridgeServer::forget_observers() noexcept {
  if (observers_) observers_->forget();
}

void BridgeServer::stop_run() noexcept {
  std::shared_ptr<Run> run;
  {
    std::lock_guard g(lock_);
    run = std::exchange(run_, nullptr);
  }
  if (!run) return;
  try {
    const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
    const bool on_service_thread = std::this_thread::get_id() == run->thread.get_id();
    {
      std::unique_lock l(run->m);
      run->stop_requested = true;
      // A start still under way is given the chance to settle, so no
      // listener is left behind.
      if (!on_service_thread) {
        run->settled.wait_until(l, deadline, [&] { return run->phase != Run::Phase::starting; });
      }
      if (run->phase == Run::Phase::running && run->loop) {
        asio::post(*run->loop, [r = run.get()] { r->close_and_stop(); });
      }
    }
    if (!on_service_thread && run->finished_future.wait_until(deadline) == std::future_status::ready) {
      run->thread.join();
    } else if (run->thread.joinable()) {
      run->thread.detach();
    }
  } catch (...) {
    if (run->thread.joinable()) run->thread.detach();
  }
}

bool BridgeServer::has_loop() const {
  std::lock_guard g(lock_);
  return run_ != nullptr;
}

bool BridgeServer::has_server() const {
  std::lock_guard g(lock_);
  if (!run_) return false;
  std::lock_guard g2(run_->m);
  return run_->server != nullptr;
}

bool BridgeServer::has_thread() const {
  std::lock_guard g(lock_);
  return run_ && run_->thread.joinable();
}

std::uint16_t BridgeServer::listening_port() const {
  std::lock_guard g(lock_);
  if (!run_) return 0;
  std::lock_guard g2(run_->m);
  return run_->bound_port;
}

}  // namespace kb
