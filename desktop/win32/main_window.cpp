// The main window: layout, drawing and the user's actions.
#include "desktop/win32/main_window.h"

#include "desktop/core/metrics.h"
#include "desktop/core/pictures.h"
#include "desktop/core/texts.h"
#include "desktop/core/window_icon.h"
#include "desktop/win32/control_ids.h"
#include "desktop/win32/picture_gdi.h"
#include "desktop/win32/settings_window.h"
#include "desktop/win32/update_popup.h"
#include "desktop/win32/win32_seam.h"
#include "service/logging.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kb::win32 {
namespace {

constexpr DWORD MAIN_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

namespace m = desktop::metrics;

// The work area of the monitor the window is on, in device pixels.
m::Size work_area(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
  return {monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top};
}

UINT window_dpi(HWND hwnd) {
  const UINT dpi = hwnd != nullptr ? GetDpiForWindow(hwnd) : 0;
  return dpi != 0 ? dpi : 96;
}

}  // namespace

WindowClass MainWindow::window_class() { return {ids::MAIN_CLASS, IDC_ARROW, true}; }

MainWindow::MainWindow(Win32Seam& seam, desktop::BridgeBackend& backend, desktop::UpdateSiteSource update_site) {
  create(0, widen(desktop::text::WINDOW_TITLE), MAIN_STYLE, POINT{CW_USEDEFAULT, CW_USEDEFAULT}, SIZE{100, 100},
         nullptr, "main window");
  scale_ = Scale(window_dpi(hwnd_));
  fonts_ = std::make_unique<Fonts>(scale_);
  create_controls();
  // The client area is 420 x 720 at 96 DPI, scaled with the monitor's DPI.
  const m::Size client = m::main_window_size(work_area(hwnd_), static_cast<int>(scale_.dpi()));
  RECT outer = rect(0, 0, client.width, client.height);
  AdjustWindowRectExForDpi(&outer, MAIN_STYLE, FALSE, 0, scale_.dpi());
  SetWindowPos(hwnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  layout();

  // The window icon from Logo.ico beside the program, when it is there.
  const std::string icon_path = desktop::window_icon_file();
  if (!icon_path.empty()) {
    window_icon_ = static_cast<HICON>(
        LoadImageW(nullptr, widen(icon_path).c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (window_icon_ == nullptr) {
      desktop::report_window_icon_failure("LoadImage failed with error " + std::to_string(GetLastError()));
    } else {
      SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window_icon_));
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window_icon_));
    }
  }
  seam.attach(*this);
  gui_ = std::make_unique<desktop::OrvantisGUI>(*this, seam, backend, std::move(update_site));
  tray_picture_ = std::make_unique<TrayPicture>(seam);
  setup_tray();
}

MainWindow::~MainWindow() {
  gui_.reset();
  popup_.reset();
  // Each one leaves the list as its window goes (settings_closed).
  while (!settings_windows_.empty()) {
    const size_t before = settings_windows_.size();
    DestroyWindow(settings_windows_.back()->hwnd());
    if (settings_windows_.size() == before) settings_windows_.pop_back();
  }
  tray_.remove();
  destroy();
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

void MainWindow::setup_tray() {
  try {
    tray_.create(tray_picture_->icon(), state_.tray_title, [this](desktop::TrayAction action) {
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
  SetFocus(hwnd_);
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
      if (HIWORD(wp) == BN_CLICKED) on_command(LOWORD(wp));
      return 0;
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

}  // namespace kb::win32
