#include "tests/support/raw_peer.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>
#include <sys/time.h>

#include <stdexcept>

namespace kb::test {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string upgrade_request(std::string_view host, std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + std::string(host) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string client_frame(std::string_view payload, int opcode, bool fin) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  const char mask[4] = {'\x12', '\x34', '\x56', '\x78'};
  out.append(mask, 4);
  const std::size_t at = out.size();
  out.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) out[at + i] = static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

std::string client_close_frame(int code) {
  const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return client_frame(std::string_view(body, 2), 8);
}

int ServerFrame::close_code() const {
  if (payload.size() < 2) return 1005;
  return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

RawPeer::RawPeer(std::uint16_t port, std::string_view from, std::uint16_t source_port, std::chrono::seconds io_limit) {
  socket_.open(tcp::v4());
  socket_.set_option(asio::socket_base::reuse_address(true));
  socket_.bind({asio::ip::make_address(std::string(from)), source_port});
  // A reply that never comes, or a peer that stops reading, fails the test
  // instead of hanging it.
  const timeval limit{static_cast<time_t>(io_limit.count()), 0};
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  local_port_ = socket_.local_endpoint().port();
}

bool RawPeer::write(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  return !ec;
}

bool RawPeer::fill(std::size_t at_least) {
  while (in_.size() < at_least) {
    char chunk[16384];
    boost::system::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      throw std::runtime_error("no answer from the server in time");
    }
    if (ec) return false;
    in_.append(chunk, n);
  }
  return true;
}

int RawPeer::read_status() {
  std::size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(in_.size() + 1)) return 0;
  }
  head_ = in_.substr(0, end + 4);
  in_.erase(0, end + 4);
  if (head_.rfind("HTTP/1.1 ", 0) != 0 || head_.size() < 12) return 0;
  return std::stoi(head_.substr(9, 3));
}

std::optional<ServerFrame> RawPeer::read_frame() {
  if (!fill(2)) return std::nullopt;
  ServerFrame frame;
  frame.fin = (static_cast<unsigned char>(in_[0]) & 0x80) != 0;
  frame.opcode = static_cast<unsigned char>(in_[0]) & 0x0F;
  std::uint64_t length = static_cast<unsigned char>(in_[1]) & 0x7F;
  std::size_t at = 2;
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    if (!fill(2 + bytes)) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(in_[2 + i]);
    at += bytes;
  }
  if (!fill(at + length)) return std::nullopt;
  frame.payload = in_.substr(at, length);
  in_.erase(0, at + length);
  return frame;
}

void RawPeer::upgrade() {
  if (!write(upgrade_request())) throw std::runtime_error("could not send the upgrade request");
  if (read_status() != 101) throw std::runtime_error("no upgrade: " + head_);
}

std::string RawPeer::authenticate(std::string_view secret) {
  upgrade();
  write(client_frame(R"({"type": "AUTH", "secret": ")" + std::string(secret) + "\"}"));
  const auto reply = read_frame();
  if (!reply) throw std::runtime_error("connection closed before the AUTH reply");
  return reply->payload;
}

void RawPeer::shut_down_sending() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
}

void RawPeer::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

std::uint16_t RawPeer::local_port() const { return local_port_; }

}  // namespace kb::test
