// Input synthesis on Windows through SendInput. Each request is one SendInput
// call, so its events reach the input stream together, not interleaved with
// anyone else's.
#include "platform/held_buttons.h"
#include "platform/input_synthesizer.h"
#include "platform/key_names.h"
#include "platform/pointer_carry.h"
#include "platform/windows/virtual_keys.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kb::platform {
namespace {

std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

void send(std::vector<INPUT>& inputs) {
  if (inputs.empty()) return;
  const UINT wanted = static_cast<UINT>(inputs.size());
  const UINT sent = SendInput(wanted, inputs.data(), sizeof(INPUT));
  if (sent != wanted) {
    // Blocked by a window of higher integrity, or the secure desktop.
    throw std::runtime_error("SendInput injected " + std::to_string(sent) + " of " + std::to_string(wanted) +
                             " events: " + last_error_text());
  }
}

INPUT mouse_input(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

INPUT vk_input(WORD vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (windows::is_extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
  return in;
}

INPUT unicode_input(wchar_t unit, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = static_cast<WORD>(unit);
  in.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

// UTF-16 code units of one code point.
std::wstring utf16(char32_t c) {
  if (c < 0x10000) return std::wstring(1, static_cast<wchar_t>(c));
  const char32_t v = c - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
}

// A key to strike: a virtual key with the modifiers the layout needs for it,
// or (vk 0) a character injected as Unicode.
struct Stroke {
  WORD vk = 0;
  BYTE modifiers = 0;  // VkKeyScan's high byte: 1 Shift, 2 Ctrl, 4 Alt
  char32_t character = 0;
};

Stroke key_stroke(const keys::Keystroke& k) {
  if (k.key) return {windows::virtual_key(k.key->key), 0, 0};
  if (k.character < 0x10000) {
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(k.character));
    if (scan != -1 && LOBYTE(scan) != 0xFF) return {LOBYTE(scan), static_cast<BYTE>(HIBYTE(scan) & 7), 0};
  }
  return {0, 0, k.character};
}

void append_modifiers(std::vector<INPUT>& out, BYTE modifiers, bool down) {
  if (modifiers & 1) out.push_back(vk_input(VK_SHIFT, down));
  if (modifiers & 2) out.push_back(vk_input(VK_CONTROL, down));
  if (modifiers & 4) out.push_back(vk_input(VK_MENU, down));
}

void append_down(std::vector<INPUT>& out, const Stroke& s) {
  if (s.vk == 0) {
    for (wchar_t unit : utf16(s.character)) out.push_back(unicode_input(unit, true));
    return;
  }
  append_modifiers(out, s.modifiers, true);
  out.push_back(vk_input(s.vk, true));
}

void append_up(std::vector<INPUT>& out, const Stroke& s) {
  if (s.vk == 0) {
    const std::wstring units = utf16(s.character);
    for (auto it = units.rbegin(); it != units.rend(); ++it) out.push_back(unicode_input(*it, false));
    return;
  }
  out.push_back(vk_input(s.vk, false));
  append_modifiers(out, s.modifiers, false);
}

// The down and up flags of a button.
std::pair<DWORD, DWORD> button_flags(MouseButton button) {
  if (button == MouseButton::right) return {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP};
  if (button == MouseButton::middle) return {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP};
  return {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
}

class WindowsSynthesizer final : public InputSynthesizer {
 public:
  // Nothing stays pressed once we are gone.
  ~WindowsSynthesizer() override {
    buttons_.release_all([](MouseButton b) {
      std::vector<INPUT> in{mouse_input(button_flags(b).second)};
      send(in);
    });
  }

  // Moves by whole pixels from where the pointer is, so the user's pointer
  // speed and acceleration do not scale the offsets.
  void move_relative(double dx, double dy) override {
    const auto step = carry_.take(dx, dy);
    if (step.dx == 0 && step.dy == 0) return;
    POINT p;
    if (!GetCursorPos(&p)) throw std::runtime_error("cannot read the pointer position: " + last_error_text());
    const LONG left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const LONG width = std::max(1, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    const LONG height = std::max(1, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    const LONG x = std::clamp<LONG>(p.x + step.dx, left, left + width - 1);
    const LONG y = std::clamp<LONG>(p.y + step.dy, top, top + height - 1);
    std::vector<INPUT> in{mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK,
                                      windows::normalised(x - left, width), windows::normalised(y - top, height))};
    send(in);
  }

  void click(MouseButton button) override {
    const auto [down, up] = button_flags(button);
    std::vector<INPUT> in{mouse_input(down), mouse_input(up)};
    send(in);
    buttons_.clicked(button);
  }

  void double_click() override {
    std::vector<INPUT> in{mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP),
                          mouse_input(MOUSEEVENTF_LEFTDOWN), mouse_input(MOUSEEVENTF_LEFTUP)};
    send(in);
    buttons_.clicked(MouseButton::left);
  }

  // Moves sent while a button is down are drags to Windows already.
  void press_button(MouseButton button) override {
    if (!buttons_.press(button)) return;
    std::vector<INPUT> in{mouse_input(button_flags(button).first)};
    try {
      send(in);
    } catch (...) {
      buttons_.release(button);  // it never went down
      throw;
    }
  }

  void release_button(MouseButton button) override {
    if (!buttons_.release(button)) return;
    std::vector<INPUT> in{mouse_input(button_flags(button).second)};
    try {
      send(in);
    } catch (...) {
      buttons_.press(button);  // still down: a later release tries again
      throw;
    }
  }

  // One wheel event for the whole turn, in wheel-delta units; the
  // horizontal wheel counts rightward.
  void scroll(std::int64_t notches) override { turn_wheel(MOUSEEVENTF_WHEEL, notches); }
  void scroll_horizontal(std::int64_t notches) override { turn_wheel(MOUSEEVENTF_HWHEEL, notches); }

  void press_key(const std::string& name) override {
    const Stroke s = key_stroke(keys::parse_key_name(name));
    std::vector<INPUT> in;
    append_down(in, s);
    append_up(in, s);
    send(in);
  }

  // Characters go in as Unicode, whatever the layout; line breaks, tabs and
  // the other named control characters as their keys.
  void type_text(const std::string& utf8) override {
    std::vector<INPUT> in;
    for (const auto& k : keys::plan_typing(utf8)) {
      const Stroke s = k.key ? Stroke{windows::virtual_key(k.key->key), 0, 0} : Stroke{0, 0, k.character};
      append_down(in, s);
      append_up(in, s);
    }
    send(in);
  }

  void key_chord(const std::vector<std::string>& names) override {
    std::vector<Stroke> strokes;
    for (const auto& name : names) strokes.push_back(key_stroke(keys::parse_key_name(name)));
    std::vector<INPUT> in;
    for (const auto& s : strokes) append_down(in, s);
    for (auto it = strokes.rbegin(); it != strokes.rend(); ++it) append_up(in, *it);
    send(in);
  }


 private:
  void turn_wheel(DWORD wheel, std::int64_t notches) {
    const std::int32_t delta = windows::wheel_delta(notches);
    if (delta == 0) return;
    std::vector<INPUT> in{mouse_input(wheel, 0, 0, static_cast<DWORD>(delta))};
    send(in);
  }
  PointerCarry carry_;
  HeldButtons buttons_;
};

}  // namespace

std::unique_ptr<InputSynthesizer> make_native_synthesizer(const InputServices&) { return std::make_unique<WindowsSynthesizer>(); }

std::string native_notice() { return {}; }

}  // namespace kb::platform
