#pragma once

#include <string>

namespace kb::desktop {

// The windows' icon: one file beside the program (text::WINDOW_ICON), which
// the main window loads with the system's own icon loader (it keeps every
// size the file holds) and the other windows take from it.

// The file's path, or empty when there is none.
std::string window_icon_file();

// The file is there but the loader failed: an ERROR record
// "Failed to load window icon: {reason}", and the window keeps its default.
void report_window_icon_failure(const std::string& reason);

}  // namespace kb::desktop
