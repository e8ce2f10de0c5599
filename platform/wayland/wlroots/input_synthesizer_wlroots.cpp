// Input synthesis on compositors that offer virtual input devices to their
// clients (sway and other wlroots compositors): a virtual pointer and a
// virtual keyboard. Text is typed through a keymap made for the characters of
// one request, so any character can be typed whatever the user's layout;
// named keys and chords use an ordinary US keymap.
#include "platform/wayland/wlroots/input_synthesizer_wlroots.h"

#include "platform/held_buttons.h"
#include "platform/key_names.h"
#include "platform/x11/keysyms.h"
#include "platform/pointer_carry.h"
#include "platform/wayland/evdev.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

namespace kb::platform::wlroots {
namespace {

constexpr std::uint32_t KEY_PRESSED = 1, KEY_RELEASED = 0;
// Keycodes above 255 do not reach X11 applications (Xwayland): a text keymap
// holds at most this many characters, and longer texts go in parts.
constexpr std::size_t KEYS_PER_KEYMAP = 200;
constexpr xkb_keycode_t FIRST_TEXT_KEYCODE = 10;
constexpr double WHEEL_STEP = 15;  // what a wheel notch scrolls, in surface units

using wayland::button_code;

std::uint32_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

xkb_keysym_t keysym_of(const keys::Keystroke& k) {
  const xkb_keysym_t keysym = k.key ? x11::keysym(k.key->key) : xkb_utf32_to_keysym(k.character);
  if (keysym == XKB_KEY_NoSymbol) throw std::runtime_error("cannot type " + keys::describe(k));
  return keysym;
}

// The globals this backend needs.
struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;

  static void global(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
      g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
      g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(registry, id, &zwlr_virtual_pointer_manager_v1_interface, std::min(version, 1u)));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, id, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
  }
  static void global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener listener = {global, global_remove};
};

// Where a keysym sits in a keymap: its keycode and whether Shift is needed.
struct Place {
  xkb_keycode_t keycode;
  bool shift;
};

class WlrootsSynthesizer final : public InputSynthesizer {
 public:
  WlrootsSynthesizer() {
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) throw std::runtime_error("cannot connect to the Wayland compositor");
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Globals::listener, &globals_);
    wl_display_roundtrip(display_);
    if (globals_.seat == nullptr || globals_.pointers == nullptr || globals_.keyboards == nullptr) {
      throw std::runtime_error("the Wayland compositor offers no virtual pointer and keyboard");
    }
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals_.pointers, globals_.seat);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.keyboards, globals_.seat);

    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
    base_ = context_ != nullptr ? xkb_keymap_new_from_names(context_, &us, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (base_ == nullptr) throw std::runtime_error("cannot make a keymap for the virtual keyboard");
    char* text = xkb_keymap_get_as_string(base_, XKB_KEYMAP_FORMAT_TEXT_V1);
    base_text_ = text != nullptr ? text : "";
    std::free(text);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(base_); code <= xkb_keymap_max_keycode(base_); ++code) {
      for (xkb_level_index_t level = 0; level < 2 && level < xkb_keymap_num_levels_for_key(base_, code, 0); ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(base_, code, 0, level, &syms);
        for (int i = 0; i < n; ++i) base_places_.emplace(syms[i], Place{code, level == 1});
      }
    }
    shift_ = base_places_.at(XKB_KEY_Shift_L).keycode;
    use_base();  // a virtual keyboard takes no key before its first keymap
  }

  ~WlrootsSynthesizer() override {
    // Nothing stays pressed once we are gone.
    if (pointer_ != nullptr && wl_display_get_error(display_) == 0) {
      buttons_.release_all([&](MouseButton b) { button(button_code(b), WL_POINTER_BUTTON_STATE_RELEASED); });
    }
    if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (globals_.keyboards != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals_.keyboards);
    if (globals_.pointers != nullptr) zwlr_virtual_pointer_manager_v1_destroy(globals_.pointers);
    if (globals_.seat != nullptr) wl_seat_destroy(globals_.seat);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) {
      wl_display_flush(display_);
      wl_display_disconnect(display_);
    }
    if (base_state_ != nullptr) xkb_state_unref(base_state_);
    if (base_ != nullptr) xkb_keymap_unref(base_);
    if (context_ != nullptr) xkb_context_unref(context_);
  }

  void move_relative(double dx, double dy) override {
    check();
    const auto step = carry_.take(dx, dy);
    if (step.dx == 0 && step.dy == 0) return;
    zwlr_virtual_pointer_v1_motion(pointer_, now_ms(), wl_fixed_from_int(step.dx), wl_fixed_from_int(step.dy));
    zwlr_virtual_pointer_v1_frame(pointer_);
    if (!hold_flushes_) flush();
  }

  void hold_pointer_flushes(bool hold) override { hold_flushes_ = hold; }

  void flush() override {
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) check();
  }

  void click(MouseButton button) override {
    check();
    tap(button_code(button));
    buttons_.clicked(button);
    flush();
  }

  void double_click() override {
    check();
    tap(button_code(MouseButton::left));
    tap(button_code(MouseButton::left));
    buttons_.clicked(MouseButton::left);
    flush();
  }

  // Motion while a button is down is a drag to the compositor.
  void press_button(MouseButton b) override {
    check();
    if (!buttons_.press(b)) return;
    button(button_code(b), WL_POINTER_BUTTON_STATE_PRESSED);
    flush();
  }

  void release_button(MouseButton b) override {
    check();
    if (!buttons_.release(b)) return;
    button(button_code(b), WL_POINTER_BUTTON_STATE_RELEASED);
    flush();
  }

  // Wayland counts downward and rightward: up is negative, right positive.
  void scroll(std::int64_t amount) override {
    turn_wheel(WL_POINTER_AXIS_VERTICAL_SCROLL, amount > 0 ? -1 : 1, amount);
  }
  void scroll_horizontal(std::int64_t amount) override {
    turn_wheel(WL_POINTER_AXIS_HORIZONTAL_SCROLL, amount > 0 ? 1 : -1, amount);
  }

  void press_key(const std::string& name) override {
    const keys::Keystroke k = keys::parse_key_name(name);
    const xkb_keysym_t keysym = keysym_of(k);
    check();
    if (k.key || base_places_.count(keysym) != 0) {
      const Place place = base_place(k, keysym);
      use_base();
      strike(place);
    } else {
      // A character the US layout lacks: typed like text.
      type_keysyms({keysym});
    }
    sync();
  }

  void type_text(const std::string& utf8) override {
    std::vector<xkb_keysym_t> keysyms;
    for (const auto& k : keys::plan_typing(utf8)) keysyms.push_back(keysym_of(k));
    check();
    type_keysyms(keysyms);
    sync();
  }

  void key_chord(const std::vector<std::string>& names) override {
    std::vector<Place> places;
    for (const auto& name : names) {
      const keys::Keystroke k = keys::parse_key_name(name);
      places.push_back(base_place(k, keysym_of(k)));
    }
    check();
    use_base();
    // Each keycode goes down once, so a modifier named and also needed by a
    // later key is not pressed twice.
    std::vector<xkb_keycode_t> held;
    const auto hold = [&](xkb_keycode_t keycode) {
      if (std::find(held.begin(), held.end(), keycode) != held.end()) return;
      key(keycode, KEY_PRESSED);
      held.push_back(keycode);
    };
    for (const Place& p : places) {
      if (p.shift) hold(shift_);
      hold(p.keycode);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) key(*it, KEY_RELEASED);
    sync();
  }


 private:
  // One discrete step of `step` (1 or -1) on `axis` per notch of `amount`.
  void turn_wheel(std::uint32_t axis, int step, std::int64_t amount) {
    check();
    const std::int64_t notches = std::min(amount < 0 ? -amount : amount, MAX_SCROLL_NOTCHES);
    for (std::int64_t i = 0; i < notches; ++i) {
      zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
      zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), axis, wl_fixed_from_double(step * WHEEL_STEP), step);
      zwlr_virtual_pointer_v1_frame(pointer_);
    }
    flush();
  }
  Place base_place(const keys::Keystroke& k, xkb_keysym_t keysym) const {
    const auto it = base_places_.find(keysym);
    if (it == base_places_.end()) {
      throw std::runtime_error("cannot type " + keys::describe(k) + ": it has no key on the virtual keyboard's layout");
    }
    return it->second;
  }

  void tap(std::uint32_t code) {
    for (const std::uint32_t state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
      button(code, state);
    }
  }

  void button(std::uint32_t code, std::uint32_t state) {
    zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code, state);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }

  void key(xkb_keycode_t keycode, std::uint32_t state) {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), keycode - 8, state);
    if (!base_loaded_) return;
    // The compositor takes the modifiers of a virtual keyboard from what it
    // is told, not from its keys: follow them here and say so.
    xkb_state_update_key(base_state_, keycode, state == KEY_PRESSED ? XKB_KEY_DOWN : XKB_KEY_UP);
    send_modifiers(xkb_state_serialize_mods(base_state_, XKB_STATE_MODS_DEPRESSED),
                   xkb_state_serialize_mods(base_state_, XKB_STATE_MODS_LATCHED),
                   xkb_state_serialize_mods(base_state_, XKB_STATE_MODS_LOCKED),
                   xkb_state_serialize_layout(base_state_, XKB_STATE_LAYOUT_EFFECTIVE));
  }

  void send_modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    const std::array<std::uint32_t, 4> mods{depressed, latched, locked, group};
    if (mods == sent_modifiers_) return;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, latched, locked, group);
    sent_modifiers_ = mods;
  }

  void strike(const Place& p) {
    if (p.shift) key(shift_, KEY_PRESSED);
    key(p.keycode, KEY_PRESSED);
    key(p.keycode, KEY_RELEASED);
    if (p.shift) key(shift_, KEY_RELEASED);
  }

  // Types keysyms through keymaps that hold exactly them, one key each.
  void type_keysyms(const std::vector<xkb_keysym_t>& keysyms) {
    std::size_t begin = 0;
    while (begin < keysyms.size()) {
      std::map<xkb_keysym_t, xkb_keycode_t> codes;
      std::size_t end = begin;
      for (; end < keysyms.size(); ++end) {
        if (codes.count(keysyms[end]) != 0) continue;
        if (codes.size() == KEYS_PER_KEYMAP) break;
        codes.emplace(keysyms[end], static_cast<xkb_keycode_t>(FIRST_TEXT_KEYCODE + codes.size()));
      }
      base_loaded_ = false;
      upload(text_keymap(codes));
      send_modifiers(0, 0, 0, 0);
      for (std::size_t i = begin; i < end; ++i) {
        key(codes.at(keysyms[i]), KEY_PRESSED);
        key(codes.at(keysyms[i]), KEY_RELEASED);
      }
      begin = end;
    }
  }

  static std::string text_keymap(const std::map<xkb_keysym_t, xkb_keycode_t>& codes) {
    std::string keycodes, symbols;
    for (const auto& [keysym, code] : codes) {
      char name[64];
      if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) continue;
      keycodes += "  <K" + std::to_string(code) + "> = " + std::to_string(code) + ";\n";
      symbols += "  key <K" + std::to_string(code) + "> { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n"
           "xkb_keycodes \"kb\" {\n  minimum = 8;\n  maximum = 255;\n" +
           keycodes +
           "};\n"
           "xkb_types \"kb\" {\n  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n};\n"
           "xkb_compatibility \"kb\" { };\n"
           "xkb_symbols \"kb\" {\n" +
           symbols + "};\n};\n";
  }

  void use_base() {
    if (base_loaded_) return;
    upload(base_text_);
    // Nothing is held between requests.
    if (base_state_ != nullptr) xkb_state_unref(base_state_);
    base_state_ = xkb_state_new(base_);
    if (base_state_ == nullptr) throw std::runtime_error("cannot follow the virtual keyboard's modifiers");
    send_modifiers(0, 0, 0, 0);
    base_loaded_ = true;
  }

  // Hands a keymap to the compositor and waits until it has taken it: keys
  // sent before would be read with the old one.
  void upload(const std::string& keymap) {
    const int fd = memfd_create("kb-keymap", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot make a keymap for the virtual keyboard");
    const std::size_t size = keymap.size() + 1;  // with the terminating NUL
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (ok) {
      void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      ok = data != MAP_FAILED;
      if (ok) {
        std::memcpy(data, keymap.c_str(), size);
        munmap(data, size);
      }
    }
    if (!ok) {
      ::close(fd);
      throw std::runtime_error("cannot make a keymap for the virtual keyboard");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    sync();
  }

  void check() const {
    if (const int error = wl_display_get_error(display_); error != 0) {
      throw std::runtime_error(std::string("the Wayland compositor closed the connection: ") + std::strerror(error));
    }
  }

  // Waits until the compositor has handled everything sent so far.
  void sync() {
    if (wl_display_roundtrip(display_) < 0) {
      check();
      throw std::runtime_error("the Wayland compositor does not answer");
    }
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  Globals globals_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_context* context_ = nullptr;
  xkb_keymap* base_ = nullptr;
  std::string base_text_;
  std::map<xkb_keysym_t, Place> base_places_;
  xkb_keycode_t shift_ = 0;
  bool base_loaded_ = false;
  bool hold_flushes_ = false;
  xkb_state* base_state_ = nullptr;
  // What the compositor was last told; unknown at first.
  std::array<std::uint32_t, 4> sent_modifiers_{~0u, ~0u, ~0u, ~0u};
  PointerCarry carry_;
  HeldButtons buttons_;
};

}  // namespace

bool compositor_offers_virtual_devices() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &Globals::listener, &globals);
  wl_display_roundtrip(display);
  const bool offered = globals.seat != nullptr && globals.pointers != nullptr && globals.keyboards != nullptr;
  if (globals.keyboards != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
  if (globals.pointers != nullptr) zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
  if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

std::unique_ptr<InputSynthesizer> make_wlroots_synthesizer() { return std::make_unique<WlrootsSynthesizer>(); }

}  // namespace kb::platform::wlroots
