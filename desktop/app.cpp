#include "desktop/app.h"

#include <cstdio>

namespace kb::desktop {

int run_windowed(int, char**) {
  std::fprintf(stderr, "kelvoro-bridge: windowed mode is not available yet; use --no-gui [PORT]\n");
  return 2;
}

}  // namespace kb::desktop
