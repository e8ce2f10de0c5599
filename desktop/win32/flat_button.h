#pragma once

#include <windows.h>

#include <string>

namespace kb::win32 {

// A flat button: an owner-drawn BUTTON without a border, its background in
// one colour and, while held down or under the pointer, in its active colour;
// a pointing-hand cursor; white text.
class FlatButton {
 public:
  FlatButton() = default;
  FlatButton(const FlatButton&) = delete;
  FlatButton& operator=(const FlatButton&) = delete;

  // Makes the control; `id` is its command identifier.
  void create(HWND parent, int id);
  HWND hwnd() const { return hwnd_; }

  void set_text(const std::string& utf8);
  void set_colours(COLORREF background, COLORREF active);
  void set_font(HFONT font);
  void set_enabled(bool enabled);
  void move_to(const RECT& r) const;

  // The parent's WM_DRAWITEM for this control.
  void draw(const DRAWITEMSTRUCT& item) const;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  WNDPROC base_ = nullptr;
  HFONT font_ = nullptr;
  COLORREF background_ = 0;
  COLORREF active_ = 0;
  bool hover_ = false;
};

}  // namespace kb::win32
