#include "platform/x11/keymap.h"

#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <stdexcept>

namespace kb::platform::x11 {
namespace {

bool is_keypad(KeySym keysym) { return keysym >= XK_KP_Space && keysym <= XK_KP_Equal; }

// The character a keysym types, or 0 for none (function keys, controls).
char32_t character_of(KeySym keysym) {
  const char32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
  return c >= 0x20 && c != 0x7F ? c : 0;
}

// The shift level a key type gives under the modifiers.
int level_for(const XkbKeyTypeRec& type, unsigned modifiers) {
  const unsigned relevant = modifiers & type.mods.mask;
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

template <class Map>
void forget(Map& map, typename Map::key_type key, KeyCode keycode) {
  const auto it = map.find(key);
  if (it != map.end() && it->second.keycode == keycode) map.erase(it);
}

}  // namespace

Keymap::Keymap(Display* dpy) : dpy_(dpy) {
  int opcode, error_base;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy_, &opcode, &xkb_event_, &error_base, &major, &minor)) {
    throw std::runtime_error("the X display has no XKB extension");
  }
  // Layout switches and map changes by anyone, ourselves included, arrive as
  // events and make the next request read the map again; state events keep
  // the active group and modifiers current without asking for them. Only the
  // details read here are asked for: the state of the pointer buttons, for
  // one, changes with every click and scroll notch.
  constexpr unsigned events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbStateNotifyMask;
  XkbSelectEvents(dpy_, XkbUseCoreKbd, events, events);
  XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                        XkbGroupStateMask | XkbModifierStateMask);
  XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbMapNotify, XkbAllMapComponentsMask,
                        XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask);
}

Keymap::~Keymap() {
  if (desc_ != nullptr) XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
}

void Keymap::take(XEvent& ev) {
  if (ev.type == MappingNotify) {
    XRefreshKeyboardMapping(&ev.xmapping);
    stale_ = true;
  } else if (ev.type == xkb_event_) {
    const auto& xkb = reinterpret_cast<const XkbEvent&>(ev);
    const int kind = xkb.any.xkb_type;
    if (kind == XkbMapNotify || kind == XkbNewKeyboardNotify) stale_ = true;
    if (kind == XkbStateNotify) {
      state_group_ = static_cast<unsigned>(xkb.state.group);
      state_mods_ = xkb.state.mods;
    }
  }
}

void Keymap::refresh() {
  // Every event caused by an earlier request is already here (each request
  // ends with a sync), and so is anything another client changed before it.
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    take(ev);
  }
  if (stale_ || !have_state_) {
    // At the start and after a new map: read the state itself; in between the
    // state events above keep it current without a round trip per request.
    XkbStateRec state;
    if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) {
      throw std::runtime_error("cannot read the keyboard state");
    }
    state_group_ = state.group;
    state_mods_ = state.mods;
    have_state_ = true;
  }
  if (stale_) {
    reload();
    stale_ = false;
    indexed_ = false;
  }
  if (!indexed_ || state_group_ != group_ || state_mods_ != modifiers_) {
    group_ = state_group_;
    modifiers_ = state_mods_;
    rebuild_index();
    indexed_ = true;
  }
}

void Keymap::reload() {
  XkbDescPtr fresh = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (fresh == nullptr) throw std::runtime_error("cannot read the keyboard map");
  if (desc_ != nullptr) XkbFreeKeyboard(desc_, XkbAllComponentsMask, True);
  desc_ = fresh;
  rebuild_pool();
}

void Keymap::rebuild_pool() {
  const auto empty = [&](int keycode) {
    return XkbKeyNumGroups(desc_, keycode) == 0 && desc_->map->modmap[keycode] == 0;
  };
  const auto holds = [&](const Slot& s) {
    return XkbKeyNumGroups(desc_, s.keycode) > 0 && XkbKeySymEntry(desc_, s.keycode, 0, 0) == s.keysym;
  };
  // A slot stays ours while it holds what we put there; a new layout or
  // another program may have taken it.
  std::erase_if(pool_, [&](const Slot& s) { return s.keysym == NoSymbol ? !empty(s.keycode) : !holds(s); });
  for (int keycode = desc_->max_key_code; keycode >= desc_->min_key_code && pool_.size() < POOL_SIZE; --keycode) {
    const bool pooled = std::any_of(pool_.begin(), pool_.end(), [&](const Slot& s) { return s.keycode == keycode; });
    if (!pooled && empty(keycode)) pool_.push_back({static_cast<KeyCode>(keycode)});
  }
}

int Keymap::key_group(KeyCode keycode) const {
  const int groups = XkbKeyNumGroups(desc_, keycode);
  if (groups == 0) return -1;
  const int group = static_cast<int>(group_);
  if (group < groups) return group;
  const unsigned info = XkbKeyGroupInfo(desc_, keycode);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange: return groups - 1;
    case XkbRedirectIntoRange: {
      const int target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    default: return group % groups;
  }
}

void Keymap::index_level(unsigned modifiers, bool shift, bool level3) {
  for (int keycode = desc_->min_key_code; keycode <= desc_->max_key_code; ++keycode) {
    const int group = key_group(static_cast<KeyCode>(keycode));
    if (group < 0) continue;
    const XkbKeyTypeRec& type = *XkbKeyKeyType(desc_, keycode, group);
    const KeySym keysym = XkbKeySymEntry(desc_, keycode, level_for(type, modifiers), group);
    if (keysym == NoSymbol) continue;
    const Stroke stroke{static_cast<KeyCode>(keycode), shift, level3};
    by_keysym_.try_emplace(keysym, stroke);
    // Keypad keys change with Num Lock; the main block is the reliable place.
    if (const char32_t c = character_of(keysym); c != 0 && !is_keypad(keysym)) by_character_.try_emplace(c, stroke);
  }
}

void Keymap::rebuild_index() {
  by_keysym_.clear();
  by_character_.clear();
  // Fewest modifiers first: the first way found to type a keysym is kept.
  index_level(modifiers_, false, false);
  const auto shift = find(XK_Shift_L) ? find(XK_Shift_L) : find(XK_Shift_R);
  shift_keycode_ = shift ? shift->keycode : 0;
  const auto level3 = find(XK_ISO_Level3_Shift);
  level3_keycode_ = level3 ? level3->keycode : 0;
  level3_mask_ = level3 ? desc_->map->modmap[level3->keycode] : 0;
  if (shift_keycode_ != 0) index_level(modifiers_ | ShiftMask, true, false);
  if (level3_mask_ != 0) index_level(modifiers_ | level3_mask_, false, true);
  if (shift_keycode_ != 0 && level3_mask_ != 0) index_level(modifiers_ | ShiftMask | level3_mask_, true, true);
}

std::optional<Stroke> Keymap::find(KeySym keysym) const {
  const auto it = by_keysym_.find(keysym);
  if (it == by_keysym_.end()) return std::nullopt;
  return it->second;
}

std::optional<Stroke> Keymap::find_character(char32_t c) const {
  const auto it = by_character_.find(c);
  if (it == by_character_.end()) return std::nullopt;
  return it->second;
}

Stroke Keymap::borrow(KeySym keysym) {
  if (pool_.empty()) throw std::runtime_error("the keyboard map has no spare keycode");
  auto slot = std::find_if(pool_.begin(), pool_.end(), [&](const Slot& s) { return s.keysym == keysym; });
  if (slot == pool_.end()) {
    // Free slots have never been used, so they come first.
    slot = std::min_element(pool_.begin(), pool_.end(),
                            [](const Slot& a, const Slot& b) { return a.last_use < b.last_use; });
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(dpy_, slot->keycode, 2, syms, 1);
    if (slot->keysym != NoSymbol) {
      forget(by_keysym_, slot->keysym, slot->keycode);
      forget(by_character_, character_of(slot->keysym), slot->keycode);
    }
    slot->keysym = keysym;
    by_keysym_[keysym] = Stroke{slot->keycode};
    if (const char32_t c = character_of(keysym)) by_character_[c] = Stroke{slot->keycode};
  }
  slot->last_use = ++clock_;
  return Stroke{slot->keycode};
}

void Keymap::touch(KeyCode keycode) {
  for (auto& s : pool_) {
    if (s.keycode == keycode && s.keysym != NoSymbol) s.last_use = ++clock_;
  }
}

void Keymap::restore() {
  for (auto& s : pool_) {
    if (s.keysym == NoSymbol) continue;
    int per_keycode = 0;
    KeySym* current = XGetKeyboardMapping(dpy_, s.keycode, 1, &per_keycode);
    const bool ours = current != nullptr && per_keycode > 0 && current[0] == s.keysym;
    if (current != nullptr) XFree(current);
    if (ours) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(dpy_, s.keycode, 1, &none, 1);
    }
    s.keysym = NoSymbol;
  }
}

}  // namespace kb::platform::x11
