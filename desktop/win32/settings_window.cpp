// The settings window.
#include "desktop/win32/settings_window.h"

#include "desktop/core/metrics.h"
#include "desktop/core/texts.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/gdi.h"
#include "desktop/win32/main_window.h"

#include <stdexcept>

namespace kb::win32 {
namespace {

constexpr DWORD SETTINGS_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

// The entry's inner distance from its ring.
constexpr int ENTRY_PAD = 4;

// Where a window of that size goes: to the right of the main window when the
// monitor has room there, so that the pairing panel stays in sight while the
// entries change it; otherwise over the main window, a little down and right.
POINT place_beside(HWND main, int width, int height, int gap) {
  RECT main_rect;
  GetWindowRect(main, &main_rect);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  if (main_rect.right + gap + width <= work.right && main_rect.top + height <= work.bottom) {
    return POINT{main_rect.right + gap, main_rect.top};
  }
  return POINT{main_rect.left + 3 * gap, main_rect.top + 3 * gap};
}

}  // namespace

WindowClass SettingsWindow::window_class() { return {ids::SETTINGS_CLASS}; }

SettingsWindow::SettingsWindow(MainWindow& main) : main_(main) {
  const Scale& s = main_.scale();
  RECT outer{0, 0, s(desktop::metrics::SETTINGS_WINDOW.width), s(desktop::metrics::SETTINGS_WINDOW.height)};
  AdjustWindowRectExForDpi(&outer, SETTINGS_STYLE, FALSE, 0, s.dpi());
  const POINT at = place_beside(main_.hwnd(), outer.right - outer.left, outer.bottom - outer.top, s(8));
  // Owned by the main window: kept above it, and gone with it.
  create(0, widen(desktop::text::SETTINGS_TITLE), SETTINGS_STYLE, at,
         SIZE{outer.right - outer.left, outer.bottom - outer.top}, main_.hwnd(), "settings window");
  // The main window's icon, when it has one.
  if (HICON icon = main_.window_icon(); icon != nullptr) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  }
  create_controls();
  layout();
  // Modal to the main window only.
  EnableWindow(main_.hwnd(), FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
}

SettingsWindow::~SettingsWindow() { destroy(); }

void SettingsWindow::create_controls() {
  const desktop::Palette& p = main_.colours();
  const COLORREF dark = colour(p.bg_dark);
  const COLORREF card = colour(p.bg_card);
  title_.create(hwnd_, ids::SETTINGS_TITLE, SS_LEFT);
  title_.set(desktop::text::SETTINGS_TITLE, colour(p.fg_white), dark);
  port_caption_.create(hwnd_, ids::PORT_CAPTION, SS_LEFT);
  port_caption_.set(desktop::text::PORT_CAPTION, colour(p.fg_white), card);
  password_caption_.create(hwnd_, ids::PASSWORD_CAPTION, SS_LEFT);
  password_caption_.set(desktop::text::PASSWORD_CAPTION, colour(p.fg_white), card);
  about_heading_.create(hwnd_, ids::ABOUT_HEADING, SS_LEFT);
  about_heading_.set(desktop::text::ABOUT_HEADING, colour(p.accent_color), card);
  about_text_.create(hwnd_, ids::ABOUT_TEXT, SS_LEFT);
  about_text_.set(desktop::text::about_text(), colour(p.fg_slate), card);

  const auto entry = [&](int id, DWORD style) {
    return CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL | style, 0,
                           0, 10, 10, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
  };
  port_ = entry(ids::PORT, 0);
  password_ = entry(ids::PASSWORD, ES_PASSWORD);
  SendMessageW(password_, EM_SETPASSWORDCHAR, static_cast<WPARAM>(desktop::text::PASSWORD_MASK), 0);

  update_.create(hwnd_, ids::CHECK_UPDATES);
  update_.set_text(desktop::text::CHECK_UPDATES);
  update_.set_colours(colour(p.accent_color), colour(p.indigo_active));
}

void SettingsWindow::layout() {
  const Fonts& f = main_.fonts();
  title_.set_font(f.settings_title);
  port_caption_.set_font(f.settings_caption);
  password_caption_.set_font(f.settings_caption);
  about_heading_.set_font(f.settings_caption);
  about_text_.set_font(f.about);
  SendMessageW(port_, WM_SETFONT, reinterpret_cast<WPARAM>(f.entry), TRUE);
  SendMessageW(password_, WM_SETFONT, reinterpret_cast<WPARAM>(f.entry), TRUE);
  update_.set_font(f.update_button);

  const Scale& s = main_.scale();
  const int side = s(desktop::metrics::SIDE), width = s(desktop::metrics::SETTINGS_WINDOW.width);
  int y = s(16);
  const int title_h = line_height(f.settings_title);
  title_.move(RECT{side, y, width - side, y + title_h});
  y += title_h + s(8);
  y = layout_settings_card(y);
  y = layout_about_card(y);
  // Update button.
  y += s(16);
  const int button_h = line_height(f.update_button) + 2 * s(6);
  update_.move_to(RECT{side, y, width - side, y + button_h});
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// The cards' left and right edges, and those of what they hold.
SettingsWindow::Columns SettingsWindow::columns() const {
  const Scale& s = main_.scale();
  const int side = s(desktop::metrics::SIDE), width = s(desktop::metrics::SETTINGS_WINDOW.width);
  return {side, width - side, side + s(desktop::metrics::CARD_SIDE), width - side - s(desktop::metrics::CARD_SIDE)};
}

// The port and password entries under their captions, from `y` (the gap
// above included); returns the y below the card and its gap.
int SettingsWindow::layout_settings_card(int y) {
  const Scale& s = main_.scale();
  const Columns c = columns();
  y += s(8);
  const int card_top = y;
  y = layout_entry(port_caption_, port_, port_ring_, y + s(12));
  y = layout_entry(password_caption_, password_, password_ring_, y + s(12) + s(4));
  y += s(16);
  settings_card_ = RECT{c.card_left, card_top, c.card_right, y};
  return y + s(8);
}

// A caption at `y` and its entry in a ring below it; returns the ring's
// bottom.
int SettingsWindow::layout_entry(Label& caption, HWND entry, RECT& ring, int y) {
  const Scale& s = main_.scale();
  const Fonts& f = main_.fonts();
  const Columns c = columns();
  const int caption_h = line_height(f.settings_caption);
  const int entry_h = line_height(f.entry);
  const int ring_h = entry_h + 2 * s(ENTRY_PAD) + 2;
  caption.move(RECT{c.left, y, c.right, y + caption_h});
  y += caption_h + s(4);
  ring = RECT{c.left, y, c.right, y + ring_h};
  const int inset = 1 + s(ENTRY_PAD);
  MoveWindow(entry, c.left + inset, y + inset, c.right - c.left - 2 * inset, entry_h, TRUE);
  return y + ring_h;
}

// The about card from `y` (the gap above included): its heading and the
// three lines of text. Returns the y below the card and its gap.
int SettingsWindow::layout_about_card(int y) {
  const Scale& s = main_.scale();
  const Fonts& f = main_.fonts();
  const Columns c = columns();
  y += s(8);
  const int about_top = y;
  y += s(12);
  const int caption_h = line_height(f.settings_caption);
  about_heading_.move(RECT{c.left, y, c.right, y + caption_h});
  y += caption_h + s(4);
  const int about_h = 3 * line_height(f.about);
  about_text_.move(RECT{c.left, y, c.right, y + about_h});
  y += about_h + s(12);
  about_card_ = RECT{c.card_left, about_top, c.card_right, y};
  return y + s(8);
}

void SettingsWindow::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  const desktop::Palette& p = main_.colours();
  RECT client;
  GetClientRect(hwnd_, &client);
  fill_rect(dc, client, colour(p.bg_dark));
  fill_card(dc, settings_card_, colour(p.bg_card), colour(p.border_color));
  fill_card(dc, about_card_, colour(p.bg_card), colour(p.border_color));
  // The entries: on bg_dark, in a 1-pixel ring that is accent-coloured while
  // the entry has the focus.
  const HWND focus = GetFocus();
  for (const auto& [entry, r] : {std::pair{port_, port_ring_}, std::pair{password_, password_ring_}}) {
    fill_card(dc, r, colour(p.bg_dark), colour(focus == entry ? p.accent_color : p.border_color));
  }
  EndPaint(hwnd_, &ps);
}

void SettingsWindow::set_entry(HWND entry, const std::string& utf8) {
  if (entry_text(entry) == utf8) return;
  writing_ = true;
  SetWindowTextW(entry, widen(utf8).c_str());
  writing_ = false;
}

std::string SettingsWindow::entry_text(HWND entry) {
  const int n = GetWindowTextLengthW(entry);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(entry, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return narrow(text);
}

void SettingsWindow::render(const desktop::WindowState& state) {
  set_entry(port_, state.port_text);
  set_entry(password_, state.password_text);
  if (state.settings_entries_enabled != entries_enabled_) {
    entries_enabled_ = state.settings_entries_enabled;
    EnableWindow(port_, entries_enabled_);
    EnableWindow(password_, entries_enabled_);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

LRESULT SettingsWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  const desktop::Palette& p = main_.colours();
  switch (msg) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(lp);
      const auto dc = reinterpret_cast<HDC>(wp);
      if (control == port_ || control == password_) {
        // A disabled entry asks with WM_CTLCOLORSTATIC.
        SetTextColor(dc, colour(msg == WM_CTLCOLOREDIT ? p.fg_white : p.fg_slate));
        SetBkColor(dc, colour(p.bg_dark));
        return reinterpret_cast<LRESULT>(brush(colour(p.bg_dark)));
      }
      for (const Label* l : {&title_, &port_caption_, &password_caption_, &about_heading_, &about_text_}) {
        if (l->hwnd() == control) return reinterpret_cast<LRESULT>(l->colours(dc));
      }
      break;
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      if (item.hwndItem == update_.hwnd()) {
        update_.draw(item);
        return TRUE;
      }
      break;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const int code = HIWORD(wp);
      if (id == ids::CHECK_UPDATES && code == BN_CLICKED) {
        main_.controller().check_for_updates();
      } else if ((id == ids::PORT || id == ids::PASSWORD) && code == EN_CHANGE && !writing_) {
        // Every keystroke: the pairing panel follows at once.
        const std::string text = entry_text(reinterpret_cast<HWND>(lp));
        if (id == ids::PORT) {
          main_.controller().set_port_text(text);
        } else {
          main_.controller().set_password_text(text);
        }
      } else if ((id == ids::PORT || id == ids::PASSWORD) && (code == EN_SETFOCUS || code == EN_KILLFOCUS)) {
        RECT r = id == ids::PORT ? port_ring_ : password_ring_;
        InvalidateRect(hwnd_, &r, TRUE);
      }
      return 0;
    }
    case WM_CLOSE:
      // The owner is enabled first, so that it, not some other program,
      // becomes the active window.
      EnableWindow(main_.hwnd(), TRUE);
      DestroyWindow(hwnd_);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

void SettingsWindow::destroyed() {
  EnableWindow(main_.hwnd(), TRUE);
  main_.settings_closed(this);  // deletes this
}

}  // namespace kb::win32
