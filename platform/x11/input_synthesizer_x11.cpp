#include "platform/input_synthesizer.h"
#include "platform/unavailable_synthesizer.h"

namespace kb::platform {

std::unique_ptr<InputSynthesizer> make_native_synthesizer() {
  return std::make_unique<UnavailableSynthesizer>("X11 input backend not built yet");
}

}  // namespace kb::platform
