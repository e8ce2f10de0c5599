#pragma once

#include <cstdint>
#include <string_view>

namespace kb {

inline constexpr std::uint16_t DEFAULT_PORT = 8766;
inline constexpr std::string_view HOST = "0.0.0.0";
inline constexpr std::string_view SECRET_FILE = "secret.txt";
inline constexpr std::string_view APP_NAME = "KelvoroBridge";

}  // namespace kb
