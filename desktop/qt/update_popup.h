#pragma once

#include "desktop/core/palette.h"

#include <string>

class QWidget;

namespace kb::desktop::qt {

// The update check's waiting popup, shown: a borderless dialog-type window of
// `main_window` (kept above it, modal to it only, so the tray menu keeps
// working), 320 x 120, centred over it, holding `message` on a card. It
// deletes itself when closed.
QWidget* open_update_popup(QWidget* main_window, const Palette& palette, const std::string& title,
                           const std::string& message);

}  // namespace kb::desktop::qt
