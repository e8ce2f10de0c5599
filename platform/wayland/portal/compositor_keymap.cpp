#include "platform/wayland/portal/compositor_keymap.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
    auto* self = static_cast<CompositorKeymap*>(data);
    self->group_ = group;
    self->group_known_ = true;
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
    layouts_.clear();
  }
}

bool CompositorKeymap::has(xkb_keysym_t keysym) const {
  return !known_ || layout_has(layouts_, group_known_ ? &group_ : nullptr, keysym);
}

void CompositorKeymap::take(int fd, unsigned size) {
  void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return;
  LayoutKeysyms layouts = keysyms_by_layout(static_cast<const char*>(text), size);
  ::munmap(text, size);
  if (layouts.empty()) return;
  layouts_ = std::move(layouts);
  known_ = true;
}

LayoutKeysyms keysyms_by_layout(const char* text, std::size_t size) {
  LayoutKeysyms out;
  xkb_context* context = xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (context == nullptr) return out;
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) {
    out.resize(xkb_keymap_num_layouts(keymap));
    for (xkb_layout_index_t layout = 0; layout < out.size(); ++layout) {
      for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
          const xkb_keysym_t* syms = nullptr;
          const int n = xkb_keymap_key_get_syms_by_level(keymap, code, layout, level, &syms);
          for (int i = 0; i < n; ++i) out[layout].insert(syms[i]);
        }
      }
    }
    xkb_keymap_unref(keymap);
  }
  xkb_context_unref(context);
  return out;
}

bool layout_has(const LayoutKeysyms& layouts, const unsigned* group, xkb_keysym_t keysym) {
  if (layouts.empty()) return false;
  // A group beyond the last wraps, as XKB does by default.
  if (group != nullptr) return layouts[*group % layouts.size()].count(keysym) != 0;
  return std::any_of(layouts.begin(), layouts.end(), [&](const auto& l) { return l.count(keysym) != 0; });
}

}  // namespace kb::platform::portal
