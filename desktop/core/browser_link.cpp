#include "desktop/core/browser_link.h"

#include "service/web_page.h"

#include <string>

namespace kb::desktop {

// The port shown is one the window has validated (1024-65535).
std::string browser_address(std::string_view ip, std::int64_t port) {
  return web::page_address(ip, static_cast<std::uint16_t>(port));
}

std::string browser_url(std::string_view ip, std::int64_t port, std::string_view secret) {
  return web::page_link(ip, static_cast<std::uint16_t>(port), secret);
}

}  // namespace kb::desktop
