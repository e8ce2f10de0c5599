#include "service/web_page.h"

#include "service/credentials.h"
#include "service/logging.h"

#include "desktop/core/qr_code.h"
#include "desktop/core/qr_terminal.h"
#include "platform/os/log_file.h"

namespace kb::web {

const PageFile* find_page_file(std::string_view target) {
  const auto query = target.find('?');
  if (query != std::string_view::npos) target = target.substr(0, query);
  for (std::size_t i = 0; i < PAGE_FILE_COUNT; ++i) {
    if (PAGE_FILES[i].path == target) return &PAGE_FILES[i];
  }
  return nullptr;
}

bool is_plain_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

std::string content_security_policy(std::string_view host) {
  // 'self' does not cover ws: in every browser, so the socket's origin is named.
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self' ws://" +
         std::string(host) + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string page_address(std::string_view ip, std::uint16_t port) {
  return "http://" + std::string(ip) + ":" + std::to_string(port) + "/";
}

std::string page_link(std::string_view ip, std::uint16_t port, std::string_view secret) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string link = page_address(ip, port) + "#pin=";
  for (const char ch : secret) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      link += ch;
    } else {
      link += '%';
      link += hex[c >> 4];
      link += hex[c & 0xF];
    }
  }
  return link;
}

void show_page_link(std::string_view ip, std::uint16_t port, std::string_view secret) {
  if (!platform::os::standard_output_is_terminal()) return;
  try {
    log::console_text(qr::terminal_text(qr::encode(page_link(ip, port, secret))));
  } catch (const qr::TooLong&) {
    // A secret too long for any QR code: the address alone follows.
  }
}

void log_page_address(std::uint16_t port) { log::info("Browser touchpad: " + page_address(get_local_ip(), port)); }

}  // namespace kb::web
