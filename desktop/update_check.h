#pragma once

#include "desktop/palette.h"

class QWidget;

namespace kb::desktop {

// Opens the waiting popup over `main_window`, asks the web site for the newest
// version on a worker thread and shows the outcome in a dialog. UI thread.
void check_for_updates(QWidget* main_window, const Palette& palette);

}  // namespace kb::desktop
