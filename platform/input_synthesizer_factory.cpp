#include "platform/input_synthesizer.h"
#include "platform/unavailable_synthesizer.h"

#include <cstdlib>
#include <string_view>

namespace kb::platform {

// Provided by the backend compiled for this platform.
std::unique_ptr<InputSynthesizer> make_native_synthesizer();

std::unique_ptr<InputSynthesizer> make_input_synthesizer() {
  // KB_INPUT_BACKEND=null discards all input: a benchmarking aid.
  const char* choice = std::getenv("KB_INPUT_BACKEND");
  if (choice != nullptr && std::string_view(choice) == "null") return std::make_unique<NullSynthesizer>();
  return make_native_synthesizer();
}

}  // namespace kb::platform
