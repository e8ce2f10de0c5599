#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kb::platform {

enum class MouseButton { left, right, middle };

// The most wheel notches one scroll call turns; larger amounts are clamped so
// that a single request cannot keep the caller busy for long.
inline constexpr std::int64_t MAX_SCROLL_NOTCHES = 10'000;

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
  // A button pressed or released on its own, for drags: press_button() of a
  // button already held does nothing, release_button() of one not held neither.
  virtual void press_button(MouseButton button) = 0;
  virtual void release_button(MouseButton button) = 0;
  // Vertical wheel, in notches: positive scrolls up, negative down. Each
  // backend turns notches into its system's units (120 to a notch on Windows).
  virtual void scroll(std::int64_t notches) = 0;
  // Horizontal wheel, in notches: positive scrolls right, negative left; the
  // same units and limit as scroll().
  virtual void scroll_horizontal(std::int64_t notches) = 0;
  // Key names are those of platform/key_names.h; an unknown name fails with
  // "Unknown key name: <name>" before any key is touched.
  virtual void press_key(const std::string& name) = 0;
  // Types any Unicode text, whatever the keyboard layout.
  virtual void type_text(const std::string& utf8) = 0;
  // Presses the keys in order and releases them in reverse order.
  virtual void key_chord(const std::vector<std::string>& names) = 0;

  // While held, move_relative() may leave its request in the backend's buffer
  // until flush() or a call of another kind, so that a burst of moves costs the
  // display one write; whoever holds promises to flush() before it waits for
  // anything. Off by default. Backends whose calls take effect at once need
  // not override these.
  virtual void hold_pointer_flushes(bool hold) { (void)hold; }
  // Sends what held moves left buffered; does nothing when there is nothing.
  virtual void flush() {}
};

// What the backends may use of the program.
struct InputServices {
  // Where a backend may keep what it needs across runs (the data folder).
  std::filesystem::path state_folder = {};
  // Writes one warning record; called on the thread that uses a synthesizer.
  std::function<void(std::string_view text)> warn = {};
};

// Makes the synthesizers of the backend that serves this process, chosen
// once, when the factory is made (KB_INPUT_BACKEND=null discards all input).
// Usable from any thread. The factory outlives every synthesizer it makes.
class InputFactory {
 public:
  explicit InputFactory(InputServices services = {});
  ~InputFactory();
  InputFactory(const InputFactory&) = delete;
  InputFactory& operator=(const InputFactory&) = delete;

  // A synthesizer for use on the calling thread only. Never throws: a backend
  // that cannot reach the desktop returns a synthesizer whose every call
  // fails with the reason.
  std::unique_ptr<InputSynthesizer> make() const;

  // A warning for the log at start-up about where injected input cannot reach
  // (an Xwayland display, for instance), or empty text when there is none.
  std::string notice() const;

  // "Input goes through ..." and which backend serves this process (XTest,
  // the desktop's RemoteDesktop portal, ...), for one record at start-up.
  std::string route() const;

  struct Route;  // the choice, defined with the factory

 private:
  const std::unique_ptr<Route> route_;
};

}  // namespace kb::platform
