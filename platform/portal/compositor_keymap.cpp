#include "platform/portal/compositor_keymap.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace kb::platform::portal {

struct Listeners {
  static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto* self = static_cast<CompositorKeymap*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) self->take(fd, size);
    ::close(fd);
  }
  static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void modifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group) {
    static_cast<CompositorKeymap*>(data)->group_ = group;
  }
  static void repeat(void*, wl_keyboard*, int32_t, int32_t) {}
  static constexpr wl_keyboard_listener keyboard_listener = {keymap, enter, leave, key, modifiers, repeat};

  static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
    auto* self = static_cast<CompositorKeymap*>(data);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && self->keyboard_ == nullptr) {
      self->keyboard_ = wl_seat_get_keyboard(seat);
      wl_keyboard_add_listener(self->keyboard_, &keyboard_listener, self);
    }
  }
  static void name(void*, wl_seat*, const char*) {}
  static constexpr wl_seat_listener seat_listener = {capabilities, name};

  static void global(void* data, wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
    auto* self = static_cast<CompositorKeymap*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) != 0 || self->seat_ != nullptr) return;
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, version < 4 ? version : 4));
    wl_seat_add_listener(self->seat_, &seat_listener, self);
  }
  static void global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener registry_listener = {global, global_remove};
};

CompositorKeymap::CompositorKeymap() {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) return;
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &Listeners::registry_listener, this);
  // Globals, then the seat's capabilities, then the keyboard's keymap.
  for (int i = 0; i < 3; ++i) wl_display_roundtrip(display_);
}

CompositorKeymap::~CompositorKeymap() {
  if (display_ == nullptr) return;
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void CompositorKeymap::refresh() {
  if (display_ == nullptr) return;
  const bool had_keyboard = keyboard_ != nullptr;
  int r = wl_display_roundtrip(display_);
  // A keyboard that appeared (the seat gains one with the first virtual
  // keyboard) sends its keymap in answer to the next round trip.
  if (r >= 0 && !had_keyboard && keyboard_ != nullptr) r = wl_display_roundtrip(display_);
  if (r < 0) {
    // The compositor went away: nothing more is known about its layout.
    known_ = false;
    keysyms_.clear();
  }
}

bool CompositorKeymap::has(xkb_keysym_t keysym) const { return !known_ || keysyms_.count(keysym) != 0; }

void CompositorKeymap::take(int fd, unsigned size) {
  void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return;
  xkb_context* context = xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  xkb_keymap* keymap = context == nullptr ? nullptr
                                          : xkb_keymap_new_from_buffer(context, static_cast<const char*>(text),
                                                                       strnlen(static_cast<const char*>(text), size),
                                                                       XKB_KEYMAP_FORMAT_TEXT_V1,
                                                                       XKB_KEYMAP_COMPILE_NO_FLAGS);
  ::munmap(text, size);
  if (keymap != nullptr) {
    keysyms_.clear();
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    const xkb_layout_index_t layout = layouts == 0 ? 0 : group_ % layouts;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
      for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
        for (int i = 0; i < n; ++i) keysyms_.insert(syms[i]);
      }
    }
    known_ = true;
    xkb_keymap_unref(keymap);
  }
  if (context != nullptr) xkb_context_unref(context);
}

}  // namespace kb::platform::portal
