#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kb {

// Eight digits, each drawn uniformly from 0-9 with the system's cryptographic
// random source.
std::string generate_secret();

// Writes the secret file (SECRET_FILE in the working directory) whole, readable
// and writable by its owner only. Throws std::system_error on failure.
void save_secret(const std::string& secret);

// The secret from the secret file, or a new one that is then saved.
std::string load_or_generate_secret();

// The machine's IPv4 address on the local network, or "127.0.0.1".
std::string get_local_ip();

// "{ip}:{port}:{secret}", what the QR code carries.
std::string pairing_text(std::string_view ip, std::int64_t port, std::string_view secret);

// "OV#" + Base64 of the pairing text.
std::string generate_link_code(std::string_view ip, std::int64_t port, std::string_view secret);

// RFC 4648 Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Compares without an early exit, so the time taken tells nothing about where
// the texts differ.
bool secrets_equal(std::string_view presented, std::string_view expected);

}  // namespace kb
