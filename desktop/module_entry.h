#pragma once

#include <memory>

namespace kb {
class BridgeState;
}

// The one function the desktop module exports: windowed mode (the Qt
// application) on the program's bridge state, returning the exit status. A
// failure is reported on standard error and as a non-zero status; no
// exception leaves the module.
extern "C" int kb_desktop_run(int argc, char** argv, const std::shared_ptr<kb::BridgeState>& state);

// The program looks the function up by this name after loading the module.
#define KB_DESKTOP_ENTRY "kb_desktop_run"
using kb_desktop_entry = decltype(kb_desktop_run);
