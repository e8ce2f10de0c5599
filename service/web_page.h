#pragma once

// The browser touchpad: the page's files, compiled into the program, and the
// headers they are served with. No Beast here; page_server.cpp does the HTTP.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kb::web {

struct PageFile {
  std::string_view path;  // "/", "/app.mjs", ...
  std::string_view content_type;
  std::string_view body;
};

// Generated at build time from web/.
extern const PageFile PAGE_FILES[];
extern const std::size_t PAGE_FILE_COUNT;

// The file served at `target` (a query is ignored), or nullptr.
const PageFile* find_page_file(std::string_view target);

// True for a Host header value that is a plain host name or address with an
// optional port: nothing that could change the meaning of a header it is
// copied into.
bool is_plain_host(std::string_view host);

// True for a Host header value (a plain host, see above) that names this
// machine as a browser on the LAN reaches it: an IPv4 address, `localhost`,
// or `machine_name` with or without ".local", letters in either case, each
// with an optional port. Any other name may have been pointed at this
// machine by someone else's DNS (a page of another site that then counts as
// the page's own origin): such requests are not answered.
bool is_own_host(std::string_view host, std::string_view machine_name);

// True when `origin` (an upgrade's Origin header) is the origin of a page
// served for `host` (the request's Host header): scheme http, the same host
// (letters in either case) and the same port, 80 where a side names none.
bool origin_matches_host(std::string_view origin, std::string_view host);

// The Content-Security-Policy of the page: its own scripts and styles only,
// WebSocket connections to `host` (the request's Host header) only, no frames.
std::string content_security_policy(std::string_view host);

// "http://{ip}:{port}/"
std::string page_address(std::string_view ip, std::uint16_t port);

// "http://{ip}:{port}/#pin={secret}", the secret percent-encoded (all but
// A-Z a-z 0-9 - . _ ~ as %XX of its UTF-8 bytes): the page reads the fragment,
// which browsers never send, and removes it.
std::string page_link(std::string_view ip, std::uint16_t port, std::string_view secret);

// When standard output is a terminal, page_link() as a QR code there, for a
// phone's camera: on standard output only, never in the log file (it holds
// the secret). Nothing otherwise.
void show_page_link(std::string_view ip, std::uint16_t port, std::string_view secret);

// INFO "Browser touchpad: http://{ip}:{port}/", once the server listens.
void log_page_address(std::uint16_t port);

}  // namespace kb::web
