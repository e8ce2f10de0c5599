#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kb::desktop {

// The browser touchpad's address with the secret in its fragment, which the
// page reads and removes: "http://{ip}:{port}/#pin={secret}", the secret
// percent-encoded (everything but A-Z a-z 0-9 - . _ ~ as %XX of its UTF-8
// bytes).
std::string browser_url(std::string_view ip, std::int64_t port, std::string_view secret);

// The same address without the secret, to show as text: "http://{ip}:{port}/".
std::string browser_address(std::string_view ip, std::int64_t port);

// The caption under the browser QR code.
inline constexpr const char* BROWSER_CAPTION = "Scan with the phone's camera to open the touchpad";

}  // namespace kb::desktop
