#include "platform/input_synthesizer.h"
#include "platform/unavailable_synthesizer.h"

#include <cstdlib>
#include <string_view>

namespace kb::platform {

// Provided by the backend compiled for this platform.
std::unique_ptr<InputSynthesizer> make_native_synthesizer();
std::string native_notice();

namespace {

// KB_INPUT_BACKEND=null discards all input: a benchmarking aid.
bool null_backend() {
  const char* choice = std::getenv("KB_INPUT_BACKEND");
  return choice != nullptr && std::string_view(choice) == "null";
}

}  // namespace

std::unique_ptr<InputSynthesizer> make_input_synthesizer() {
  if (null_backend()) return std::make_unique<NullSynthesizer>();
  return make_native_synthesizer();
}

std::string input_synthesis_notice() { return null_backend() ? std::string() : native_notice(); }

}  // namespace kb::platform
