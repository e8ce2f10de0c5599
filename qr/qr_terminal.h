#pragma once

#include "qr/qr_code.h"

#include <string>

namespace kb::qr {

// The symbol as text for a terminal, two module rows per line in half-block
// characters (U+2580, U+2584, U+2588 and space), with a four-module quiet
// zone. Each line sets black on white itself (SGR 30;47) and resets at its
// end, so dark modules come out dark on a light ground whatever the
// terminal's own colours, on light and dark themes alike. UTF-8, lines end
// with '\n'.
std::string terminal_text(const QrCode& code);

}  // namespace kb::qr
