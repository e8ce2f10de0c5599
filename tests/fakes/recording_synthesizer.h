#pragma once

#include "platform/input_synthesizer.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb::test {

// Records every call as a readable trace, "move(3,4) click(left) scroll(-2)",
// "button_down(left) button_up(left)"; the calls are recorded as made, a
// second press of a held button included.
// With fail_with set, each call is recorded and then fails with that text.
// Flushes stay out of the trace: `held_moves` counts the moves made while
// flushes were held that no flush() or other call has sent yet.
class RecordingSynthesizer final : public platform::InputSynthesizer {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> fail_with;
  bool holding = false;
  std::size_t held_moves = 0;
  std::size_t flushes = 0;

  std::string trace() const {
    std::string out;
    for (const auto& c : calls) out += (out.empty() ? "" : " ") + c;
    return out;
  }

  void move_relative(double dx, double dy) override {
    record("move(" + number(dx) + "," + number(dy) + ")");
    if (holding) ++held_moves;
  }
  void hold_pointer_flushes(bool hold) override {
    holding = hold;
    if (!hold) flush();
  }
  void flush() override {
    ++flushes;
    held_moves = 0;
  }
  void click(platform::MouseButton b) override { record("click(" + name(b) + ")"); }
  void double_click() override { record("double_click"); }
  void press_button(platform::MouseButton b) override { record("button_down(" + name(b) + ")"); }
  void release_button(platform::MouseButton b) override { record("button_up(" + name(b) + ")"); }
  void scroll(std::int64_t amount) override { record("scroll(" + std::to_string(amount) + ")"); }
  void scroll_horizontal(std::int64_t amount) override { record("hscroll(" + std::to_string(amount) + ")"); }
  void press_key(const std::string& name) override { record("press(" + name + ")"); }
  void type_text(const std::string& utf8) override { record("type(" + utf8 + ")"); }
  void key_chord(const std::vector<std::string>& names) override {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : "+") + n;
    record("chord(" + joined + ")");
  }

 private:
  static std::string name(platform::MouseButton b) {
    return b == platform::MouseButton::left ? "left" : b == platform::MouseButton::right ? "right" : "middle";
  }
  static std::string number(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  void record(std::string call) {
    if (call.rfind("move(", 0) != 0) held_moves = 0;  // any other call sends held moves along
    calls.push_back(std::move(call));
    if (fail_with) throw std::runtime_error(*fail_with);
  }
};

}  // namespace kb::test
