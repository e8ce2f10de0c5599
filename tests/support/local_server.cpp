#include "tests/support/local_server.h"

#include "service/logging.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace kb::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LocalServer::LocalServer(BridgeState& state, ServerLimits limits, platform::InputSynthesizer* input,
                         std::chrono::milliseconds give_up)
    : input_(input ? input : &null_), give_up_(give_up) {
  server_ = std::make_unique<WebSocketServer>(ioc_, state, Services{input_, launcher_.get()}, limits);
  server_->listen("127.0.0.1", 0);
  port_ = server_->local_port();
  thread_ = std::thread([this] { ioc_.run(); });
}

LocalServer::~LocalServer() {
  close();
  thread_.join();
  server_.reset();
}

void LocalServer::close() {
  asio::post(ioc_, [this] {
    if (closing_) return;
    closing_ = true;
    server_->close([this] { ioc_.stop(); });
    auto give_up = std::make_shared<asio::steady_timer>(ioc_, give_up_);
    give_up->async_wait([this, give_up](const boost::system::error_code&) { ioc_.stop(); });
  });
}

void InProcessServer::SetUp() {
  log::setup(dir_ / "server.log");
  state_.set_shared_secret(IN_PROCESS_PIN);
}

void InProcessServer::TearDown() { log::setup_console_only(); }

void bind_source(tcp::socket& s, const std::string& from, std::uint16_t port) {
  s.open(tcp::v4());
  if (port != 0) s.set_option(asio::socket_base::reuse_address(true));
  s.bind({asio::ip::make_address(from), port});
}

std::unique_ptr<tcp::socket> connect_from(asio::io_context& ioc, const std::string& from, std::uint16_t port) {
  auto s = std::make_unique<tcp::socket>(ioc);
  bind_source(*s, from);
  s->connect({asio::ip::make_address("127.0.0.1"), port});
  return s;
}

}  // namespace kb::test
