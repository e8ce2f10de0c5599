#include "qr/qr_terminal.h"

namespace kb::qr {
namespace {

constexpr int QUIET = 4;
constexpr const char* BLACK_ON_WHITE = "\x1b[30;47m";
constexpr const char* RESET = "\x1b[0m";
// The glyph's foreground is the dark half.
constexpr const char* UPPER = "\xE2\x96\x80";  // U+2580
constexpr const char* LOWER = "\xE2\x96\x84";  // U+2584
constexpr const char* FULL = "\xE2\x96\x88";   // U+2588

}  // namespace

std::string terminal_text(const QrCode& code) {
  const int n = code.size();
  auto dark = [&](int x, int y) {
    x -= QUIET;
    y -= QUIET;
    return x >= 0 && y >= 0 && x < n && y < n && code.dark(x, y);
  };
  const int side = n + 2 * QUIET;
  std::string out;
  for (int y = 0; y < side; y += 2) {
    out += BLACK_ON_WHITE;
    for (int x = 0; x < side; ++x) {
      const bool top = dark(x, y), bottom = y + 1 < side && dark(x, y + 1);
      out += top ? (bottom ? FULL : UPPER) : (bottom ? LOWER : " ");
    }
    out += RESET;
    out += '\n';
  }
  return out;
}

}  // namespace kb::qr
