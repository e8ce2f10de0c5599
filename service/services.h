#pragma once

#include "platform/input_synthesizer.h"
#include "platform/os/current_os.h"
#include "platform/process_launcher.h"

namespace kb {

// The platform facilities a server's handlers use, owned by whoever runs the
// server and used on its loop's thread (the launcher also on its power
// worker's).
struct Services {
  platform::InputSynthesizer* input = nullptr;
  platform::ProcessLauncher* launcher = nullptr;
  platform::Os os = platform::current_os();
};

}  // namespace kb
