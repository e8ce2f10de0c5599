#include "desktop/core/browser_link.h"

#include <string>

namespace kb::desktop {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encoded(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string browser_address(std::string_view ip, std::int64_t port) {
  return "http://" + std::string(ip) + ":" + std::to_string(port) + "/";
}

std::string browser_url(std::string_view ip, std::int64_t port, std::string_view secret) {
  return browser_address(ip, port) + "#pin=" + percent_encoded(secret);
}

}  // namespace kb::desktop
