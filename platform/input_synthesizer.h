#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kb::platform {

enum class MouseButton { left, right, middle };

// Synthetic input on the local desktop. Every call acts at the pointer's
// current position, returns once the events are injected, adds no pause, and
// throws std::exception with a readable description when it fails. An instance
// is used from one thread only.
class InputSynthesizer {
 public:
  virtual ~InputSynthesizer() = default;

  virtual void move_relative(double dx, double dy) = 0;
  virtual void click(MouseButton button) = 0;
  virtual void double_click() = 0;
  // Vertical wheel: positive scrolls up, negative down. In notches, except on
  // Windows, where the amount is in wheel-delta units (120 to a notch).
  virtual void scroll(std::int64_t amount) = 0;
  virtual void press_key(const std::string& name) = 0;
  virtual void type_text(const std::string& utf8) = 0;
  // Presses the keys in order and releases them in reverse order.
  virtual void key_chord(const std::vector<std::string>& names) = 0;
};

// The backend for this platform. Never throws: a backend that cannot reach the
// desktop returns a synthesizer whose every call fails with the reason.
std::unique_ptr<InputSynthesizer> make_input_synthesizer();

}  // namespace kb::platform
