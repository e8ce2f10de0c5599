#pragma once

// A peer that speaks HTTP and WebSocket as raw bytes over loopback, for what a
// library client will not send: an upgrade request and frames in one write,
// a request of an exact length, fragments of a message it never finishes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kb::test {

// A WebSocket upgrade request for `host`, complete with its blank line.
std::string upgrade_request(std::string_view host = "127.0.0.1", std::string_view path = "/");

// One masked frame, as a client sends it: `opcode` 1 text, 0 continuation, 8 close.
std::string client_frame(std::string_view payload, int opcode = 1, bool fin = true);
// A masked close frame with `code`.
std::string client_close_frame(int code = 1000);

struct ServerFrame {
  int opcode = 0;
  bool fin = false;
  std::string payload;
  // A close frame's code (1005 when it carries none).
  int close_code() const;
};

class RawPeer {
 public:
  // Connects to 127.0.0.1:`port` from `from` (source port `source_port`, or
  // one the system picks). Reads and writes give up after `io_limit`.
  explicit RawPeer(std::uint16_t port, std::string_view from = "127.0.0.1", std::uint16_t source_port = 0,
                   std::chrono::seconds io_limit = std::chrono::seconds(20));

  // Writes all of `bytes`; false when the connection failed (reset, closed).
  bool write(std::string_view bytes);
  // The status code of the HTTP response head the server sent (what follows
  // it stays for read_frame); 0 when the connection ended without one.
  int read_status();
  // The head of that response, once read.
  const std::string& response_head() const { return head_; }
  // The next frame from the server; nullopt once the connection has ended.
  std::optional<ServerFrame> read_frame();
  // Sends the upgrade and expects 101.
  void upgrade();
  // Upgrades, sends "AUTH" with `secret` and returns the reply's payload.
  std::string authenticate(std::string_view secret);
  // Half-closes (no close frame): the server sees the end of the stream.
  void shut_down_sending();
  // Closes the socket at once (no close frame).
  void close();
  std::uint16_t local_port() const;

 private:
  bool fill(std::size_t at_least);
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string in_, head_;
  std::uint16_t local_port_ = 0;
};

}  // namespace kb::test
