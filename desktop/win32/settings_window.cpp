// The settings window.
#include "desktop/win32/settings_window.h"

#include "desktop/build_info.h"
#include "desktop/core/texts.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/gdi.h"
#include "desktop/win32/main_window.h"
#include "service/resources.h"

#include <filesystem>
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

SettingsWindow::SettingsWindow(MainWindow& main) : main_(main) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SettingsWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = ids::SETTINGS_CLASS;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw std::runtime_error("cannot register the settings window's class");
  const Scale& s = main_.scale();
  RECT outer{0, 0, s(desktop::text::SETTINGS_WIDTH), s(desktop::text::SETTINGS_HEIGHT)};
  AdjustWindowRectExForDpi(&outer, SETTINGS_STYLE, FALSE, 0, s.dpi());
  const POINT at = place_beside(main_.hwnd(), outer.right - outer.left, outer.bottom - outer.top, s(8));
  // Owned by the main window: kept above it, and gone with it.
  hwnd_ = CreateWindowExW(0, ids::SETTINGS_CLASS, widen(desktop::text::SETTINGS_TITLE).c_str(), SETTINGS_STYLE, at.x,
                          at.y, outer.right - outer.left, outer.bottom - outer.top, main_.hwnd(), nullptr,
                          GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) throw std::runtime_error("cannot create the settings window");
  const std::string icon_path = get_resource_path(desktop::text::WINDOW_ICON);
  if (std::filesystem::exists(std::filesystem::u8path(icon_path))) {
    // A failure leaves the default icon, without a record.
    auto icon = reinterpret_cast<LPARAM>(
        LoadImageW(nullptr, widen(icon_path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE | LR_SHARED));
    if (icon != 0) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, icon);
  }
  create_controls();
  layout();
  // Modal to the main window only.
  EnableWindow(main_.hwnd(), FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  // The first field (the update button while the entries are disabled).
  focus_.restore(hwnd_);
  SetForegroundWindow(hwnd_);
}

SettingsWindow::~SettingsWindow() {
  if (hwnd_ != nullptr) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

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
  about_text_.set(std::string("Version: ") + desktop::CURRENT_VERSION +
                      "\nSecure Wi-Fi remote input bridge.\nDesigned for low latency control.",
                  colour(p.fg_slate), card);

  const auto entry = [&](int id, DWORD style) {
    return CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP | ES_LEFT | ES_AUTOHSCROLL | style, 0,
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
  const Scale& s = main_.scale();
  const Fonts& f = main_.fonts();
  title_.set_font(f.settings_title);
  port_caption_.set_font(f.settings_caption);
  password_caption_.set_font(f.settings_caption);
  about_heading_.set_font(f.settings_caption);
  about_text_.set_font(f.about);
  SendMessageW(port_, WM_SETFONT, reinterpret_cast<WPARAM>(f.entry), TRUE);
  SendMessageW(password_, WM_SETFONT, reinterpret_cast<WPARAM>(f.entry), TRUE);
  update_.set_font(f.update_button);

  const int width = s(desktop::text::SETTINGS_WIDTH);
  const int side = s(24);
  const auto place = [](HWND control, const RECT& r) {
    MoveWindow(control, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  };

  int y = s(16);
  const int title_h = line_height(f.settings_title);
  title_.move(RECT{side, y, width - side, y + title_h});
  y += title_h + s(8);

  // Settings card.
  y += s(8);
  const int card_top = y;
  const int left = side + s(16);
  const int right = width - side - s(16);
  const int caption_h = line_height(f.settings_caption);
  const int entry_h = line_height(f.entry);
  const int ring_h = entry_h + 2 * s(ENTRY_PAD) + 2;
  y += s(12);
  port_caption_.move(RECT{left, y, right, y + caption_h});
  y += caption_h + s(4);
  port_ring_ = RECT{left, y, right, y + ring_h};
  place(port_, RECT{left + 1 + s(ENTRY_PAD), y + 1 + s(ENTRY_PAD), right - 1 - s(ENTRY_PAD), y + 1 + s(ENTRY_PAD) + entry_h});
  y += ring_h + s(12) + s(4);
  password_caption_.move(RECT{left, y, right, y + caption_h});
  y += caption_h + s(4);
  password_ring_ = RECT{left, y, right, y + ring_h};
  place(password_,
        RECT{left + 1 + s(ENTRY_PAD), y + 1 + s(ENTRY_PAD), right - 1 - s(ENTRY_PAD), y + 1 + s(ENTRY_PAD) + entry_h});
  y += ring_h + s(16);
  settings_card_ = RECT{side, card_top, width - side, y};
  y += s(8);

  // About card.
  y += s(8);
  const int about_top = y;
  y += s(12);
  about_heading_.move(RECT{left, y, right, y + caption_h});
  y += caption_h + s(4);
  const int about_h = 3 * line_height(f.about);
  about_text_.move(RECT{left, y, right, y + about_h});
  y += about_h + s(12);
  about_card_ = RECT{side, about_top, width - side, y};
  y += s(8);

  // Update button.
  y += s(16);
  const int button_h = line_height(f.update_button) + 2 * s(6);
  update_.move_to(RECT{side, y, width - side, y + button_h});
  InvalidateRect(hwnd_, nullptr, TRUE);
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
    // A disabled entry loses the focus: the next tab stop takes it.
    const HWND focused = KeyboardFocus::focused_control(hwnd_);
    EnableWindow(port_, entries_enabled_);
    EnableWindow(password_, entries_enabled_);
    if (!entries_enabled_ && (focused == port_ || focused == password_)) focus_.restore(hwnd_);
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
    case WM_ACTIVATE:
      if (focus_.on_activate(hwnd_, wp)) return 0;
      break;
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      const int code = HIWORD(wp);
      if (id == IDCANCEL) {
        // Escape closes the window, as it closes a dialog box.
        PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      } else if (id == IDOK) {
        // Enter in the port field starts the server, as the start button
        // does (the field is disabled while a server runs); on a button,
        // it presses the button.
        if (KeyboardFocus::focused_control(hwnd_) == port_) {
          main_.gui().toggle_server();
        } else {
          KeyboardFocus::press_focused_button(hwnd_);
        }
      } else if (id == ids::CHECK_UPDATES && code == BN_CLICKED) {
        main_.gui().check_for_updates();
      } else if ((id == ids::PORT || id == ids::PASSWORD) && code == EN_CHANGE && !writing_) {
        // Every keystroke: the pairing panel follows at once.
        const std::string text = entry_text(reinterpret_cast<HWND>(lp));
        if (id == ids::PORT) {
          main_.gui().set_port_text(text);
        } else {
          main_.gui().set_password_text(text);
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

LRESULT CALLBACK SettingsWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<SettingsWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<SettingsWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    EnableWindow(self->main_.hwnd(), TRUE);
    self->main_.settings_closed(self);  // deletes self
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self->handle(msg, wp, lp);
}

}  // namespace kb::win32
