#include "service/credentials.h"

#include "service/constants.h"
#include "service/logging.h"
#include "service/text.h"

#include "platform/os/files.h"
#include "platform/os/random.h"
#include "platform/utf8.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace kb {
namespace {

// Uniform digits by rejection sampling of random bytes (250 = 25 * 10).
std::string random_digits(std::size_t count) {
  std::string out;
  unsigned char buf[32];
  while (out.size() < count) {
    platform::os::random_bytes(buf, sizeof buf);
    for (std::size_t i = 0; i < sizeof buf && out.size() < count; ++i) {
      if (buf[i] < 250) out += static_cast<char>('0' + buf[i] % 10);
    }
  }
  return out;
}

bool is_pin(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The secret file holds 8 digits, perhaps with white space around them:
// anything larger is no secret file, and is never read whole.
constexpr std::size_t SECRET_FILE_LIMIT = 4096;

// The file's text; nullopt when it is missing or no regular file of at most
// SECRET_FILE_LIMIT bytes (a FIFO, a device, a folder), which is never waited
// on or read.
std::optional<std::string> read_secret_file() {
  auto bytes = platform::os::read_small_regular_file(std::string(SECRET_FILE), SECRET_FILE_LIMIT);
  if (bytes && !utf8::is_valid(*bytes)) {
    throw std::runtime_error(std::string(SECRET_FILE) + " is not valid UTF-8 text");
  }
  return bytes;
}

}  // namespace

std::string generate_secret() { return random_digits(8); }

void save_secret(const std::string& secret) {
  // The PIN is for its owner alone. Written whole to a new file beside it,
  // then renamed over it: a crash leaves the old secret or the new one, and a
  // secret.txt that is a symbolic link is replaced, never its target written
  // through.
  platform::os::write_owner_only_file(std::string(SECRET_FILE), secret);
}

std::string load_or_generate_secret() {
  try {
    if (const auto bytes = read_secret_file()) {
      const std::string content(trim(*bytes));
      if (is_pin(content)) return content;
    }
  } catch (const std::exception& e) {
    log::error(std::string("Error reading secret file: ") + e.what());
  }
  std::string secret = generate_secret();
  try {
    save_secret(secret);
    log::info("Generated new 8-digit shared secret and saved to " + std::string(SECRET_FILE));
  } catch (const std::exception& e) {
    log::error(std::string("Could not write new secret to file: ") + e.what());
  }
  return secret;
}

std::string get_local_ip() {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) throw boost::system::system_error(ec, "datagram socket");
  std::string ip = "127.0.0.1";
  // Connecting a datagram socket sends nothing: the system only picks the
  // interface it would route through.
  socket.connect({asio::ip::make_address_v4("10.255.255.255"), 1}, ec);
  if (!ec) {
    const auto local = socket.local_endpoint(ec);
    if (!ec) ip = local.address().to_string();
  }
  socket.close(ec);
  return ip;
}

std::string pairing_text(std::string_view ip, std::int64_t port, std::string_view secret) {
  std::string text(ip);
  text += ':';
  text += std::to_string(port);
  text += ':';
  text += secret;
  return text;
}

std::string generate_link_code(std::string_view ip, std::int64_t port, std::string_view secret) {
  return "OV#" + base64_encode(pairing_text(ip, port, secret));
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool secrets_equal(std::string_view presented, std::string_view expected) {
  // Walk the whole presented text whatever its length; the length of the
  // expected secret is the only thing this can reveal.
  unsigned diff = presented.size() != expected.size() ? 1u : 0u;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    const unsigned char e = expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
    diff |= static_cast<unsigned char>(presented[i]) ^ e;
  }
  return diff == 0;
}

}  // namespace kb
