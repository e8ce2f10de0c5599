// The main window: layout, drawing and the user's actions.
#include "desktop/win32/main_window.h"

#include "desktop/core/texts.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/keyboard_focus.h"
#include "desktop/win32/picture_gdi.h"
#include "desktop/win32/settings_window.h"
#include "desktop/win32/single_instance.h"
#include "desktop/win32/update_popup.h"
#include "desktop/win32/win32_seam.h"
#include "service/logging.h"
#include "service/resources.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace kb::win32 {
namespace {

constexpr DWORD MAIN_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The inner vertical margin of a flat button.
constexpr int BUTTON_PAD = 6;

RECT rect(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

UINT window_dpi(HWND hwnd) {
  const UINT dpi = hwnd != nullptr ? GetDpiForWindow(hwnd) : 0;
  return dpi != 0 ? dpi : 96;
}

}  // namespace

Fonts::Fonts(const Scale& s)
    : title(make_font(s, 18, true)),
      description(make_font(s, 10, false)),
      status(make_font(s, 10, true)),
      heading(make_font(s, 8, true)),
      code(make_font(s, 16, true)),
      toggle(make_font(s, 11, true)),
      small_button(make_font(s, 9, true)),
      caption(make_font(s, 8, false)),
      address(make_font(s, 9, false)),
      system(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))),
      settings_title(make_font(s, 16, true)),
      settings_caption(make_font(s, 10, true)),
      entry(make_font(s, 11, false)),
      about(make_font(s, 9, false)),
      update_button(make_font(s, 10, true)),
      popup(make_font(s, 10, true)) {}

Fonts::~Fonts() {
  for (HFONT f : {title, description, status, heading, code, toggle, small_button, caption, address, settings_title,
                  settings_caption, entry, about, update_button, popup}) {
    DeleteObject(f);
  }
}

MainWindow::MainWindow() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainWindow::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = ids::MAIN_CLASS;
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw std::runtime_error("cannot register the main window's class");
  const std::wstring title = widen(desktop::text::WINDOW_TITLE);
  hwnd_ = CreateWindowExW(0, ids::MAIN_CLASS, title.c_str(), MAIN_STYLE, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                          nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) throw std::runtime_error("cannot create the main window");
  scale_ = Scale(window_dpi(hwnd_));
  fonts_ = std::make_unique<Fonts>(scale_);
  create_controls();
  // The client area is 420 x 720 at 96 DPI, scaled with the monitor's DPI.
  RECT outer = rect(0, 0, scale_(desktop::text::WINDOW_WIDTH), scale_(desktop::text::WINDOW_HEIGHT));
  AdjustWindowRectExForDpi(&outer, MAIN_STYLE, FALSE, 0, scale_.dpi());
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  layout();

  // The window icon from Logo.ico beside the program, when it is there.
  const std::string icon_path = get_resource_path(desktop::text::WINDOW_ICON);
  if (std::filesystem::exists(std::filesystem::u8path(icon_path))) {
    window_icon_ = static_cast<HICON>(
        LoadImageW(nullptr, widen(icon_path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (window_icon_ == nullptr) {
      log::error("Failed to load window icon: LoadImage failed with error " + std::to_string(GetLastError()));
    } else {
      SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_icon_));
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_icon_));
    }
  }
}

MainWindow::~MainWindow() {
  popup_.reset();
  // Each one leaves the list as its window goes (settings_closed).
  while (!settings_windows_.empty()) {
    const size_t before = settings_windows_.size();
    DestroyWindow(settings_windows_.back()->hwnd());
    if (settings_windows_.size() == before) settings_windows_.pop_back();
  }
  tray_.remove();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (window_icon_ != nullptr) DestroyIcon(window_icon_);
}

void MainWindow::create_controls() {
  title_.create(hwnd_, ids::TITLE, SS_LEFT);
  description_.create(hwnd_, ids::DESCRIPTION, SS_LEFT);
  status_.create(hwnd_, ids::STATUS, SS_LEFT);
  device_.create(hwnd_, ids::DEVICE, SS_LEFT);
  code_heading_.create(hwnd_, ids::CODE_HEADING, SS_LEFT);
  code_.create(hwnd_, ids::CODE, SS_CENTER);
  qr_text_.create(hwnd_, ids::QR_TEXT, SS_CENTER | SS_CENTERIMAGE);
  qr_text_.set_default_colour(true);
  browser_caption_.create(hwnd_, ids::BROWSER_CAPTION, SS_CENTER);
  browser_address_.create(hwnd_, ids::BROWSER_ADDRESS, ES_CENTER, true);
  browser_qr_text_.create(hwnd_, ids::BROWSER_QR_TEXT, SS_CENTER | SS_CENTERIMAGE);
  browser_qr_text_.set_default_colour(true);
  copy_.create(hwnd_, ids::COPY);
  regenerate_.create(hwnd_, ids::REGENERATE);
  toggle_.create(hwnd_, ids::TOGGLE);
  settings_.create(hwnd_, ids::SETTINGS);

  const desktop::Palette& p = palette_;
  title_.set(desktop::text::HEADING, colour(p.fg_white), colour(p.bg_dark));
  description_.set(desktop::text::DESCRIPTION, colour(p.fg_slate), colour(p.bg_dark));
  code_heading_.set(desktop::text::CODE_HEADING, colour(p.fg_slate), colour(p.bg_dark));
}

// Places every control, top to bottom as the layout table orders them; the
// button row sits at the bottom edge and the main card takes the height
// between the status card and the button row.
void MainWindow::layout() {
  const Scale& s = scale_;
  const Fonts& f = *fonts_;
  title_.set_font(f.title);
  description_.set_font(f.description);
  status_.set_font(f.status);
  device_.set_font(f.status);
  code_heading_.set_font(f.heading);
  code_.set_font(f.code);
  qr_text_.set_font(f.system);
  browser_caption_.set_font(f.caption);
  browser_address_.set_font(f.address);
  browser_qr_text_.set_font(f.system);
  copy_.set_font(f.small_button);
  regenerate_.set_font(f.small_button);
  toggle_.set_font(f.toggle);
  settings_.set_font(f.toggle);

  const int width = s(desktop::text::WINDOW_WIDTH);
  const int height = s(desktop::text::WINDOW_HEIGHT);
  const int side = s(24);
  const int inner = width - 2 * side;

  // Header.
  int y = s(16);
  const int title_h = line_height(f.title);
  title_.move(rect(side, y, inner, title_h));
  y += title_h + s(2);
  const int description_h = line_height(f.description);
  description_.move(rect(side, y, inner, description_h));
  y += description_h + s(8);

  // Divider.
  y += s(4);
  divider_ = rect(side, y, inner, std::max(1, s(1)));
  y = divider_.bottom + s(4);

  // Status card: the dot and the status on one row, the device below.
  y += s(8);
  const int status_h = line_height(f.status);
  const int row_h = std::max(s(12), status_h);
  const int row_top = y + s(12);
  dot_ = rect(side + s(16), row_top + (row_h - s(12)) / 2, s(12), s(12));
  const int status_left = dot_.right + s(8);
  status_.move(rect(status_left, row_top + (row_h - status_h) / 2, width - side - s(16) - status_left, status_h));
  const int device_top = row_top + row_h + s(4) + s(4);
  device_.move(rect(side + s(16), device_top, inner - 2 * s(16), status_h));
  status_card_ = RECT{side, y, width - side, device_top + status_h + s(12)};
  y = status_card_.bottom + s(8);

  // Button row at the bottom edge: the settings button as wide as its text
  // needs, the start/stop button over the rest.
  const int toggle_h = line_height(f.toggle) + 2 * s(BUTTON_PAD);
  const int row_y = height - s(20) - toggle_h;
  const int settings_w = text_width(f.toggle, L"Settings \u2699") + s(32);
  settings_.move_to(rect(width - side - settings_w, row_y, settings_w, toggle_h));
  toggle_.move_to(rect(side, row_y, inner - settings_w - s(16), toggle_h));

  // Main card between the status card and the button row.
  main_card_ = RECT{side, y + s(8), width - side, row_y - s(8) - s(8)};

  // Code container at the card's top.
  const int box_left = main_card_.left + s(20);
  const int box_right = main_card_.right - s(20);
  int cy = main_card_.top + s(16);
  const int box_top = cy;
  cy += s(8);
  const int heading_h = line_height(f.heading);
  code_heading_.move(RECT{box_left + s(16), cy, box_right - s(16), cy + heading_h});
  cy += heading_h + s(2) + s(2);
  const int code_h = line_height(f.code);
  code_.move(RECT{box_left + s(16), cy, box_right - s(16), cy + code_h});
  cy += code_h + s(2) + s(4);
  const int qr_side = s(desktop::text::QR_SIDE);
  qr_ = rect((box_left + box_right - qr_side) / 2, cy, qr_side, qr_side);
  qr_text_.move(qr_);
  cy += qr_side + s(4) + s(4);
  const int small_h = line_height(f.small_button) + 2 * s(BUTTON_PAD);
  copy_.move_to(RECT{box_left + s(16), cy, box_right - s(16), cy + small_h});
  cy += small_h + s(4) + s(4);
  regenerate_.move_to(RECT{box_left + s(16), cy, box_right - s(16), cy + small_h});
  cy += small_h + s(8);
  code_container_ = RECT{box_left, box_top, box_right, cy};

  // The browser QR code below it, with its caption above and its address
  // below, in the space the card has left.
  cy = code_container_.bottom + s(10);
  const int caption_h = line_height(f.caption);
  browser_caption_.move(RECT{box_left, cy, box_right, cy + caption_h});
  cy += caption_h + s(4);
  const int address_h = line_height(f.address) + s(2);
  const int address_top = main_card_.bottom - s(8) - address_h;
  browser_address_.move(RECT{box_left, address_top, box_right, address_top + address_h});
  browser_qr_area_ = RECT{box_left, cy, box_right, address_top - s(4)};
  browser_qr_text_.move(browser_qr_area_);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

RECT MainWindow::qr_rect() const { return qr_; }

// The browser QR at its own size, or made smaller (never larger) to fit the
// space left, centred there.
RECT MainWindow::browser_qr_rect() const {
  const auto& picture = state_.browser_qr.picture;
  if (!picture || picture->empty()) return RECT{};
  const int room_w = browser_qr_area_.right - browser_qr_area_.left;
  const int room_h = browser_qr_area_.bottom - browser_qr_area_.top;
  int side = scale_(std::max(picture->width, picture->height));
  side = std::min({side, room_w, room_h});
  const int left = browser_qr_area_.left + (room_w - side) / 2;
  const int top = browser_qr_area_.top + (room_h - side) / 2;
  return rect(left, top, side, side);
}

void MainWindow::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  const desktop::Palette& p = palette_;
  RECT client;
  GetClientRect(hwnd_, &client);
  fill_rect(dc, client, colour(p.bg_dark));
  fill_rect(dc, divider_, colour(p.border_color));
  fill_card(dc, status_card_, colour(p.bg_card), colour(p.border_color));
  // The status dot: a filled circle from (2, 2) to (10, 10) of its 12 x 12 area.
  if (!state_.status_dot.empty()) {
    HBRUSH fill = brush(colour(state_.status_dot));
    HGDIOBJ old_brush = SelectObject(dc, fill);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    // Without a pen, Ellipse leaves the right and bottom edge out: one more.
    Ellipse(dc, dot_.left + scale_(2), dot_.top + scale_(2), dot_.left + scale_(10) + 1, dot_.top + scale_(10) + 1);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
  }
  fill_card(dc, main_card_, colour(p.bg_card), colour(p.border_color));
  fill_card(dc, code_container_, colour(p.bg_dark), colour(p.border_color));
  if (state_.qr_lbl.picture) draw_picture(dc, *state_.qr_lbl.picture, qr_);
  if (state_.browser_qr.picture) draw_picture(dc, *state_.browser_qr.picture, browser_qr_rect());
  EndPaint(hwnd_, &ps);
}

void MainWindow::attach(desktop::OrvantisGUI& gui, HICON tray_picture) {
  gui_ = &gui;
  setup_tray(tray_picture);
}

void MainWindow::setup_tray(HICON picture) {
  try {
    tray_.create(picture, state_.tray_title, [this](desktop::TrayAction action) {
      if (gui_ != nullptr) gui_->on_tray_action(action);
    });
  } catch (const std::exception& e) {
    log::error(std::string("Failed to setup system tray: ") + e.what());
  }
}

void MainWindow::render(const desktop::WindowState& state) {
  const desktop::Palette& p = palette_;
  const COLORREF card = colour(p.bg_card);
  const COLORREF dark = colour(p.bg_dark);
  const bool dot_changed = state.status_dot != state_.status_dot;
  const bool qr_changed = state.qr_lbl.picture != state_.qr_lbl.picture;
  const bool browser_changed = state.browser_qr.picture != state_.browser_qr.picture;
  const RECT old_browser = browser_qr_rect();
  state_ = state;

  status_.set(state.status_lbl.text, colour(state.status_lbl.color), card);
  device_.set(state.device_lbl.text, colour(state.device_lbl.color), card);
  code_.set(state.code_lbl.text, colour(state.code_lbl.color), dark);
  qr_text_.set(state.qr_lbl.text, 0, dark);
  qr_text_.show(!state.qr_lbl.picture && !state.qr_lbl.text.empty());
  browser_qr_text_.set(state.browser_qr.text, 0, colour(p.bg_card));
  browser_qr_text_.show(!state.browser_qr.picture && !state.browser_qr.text.empty());
  browser_caption_.set(state.browser_caption.text, colour(state.browser_caption.color.empty() ? p.fg_slate
                                                                                            : state.browser_caption.color),
                       card);
  browser_address_.set(state.browser_address.text,
                       colour(state.browser_address.color.empty() ? p.fg_white : state.browser_address.color), card);

  const auto look = [](FlatButton& button, const desktop::ButtonLook& l) {
    button.set_text(l.text);
    button.set_colours(colour(l.background), colour(l.active));
    button.set_enabled(l.enabled);
  };
  look(copy_, state.btn_copy);
  look(regenerate_, state.btn_regenerate);
  look(toggle_, state.btn_toggle);
  look(settings_, state.btn_settings);

  if (dot_changed) InvalidateRect(hwnd_, &dot_, TRUE);
  if (qr_changed) InvalidateRect(hwnd_, &qr_, TRUE);
  if (browser_changed) {
    InvalidateRect(hwnd_, &old_browser, TRUE);
    const RECT now = browser_qr_rect();
    InvalidateRect(hwnd_, &now, TRUE);
  }
  tray_.set_title(state.tray_title);
  for (const auto& w : settings_windows_) w->render(state);
}

HWND MainWindow::dialog_owner() const {
  if (popup_ && popup_->hwnd() != nullptr) return popup_->hwnd();
  for (auto it = settings_windows_.rbegin(); it != settings_windows_.rend(); ++it) {
    if (IsWindowEnabled((*it)->hwnd())) return (*it)->hwnd();
  }
  return hwnd_;
}

void MainWindow::show_window() {
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
  focus_.restore(hwnd_);
}

void MainWindow::withdraw_window() { ShowWindow(hwnd_, SW_HIDE); }

bool MainWindow::tray_docked() const { return tray_.docked(); }

void MainWindow::show_tray_notification(const std::string& title, const std::string& message) {
  tray_.notify(title, message);
}

void MainWindow::remove_tray_icon() { tray_.remove(); }

void MainWindow::open_settings_window() {
  settings_windows_.push_back(std::make_unique<SettingsWindow>(*this));
  settings_windows_.back()->render(state_);
}

void MainWindow::settings_closed(SettingsWindow* window) {
  // Its window is destroyed by now, and the object is not used after this.
  std::erase_if(settings_windows_, [&](const auto& w) { return w.get() == window; });
}

void MainWindow::show_update_popup(const std::string& title, const std::string& message) {
  close_update_popup();
  std::vector<HWND> held;
  for (const auto& w : settings_windows_) held.push_back(w->hwnd());
  popup_ = std::make_unique<UpdatePopup>(*this, title, message, std::move(held));
}

void MainWindow::close_update_popup() { popup_.reset(); }

void MainWindow::quit() { PostQuitMessage(0); }

void MainWindow::on_command(int id) {
  if (gui_ == nullptr) return;
  switch (id) {
    case ids::COPY:
      gui_->copy_pairing_code();
      return;
    case ids::REGENERATE:
      gui_->regenerate_pin();
      return;
    case ids::TOGGLE:
      gui_->toggle_server();
      return;
    case ids::SETTINGS:
      gui_->open_settings();
      return;
    default:
      return;
  }
}


void MainWindow::on_dpi_changed(UINT dpi, const RECT& suggested) {
  scale_ = Scale(dpi);
  fonts_ = std::make_unique<Fonts>(scale_);
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  layout();
}

LRESULT MainWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Work other threads (and the tray's menu) posted to the UI thread.
  if (Win32Seam::run_posted(msg, wp, lp)) return 0;
  if (msg == SingleInstance::show_message()) {
    // A second start of the program wants this window in front.
    if (gui_ != nullptr) gui_->show_window();
    return 0;
  }
  switch (msg) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      const auto control = reinterpret_cast<HWND>(lp);
      const auto dc = reinterpret_cast<HDC>(wp);
      for (const Label* l : {&title_, &description_, &status_, &device_, &code_heading_, &code_, &qr_text_,
                             &browser_caption_, &browser_address_, &browser_qr_text_}) {
        if (l->hwnd() == control) return reinterpret_cast<LRESULT>(l->colours(dc));
      }
      break;
    }
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      for (const FlatButton* b : {&copy_, &regenerate_, &toggle_, &settings_}) {
        if (b->hwnd() == item.hwndItem) {
          b->draw(item);
          return TRUE;
        }
      }
      break;
    }
    case WM_COMMAND:
      // Enter presses the focused button; Escape has nothing to close here.
      if (LOWORD(wp) == IDOK) {
        KeyboardFocus::press_focused_button(hwnd_);
      } else if (HIWORD(wp) == BN_CLICKED) {
        on_command(LOWORD(wp));
      }
      return 0;
    case WM_ACTIVATE:
      if (focus_.on_activate(hwnd_, wp)) return 0;
      break;
    case WM_CLOSE:
      // Closing the window only hides it (or, without a tray, asks).
      if (gui_ != nullptr) gui_->hide_window();
      return 0;
    case WM_DPICHANGED:
      on_dpi_changed(HIWORD(wp), *reinterpret_cast<const RECT*>(lp));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

LRESULT CALLBACK MainWindow::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY && self != nullptr) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return self != nullptr ? self->handle(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace kb::win32
