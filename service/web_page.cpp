#include "service/web_page.h"

#include "service/credentials.h"
#include "service/logging.h"

#include "qr/qr_code.h"
#include "qr/qr_terminal.h"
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

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "name" and "name:port" (the port 1-5 digits up to 65535; 80 when absent).
// False for anything else, an IPv6 literal included.
bool split_host(std::string_view host, std::string_view& name, unsigned& port) {
  const auto colon = host.find(':');
  name = host.substr(0, colon);
  port = 80;
  if (colon == std::string_view::npos) return !name.empty();
  const std::string_view digits = host.substr(colon + 1);
  if (name.empty() || !all_digits(digits) || digits.size() > 5) return false;
  port = 0;
  for (const char c : digits) port = port * 10 + static_cast<unsigned>(c - '0');
  return port <= 65535;
}

// Four decimal numbers of 0-255, dotted.
bool is_ipv4(std::string_view name) {
  int parts = 0;
  while (true) {
    const auto dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return parts == 4;
}

}  // namespace

bool is_own_host(std::string_view host, std::string_view machine_name) {
  std::string_view name;
  unsigned port = 0;
  if (!is_plain_host(host) || !split_host(host, name, port)) return false;
  if (is_ipv4(name) || same_letters(name, "localhost")) return true;
  if (machine_name.empty()) return false;
  if (same_letters(name, machine_name)) return true;
  constexpr std::string_view LOCAL = ".local";
  return name.size() == machine_name.size() + LOCAL.size() && same_letters(name.substr(0, machine_name.size()), machine_name) &&
         same_letters(name.substr(machine_name.size()), LOCAL);
}

bool origin_matches_host(std::string_view origin, std::string_view host) {
  constexpr std::string_view HTTP = "http://";
  if (origin.size() <= HTTP.size() || !same_letters(origin.substr(0, HTTP.size()), HTTP)) return false;
  std::string_view origin_name, host_name;
  unsigned origin_port = 0, host_port = 0;
  const std::string_view origin_host = origin.substr(HTTP.size());
  return is_plain_host(origin_host) && split_host(origin_host, origin_name, origin_port) && is_plain_host(host) &&
         split_host(host, host_name, host_port) && origin_port == host_port && same_letters(origin_name, host_name);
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
