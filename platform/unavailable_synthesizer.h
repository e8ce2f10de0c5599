#pragma once

#include "platform/input_synthesizer.h"

#include <stdexcept>
#include <string>

namespace kb::platform {

// Stands in when the desktop cannot be reached: every call fails with the reason.
class UnavailableSynthesizer final : public InputSynthesizer {
 public:
  explicit UnavailableSynthesizer(std::string reason) : reason_(std::move(reason)) {}
  void move_relative(double, double) override { fail(); }
  void click(MouseButton) override { fail(); }
  void double_click() override { fail(); }
  void press_button(MouseButton) override { fail(); }
  void release_button(MouseButton) override { fail(); }
  void scroll(std::int64_t) override { fail(); }
  void scroll_horizontal(std::int64_t) override { fail(); }
  void press_key(const std::string&) override { fail(); }
  void type_text(const std::string&) override { fail(); }
  void key_chord(const std::vector<std::string>&) override { fail(); }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error(reason_); }
  std::string reason_;
};

// Accepts every call and does nothing; for benchmarks of the protocol path.
class NullSynthesizer final : public InputSynthesizer {
 public:
  void move_relative(double, double) override {}
  void click(MouseButton) override {}
  void double_click() override {}
  void press_button(MouseButton) override {}
  void release_button(MouseButton) override {}
  void scroll(std::int64_t) override {}
  void scroll_horizontal(std::int64_t) override {}
  void press_key(const std::string&) override {}
  void type_text(const std::string&) override {}
  void key_chord(const std::vector<std::string>&) override {}
};

}  // namespace kb::platform
