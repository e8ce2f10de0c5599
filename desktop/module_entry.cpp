// The desktop module's entry point, called by the program in windowed mode.
#include "desktop/module_entry.h"

#include "desktop/app.h"

#include <cstdio>
#include <exception>

extern "C" __attribute__((visibility("default"))) int kb_desktop_run(int argc, char** argv,
                                                                      const std::shared_ptr<kb::BridgeState>& state) {
  try {
    return kb::desktop::run_windowed(argc, argv, state);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvoro-bridge: %s\n", e.what());
    return 1;
  }
}
