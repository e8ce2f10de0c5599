#pragma once

namespace kb::win32 {

// The program is a console program, so that typed in cmd or PowerShell it
// keeps that console (its output there, Ctrl+C, the prompt waiting for it).
// Started from Explorer, Windows gives it a console of its own: the window
// then lets go of that console, which closes it. A console shared with a
// shell stays.
void leave_own_console();

}  // namespace kb::win32
