// BridgeServer in-process: its own service thread, callbacks, observers and a
// bounded stop, with real WebSocket clients over 127.0.0.1.
#include "service/bridge_server.h"
#include "service/bridge_state.h"
#include "service/logging.h"
#include "tests/support/test_support.h"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

using namespace kb;
using namespace kb::test;
namespace asio = boost::asio;

namespace {

struct Events {
  std::mutex m;
  std::vector<std::string> list;
  void add(std::string e) {
    std::lock_guard g(m);
    list.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard g(m);
    return list;
  }
  bool has(const std::string& e) {
    auto l = get();
    return std::find(l.begin(), l.end(), e) != l.end();
  }
};

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KB_INPUT_BACKEND", "null", 1);
    log::setup(dir_ / "server.log");
    state_->set_shared_secret("24681357");
  }

  std::shared_ptr<BridgeServer> make(std::int64_t port) {
    return std::make_shared<BridgeServer>(
        state_, "127.0.0.1", port, [this] { events_.add("started"); },
        [this](const std::string& e) { events_.add("error:" + e); },
        [this](const std::string& ip) { events_.add("connected:" + ip); },
        [this](const std::string& ip) { events_.add("disconnected:" + ip); });
  }
  // Starts and waits for on_started.
  std::shared_ptr<BridgeServer> start(std::int64_t port = 0) {
    auto s = make(port);
    s->start();
    EXPECT_TRUE(eventually([&] { return events_.has("started") || !events_.get().empty(); }));
    return s;
  }
  std::string log_text() const { return read_file(dir_ / "server.log"); }

  TempDir dir_;
  std::shared_ptr<BridgeState> state_ = std::make_shared<BridgeState>();
  Events events_;
};

// The threads this process runs now.
std::size_t thread_count() {
  std::error_code ec;
  const std::filesystem::directory_iterator tasks("/proc/self/task", ec);
  return ec ? 0 : static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace

TEST_F(BridgeServerTest, PortInUseReportsTheErrorAndNeverStarts) {
  asio::io_context ioc;
  asio::ip::tcp::acceptor holder(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto s = make(holder.local_endpoint().port());
  s->start();
  ASSERT_TRUE(eventually([&] { return !events_.get().empty(); }));
  const auto events = events_.get();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("error:", 0), 0u);
  EXPECT_NE(events[0].find("Address already in use"), std::string::npos) << events[0];
  EXPECT_NE(log_text().find("[ERROR] Error in server loop: "), std::string::npos);

  s->stop();
  EXPECT_FALSE(s->has_loop());
  EXPECT_FALSE(s->has_server());
  EXPECT_FALSE(s->has_thread());
  EXPECT_FALSE(events_.has("started"));
}

TEST_F(BridgeServerTest, ObserversSeeEachClientUntilTheRunnerLetsGo) {
  auto s = start();
  const auto port = s->listening_port();
  ASSERT_NE(port, 0);
  {
    WsClient a(port), b(port);
    ASSERT_EQ(a.auth("24681357"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    ASSERT_EQ(b.auth("24681357"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
    a.close();
    ASSERT_TRUE(eventually([&] { return events_.get().size() == 4; }));
    b.close();
    ASSERT_TRUE(eventually([&] { return events_.get().size() == 5; }));
  }
  EXPECT_EQ(events_.get(), (std::vector<std::string>{"started", "connected:127.0.0.1", "connected:127.0.0.1",
                                                     "disconnected:127.0.0.1", "disconnected:127.0.0.1"}));

  // Once the runner has let go of the instance, nothing is reported.
  s->forget_observers();
  {
    WsClient c(port);
    c.auth("24681357");
    const std::string closed = "Connection closed by ('127.0.0.1', " + std::to_string(c.local_port()) + ")";
    c.close();
    ASSERT_TRUE(eventually([&] { return log_text().find(closed) != std::string::npos; }));
  }
  {  // The one service thread answers this only after it has finished with the closed connection.
    WsClient later(port);
    later.send("{");
    EXPECT_EQ(later.recv(), R"({"type": "ERROR", "message": "Invalid JSON format"})");
  }
  EXPECT_EQ(events_.get().size(), 5u);
  s->stop();
}

TEST_F(BridgeServerTest, StopClosesOpenConnectionsWithGoingAway) {
  auto s = start();
  WsClient c(s->listening_port());
  c.auth("24681357");
  std::thread stopper([&] { s->stop(); });
  EXPECT_FALSE(c.recv());
  EXPECT_EQ(c.close_info()->code, 1001);
  stopper.join();
  EXPECT_THROW(WsClient(s->listening_port() ? s->listening_port() : 1), std::exception);
}

TEST_F(BridgeServerTest, StopIsBoundedWhenTheServiceThreadIsBusy) {
  // The connection observer runs on the service thread; make it block until
  // the test lets it go. The state outlives the test for the detached thread.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
  };
  auto gate = std::make_shared<Gate>();
  const auto threads_before = thread_count();
  auto s = std::make_shared<BridgeServer>(
      state_, "127.0.0.1", 0, [this] { events_.add("started"); }, [](const std::string&) {},
      [gate](const std::string&) {
        std::unique_lock lock(gate->m);
        gate->entered = true;
        gate->cv.notify_all();
        // Bounded, so a failing test cannot leave the thread behind for ever.
        gate->cv.wait_for(lock, 60s, [&] { return gate->released; });
      },
      [this](const std::string& ip) { events_.add("disconnected:" + ip); });
  s->start();
  ASSERT_TRUE(eventually([&] { return events_.has("started"); }));
  auto c = std::make_unique<WsClient>(s->listening_port());
  c->send(R"({"type": "AUTH", "secret": "24681357"})");
  {
    std::unique_lock lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, 30s, [&] { return gate->entered; })) << "the observer never ran";
  }

  const auto t0 = std::chrono::steady_clock::now();
  s->stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  // It gave the thread its second, and returned while the observer still
  // blocked (which it would do for 60 s): a bound far from both.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 30s);
  {
    std::lock_guard lock(gate->m);
    gate->released = true;
  }
  gate->cv.notify_all();
  EXPECT_FALSE(s->has_loop());
  EXPECT_FALSE(s->has_thread());
  // The detached thread finishes on its own once the loop is free again, and
  // before the process ends.
  c.reset();
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }));
  // Its connection ended after the stop had returned: nobody hears of it.
  EXPECT_FALSE(events_.has("disconnected:127.0.0.1"));
}

TEST_F(BridgeServerTest, StopRightAfterStartLeavesNoListener) {
  for (int i = 0; i < 20; ++i) {
    const PortReservation reserved;
    const auto port = reserved.port();
    auto s = make(port);
    s->start();
    s->stop();
    asio::io_context ioc;
    asio::ip::tcp::acceptor probe(ioc);
    probe.open(asio::ip::tcp::v4());
    probe.set_option(asio::socket_base::reuse_address(true));
    boost::system::error_code ec;
    probe.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << "a listener was left behind on " << port << ": " << ec.message();
  }
}

TEST_F(BridgeServerTest, StopAndStartAgainOnTheSamePort) {
  const PortReservation reserved;
  const auto port = reserved.port();
  for (int i = 0; i < 50; ++i) {
    auto s = make(port);
    s->start();
    ASSERT_TRUE(eventually([&] { return events_.get().size() > static_cast<std::size_t>(i * 3); }));
    ASSERT_TRUE(events_.get().back() == "started") << i << ": " << events_.get().back();
    {
      WsClient c(port);
      ASSERT_EQ(c.auth("24681357"), R"({"type": "AUTH_RESPONSE", "status": "SUCCESS"})");
      c.close();
    }
    ASSERT_TRUE(eventually([&] { return events_.get().size() == static_cast<std::size_t>(i * 3 + 3); }));
    s->stop();
  }
}
