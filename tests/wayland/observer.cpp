// A Wayland client for the tests: one fullscreen surface that prints, one line
// each, the pointer and keyboard events it receives, so a test can see what the
// bridge injected. Lines:
//   ready                         the surface is mapped
//   keymap                        the seat's keymap arrived
//   pointer enter X Y | leave     X Y in surface pixels, two decimals
//   motion X Y
//   button CODE down|up           evdev button codes (272 is the left one)
//   axis_discrete AXIS STEPS      AXIS 0 is vertical; STEPS > 0 is downward
//   axis AXIS VALUE
//   keyboard enter | leave
//   key down|up KEYSYM [TEXT]     TEXT is the UTF-8 a key press types (empty
//                                 for control characters and releases)
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct State {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 1280, height = 800;
  bool ready = false;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* xstate = nullptr;
} st;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

wl_buffer* make_buffer(int width, int height) {
  const int stride = width * 4, size = stride * height;
  const int fd = memfd_create("observer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) std::exit(2);
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data != MAP_FAILED) {
    std::memset(data, 0x40, size);
    munmap(data, size);
  }
  wl_shm_pool* pool = wl_shm_create_pool(st.shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// ---- pointer ----
void pointer_enter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  say("pointer enter %.2f %.2f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointer_leave(void*, wl_pointer*, uint32_t, wl_surface*) { say("pointer leave"); }
void pointer_motion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  say("motion %.2f %.2f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointer_button(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  say("button %u %s", button, state == WL_POINTER_BUTTON_STATE_PRESSED ? "down" : "up");
}
void pointer_axis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  say("axis %u %.2f", axis, wl_fixed_to_double(value));
}
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void*, wl_pointer*, uint32_t) {}
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, uint32_t axis, int32_t discrete) {
  say("axis_discrete %u %d", axis, discrete);
}
void pointer_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}  // not sent at the version bound
const wl_pointer_listener pointer_listener = {pointer_enter,         pointer_leave,        pointer_motion,
                                              pointer_button,        pointer_axis,         pointer_frame,
                                              pointer_axis_source,   pointer_axis_stop,    pointer_axis_discrete,
                                              pointer_axis_value120};

// ---- keyboard ----
void keyboard_keymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      xkb_keymap* keymap = xkb_keymap_new_from_string(st.xkb, static_cast<const char*>(text),
                                                      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
      munmap(text, size);
      if (keymap != nullptr) {
        if (st.xstate) xkb_state_unref(st.xstate);
        if (st.keymap) xkb_keymap_unref(st.keymap);
        st.keymap = keymap;
        st.xstate = xkb_state_new(keymap);
      }
    }
  }
  close(fd);
  say("keymap");
}
void keyboard_enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { say("keyboard enter"); }
void keyboard_leave(void*, wl_keyboard*, uint32_t, wl_surface*) { say("keyboard leave"); }
void keyboard_key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  if (st.xstate == nullptr) return;
  const xkb_keycode_t code = key + 8;
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(st.xstate, code);
  char name[64] = "?", text[64] = "";
  xkb_keysym_get_name(sym, name, sizeof name);
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED) xkb_state_key_get_utf8(st.xstate, code, text, sizeof text);
  // Control characters (Return, Tab, ctrl+letter) are shown by their keysym only.
  if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) text[0] = '\0';
  say("key %s %s [%s]", state == WL_KEYBOARD_KEY_STATE_PRESSED ? "down" : "up", name, text);
}
void keyboard_modifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                        uint32_t group) {
  if (st.xstate) xkb_state_update_mask(st.xstate, depressed, latched, locked, 0, 0, group);
}
void keyboard_repeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboard_listener = {keyboard_keymap, keyboard_enter,     keyboard_leave,
                                                keyboard_key,    keyboard_modifiers, keyboard_repeat};

// ---- seat and shell ----
void seat_capabilities(void*, wl_seat* seat, uint32_t caps) {
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && st.pointer == nullptr) {
    st.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(st.pointer, &pointer_listener, nullptr);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && st.keyboard == nullptr) {
    st.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(st.keyboard, &keyboard_listener, nullptr);
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener = {seat_capabilities, seat_name};

void wm_ping(void*, xdg_wm_base* wm, uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener wm_listener = {wm_ping};

void toplevel_configure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  if (width > 0 && height > 0) st.width = width, st.height = height;
}
void toplevel_close(void*, xdg_toplevel*) { std::exit(0); }
void toplevel_configure_bounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevel_wm_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close, toplevel_configure_bounds,
                                                 toplevel_wm_capabilities};

void surface_configure(void*, xdg_surface* xsurface, uint32_t serial) {
  xdg_surface_ack_configure(xsurface, serial);
  if (st.buffer) wl_buffer_destroy(st.buffer);
  st.buffer = make_buffer(st.width, st.height);
  wl_surface_attach(st.surface, st.buffer, 0, 0);
  wl_surface_damage(st.surface, 0, 0, st.width, st.height);
  wl_surface_commit(st.surface);
  if (!st.ready) {
    st.ready = true;
    say("ready");
  }
}
const xdg_surface_listener xsurface_listener = {surface_configure};

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  const auto bind = [&](const wl_interface* iface, uint32_t max) {
    return wl_registry_bind(registry, name, iface, version < max ? version : max);
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    st.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    st.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    st.wm = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(st.wm, &wm_listener, nullptr);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && st.seat == nullptr) {
    // Version 5 reports wheel notches as axis_discrete.
    st.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    wl_seat_add_listener(st.seat, &seat_listener, nullptr);
  }
}
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {global, global_remove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "observer: cannot connect to the Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  wl_display_roundtrip(display);
  if (!st.compositor || !st.shm || !st.wm || !st.seat) {
    std::fprintf(stderr, "observer: the compositor lacks a needed global\n");
    return 1;
  }
  st.surface = wl_compositor_create_surface(st.compositor);
  st.xsurface = xdg_wm_base_get_xdg_surface(st.wm, st.surface);
  xdg_surface_add_listener(st.xsurface, &xsurface_listener, nullptr);
  st.toplevel = xdg_surface_get_toplevel(st.xsurface);
  xdg_toplevel_add_listener(st.toplevel, &toplevel_listener, nullptr);
  xdg_toplevel_set_title(st.toplevel, "observer");
  xdg_toplevel_set_fullscreen(st.toplevel, nullptr);
  wl_surface_commit(st.surface);
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
