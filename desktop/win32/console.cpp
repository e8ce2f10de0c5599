#include "desktop/win32/console.h"

#include <windows.h>

namespace kb::win32 {

void leave_own_console() {
  DWORD processes[2];
  // One process on the console: ours, made for us alone.
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace kb::win32
