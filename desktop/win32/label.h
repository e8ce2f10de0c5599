#pragma once

#include <windows.h>

#include <string>

namespace kb::win32 {

// A STATIC text control whose colours its parent gives it (WM_CTLCOLORSTATIC
// through colours()).
class Label {
 public:
  // `style` adds SS_LEFT, SS_CENTER, ...; a read-only borderless EDIT when
  // `selectable`, so that the text can be selected and copied.
  void create(HWND parent, int id, DWORD style, bool selectable = false);
  HWND hwnd() const { return hwnd_; }

  // Sets the text and the colours; returns whether anything changed.
  bool set(const std::string& utf8, COLORREF text, COLORREF background);
  void set_default_colour(bool on) { default_colour_ = on; }
  void set_font(HFONT font) { SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }
  void move(const RECT& r) const;
  void show(bool visible) const { ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE); }

  // The answer to WM_CTLCOLORSTATIC for this control.
  HBRUSH colours(HDC dc) const;

 private:
  HWND hwnd_ = nullptr;
  std::wstring text_;
  COLORREF text_colour_ = 0;
  COLORREF background_ = 0;
  bool default_colour_ = false;
};

}  // namespace kb::win32
