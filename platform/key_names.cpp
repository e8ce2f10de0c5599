#include "platform/key_names.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace kb::platform::keys {
namespace {

// name, X11 keysym, Windows virtual key. "f1".."f24" and "num0".."num9"
// follow below.
constexpr NamedKey NAMED_KEYS[] = {
    {"enter", 0xff0d, 0x0D},       {"return", 0xff0d, 0x0D},
    {"tab", 0xff09, 0x09},         {"space", 0x0020, 0x20},
    {"backspace", 0xff08, 0x08},   {"delete", 0xffff, 0x2E},
    {"del", 0xffff, 0x2E},         {"esc", 0xff1b, 0x1B},
    {"escape", 0xff1b, 0x1B},      {"insert", 0xff63, 0x2D},
    {"up", 0xff52, 0x26},          {"down", 0xff54, 0x28},
    {"left", 0xff51, 0x25},        {"right", 0xff53, 0x27},
    {"home", 0xff50, 0x24},        {"end", 0xff57, 0x23},
    {"pageup", 0xff55, 0x21},      {"pgup", 0xff55, 0x21},
    {"pagedown", 0xff56, 0x22},    {"pgdn", 0xff56, 0x22},
    // Modifiers. The plain names are the left-hand keys.
    {"shift", 0xffe1, 0x10},       {"shiftleft", 0xffe1, 0xA0},
    {"shiftright", 0xffe2, 0xA1},  {"ctrl", 0xffe3, 0x11},
    {"control", 0xffe3, 0x11},     {"ctrlleft", 0xffe3, 0xA2},
    {"ctrlright", 0xffe4, 0xA3},   {"alt", 0xffe9, 0x12},
    {"altleft", 0xffe9, 0xA4},     {"altright", 0xffea, 0xA5},
    {"altgr", 0xfe03, 0xA5},       {"win", 0xffeb, 0x5B},
    {"super", 0xffeb, 0x5B},       {"command", 0xffeb, 0x5B},
    {"cmd", 0xffeb, 0x5B},         {"meta", 0xffeb, 0x5B},
    {"winleft", 0xffeb, 0x5B},     {"winright", 0xffec, 0x5C},
    // Locks and system keys.
    {"capslock", 0xffe5, 0x14},    {"numlock", 0xff7f, 0x90},
    {"scrolllock", 0xff14, 0x91},  {"printscreen", 0xff61, 0x2C},
    {"prtsc", 0xff61, 0x2C},       {"pause", 0xff13, 0x13},
    {"menu", 0xff67, 0x5D},        {"apps", 0xff67, 0x5D},
    // Media keys.
    {"volumeup", 0x1008ff13, 0xAF},   {"volumedown", 0x1008ff11, 0xAE},
    {"volumemute", 0x1008ff12, 0xAD}, {"playpause", 0x1008ff14, 0xB3},
    {"nexttrack", 0x1008ff17, 0xB0},  {"prevtrack", 0x1008ff16, 0xB1},
    {"stop", 0x1008ff15, 0xB2},
    // Numeric keypad operators.
    {"add", 0xffab, 0x6B},         {"subtract", 0xffad, 0x6D},
    {"multiply", 0xffaa, 0x6A},    {"divide", 0xffaf, 0x6F},
    {"decimal", 0xffae, 0x6E},     {"separator", 0xffac, 0x6C},
};

constexpr std::array<std::string_view, 24> F_NAMES{"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",
                                                 "f9",  "f10", "f11", "f12", "f13", "f14", "f15", "f16",
                                                 "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
constexpr std::array<std::string_view, 10> NUM_NAMES{"num0", "num1", "num2", "num3", "num4",
                                                     "num5", "num6", "num7", "num8", "num9"};
constexpr std::uint32_t XK_F1 = 0xffbe;
constexpr std::uint16_t VK_F1 = 0x70;
constexpr std::uint32_t XK_KP_0 = 0xffb0;
constexpr std::uint16_t VK_NUMPAD0 = 0x60;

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
  for (std::uint16_t i = 0; i < F_NAMES.size(); ++i) {
    if (F_NAMES[i] == lower) return NamedKey{F_NAMES[i], XK_F1 + i, static_cast<std::uint16_t>(VK_F1 + i)};
  }
  for (std::uint16_t i = 0; i < NUM_NAMES.size(); ++i) {
    if (NUM_NAMES[i] == lower) return NamedKey{NUM_NAMES[i], XK_KP_0 + i, static_cast<std::uint16_t>(VK_NUMPAD0 + i)};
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
    const auto lead = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      throw std::invalid_argument("text is not valid UTF-8");
    }
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size()) throw std::invalid_argument("text is not valid UTF-8");
      const auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) throw std::invalid_argument("text is not valid UTF-8");
      cp = (cp << 6) | (cont & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw std::invalid_argument("text is not valid UTF-8");
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace kb::platform::keys
