#include "platform/key_names.h"

#include "platform/utf8.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace kb::platform::keys {
namespace {

// "f1".."f24" and "num0".."num9" follow below.
constexpr NamedKey NAMED_KEYS[] = {
    {"enter", Key::enter},           {"return", Key::enter},
    {"tab", Key::tab},               {"space", Key::space},
    {"backspace", Key::backspace},   {"delete", Key::del},
    {"del", Key::del},               {"esc", Key::escape},
    {"escape", Key::escape},         {"insert", Key::insert},
    {"up", Key::up},                 {"down", Key::down},
    {"left", Key::left},             {"right", Key::right},
    {"home", Key::home},             {"end", Key::end},
    {"pageup", Key::page_up},        {"pgup", Key::page_up},
    {"pagedown", Key::page_down},    {"pgdn", Key::page_down},
    // Modifiers. The plain names are the left-hand keys.
    {"shift", Key::shift},           {"shiftleft", Key::shift_left},
    {"shiftright", Key::shift_right}, {"ctrl", Key::ctrl},
    {"control", Key::ctrl},          {"ctrlleft", Key::ctrl_left},
    {"ctrlright", Key::ctrl_right},  {"alt", Key::alt},
    {"altleft", Key::alt_left},      {"altright", Key::alt_right},
    {"altgr", Key::alt_gr},          {"win", Key::win_left},
    {"super", Key::win_left},        {"command", Key::win_left},
    {"cmd", Key::win_left},          {"meta", Key::win_left},
    {"winleft", Key::win_left},      {"winright", Key::win_right},
    // Locks and system keys.
    {"capslock", Key::caps_lock},    {"numlock", Key::num_lock},
    {"scrolllock", Key::scroll_lock}, {"printscreen", Key::print_screen},
    {"prtsc", Key::print_screen},    {"pause", Key::pause},
    {"menu", Key::menu},             {"apps", Key::menu},
    // Media keys.
    {"volumeup", Key::volume_up},     {"volumedown", Key::volume_down},
    {"volumemute", Key::volume_mute}, {"playpause", Key::play_pause},
    {"nexttrack", Key::next_track},   {"prevtrack", Key::prev_track},
    {"stop", Key::stop},
    // Numeric keypad operators.
    {"add", Key::add},               {"subtract", Key::subtract},
    {"multiply", Key::multiply},     {"divide", Key::divide},
    {"decimal", Key::decimal},       {"separator", Key::separator},
};

constexpr std::array<std::string_view, FUNCTION_KEYS> F_NAMES{
    "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10", "f11", "f12",
    "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
constexpr std::array<std::string_view, KEYPAD_DIGITS> NUM_NAMES{"num0", "num1", "num2", "num3", "num4",
                                                                "num5", "num6", "num7", "num8", "num9"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

NamedKey named(std::string_view name) { return *find_named(name); }

// The key a control character stands for when typed, if it has one.
std::optional<NamedKey> control_key(char32_t c) {
  switch (c) {
    case U'\n':
    case U'\r': return named("enter");
    case U'\t': return named("tab");
    case U'\b': return named("backspace");
    case 0x1B: return named("escape");
    case 0x7F: return named("delete");
    default: return std::nullopt;
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string code_point_text(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

std::optional<NamedKey> find_named(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (const auto& key : NAMED_KEYS) {
    if (key.name == lower) return key;
  }
  for (int i = 0; i < FUNCTION_KEYS; ++i) {
    if (F_NAMES[i] == lower) return NamedKey{F_NAMES[i], function_key(i + 1)};
  }
  for (int i = 0; i < KEYPAD_DIGITS; ++i) {
    if (NUM_NAMES[i] == lower) return NamedKey{NUM_NAMES[i], keypad_digit(i)};
  }
  return std::nullopt;
}

Keystroke parse_key_name(std::string_view name) {
  std::u32string chars;
  try {
    chars = decode_utf8(name);
  } catch (const std::invalid_argument&) {
    // Not text: certainly not a name we know.
  }
  if (chars.size() == 1) {
    const char32_t c = chars[0];
    if (auto key = control_key(c)) return {key, 0};
    if (!is_control(c)) return {std::nullopt, c};
  } else if (auto key = find_named(name)) {
    return {key, 0};
  }
  throw std::invalid_argument("Unknown key name: " + std::string(name));
}

std::vector<Keystroke> plan_typing(std::string_view utf8) {
  const std::u32string chars = decode_utf8(utf8);
  std::vector<Keystroke> plan;
  plan.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\r' && i + 1 < chars.size() && chars[i + 1] == U'\n') continue;  // "\r\n" is one line break
    if (auto key = control_key(c)) {
      plan.push_back({key, 0});
    } else if (is_control(c)) {
      throw std::invalid_argument("cannot type the control character " + code_point_text(c));
    } else {
      plan.push_back({std::nullopt, c});
    }
  }
  return plan;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto [cp, length] = utf8::decode_at(s, i);
    if (length == 0) throw std::invalid_argument("text is not valid UTF-8");
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string describe(const Keystroke& k) {
  return k.key ? "the key " + std::string(k.key->name) : code_point_text(k.character);
}

}  // namespace kb::platform::keys
