#pragma once

namespace kb::desktop {

// Windowed mode: the Qt application, the main window and the toolkit's loop on
// the calling (main) thread. Returns the exit status.
int run_windowed(int argc, char** argv);

}  // namespace kb::desktop
