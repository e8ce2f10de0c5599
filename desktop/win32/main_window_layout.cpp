// The main window's layout: where each control and card goes, in client
// pixels at the window's DPI.
#include "desktop/core/metrics.h"
#include "desktop/core/pictures.h"
#include "desktop/win32/main_window.h"

#include <algorithm>

namespace kb::win32 {

namespace m = desktop::metrics;

// Places every control, top to bottom as the layout table orders them; the
// button row sits at the bottom edge and the main card takes the height
// between the status card and the button row.
void MainWindow::layout() {
  apply_fonts();
  int y = layout_header();
  y = layout_status_card(y);
  const int row_y = layout_button_row();
  main_card_ = RECT{s_side(), y + scale_(8), s_width() - s_side(), row_y - scale_(8) - scale_(8)};
  layout_pairing_panel();
  layout_browser_code();
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void MainWindow::apply_fonts() {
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
}

int MainWindow::s_side() const { return scale_(m::SIDE); }
int MainWindow::s_width() const { return scale_(m::WINDOW.width); }

// The title and description, then the divider; returns the y below them.
int MainWindow::layout_header() {
  const Scale& s = scale_;
  const int inner = s_width() - 2 * s_side();
  int y = s(m::TOP);
  const int title_h = line_height(fonts_->title);
  title_.move(rect(s_side(), y, inner, title_h));
  y += title_h + s(2);
  const int description_h = line_height(fonts_->description);
  description_.move(rect(s_side(), y, inner, description_h));
  y += description_h + s(8) + s(4);
  divider_ = rect(s_side(), y, inner, std::max(1, s(1)));
  return divider_.bottom + s(4);
}

// The status card from `y`: the dot and the status on one row, the device
// below. Returns the y below it.
int MainWindow::layout_status_card(int y) {
  const Scale& s = scale_;
  const int side = s_side(), width = s_width(), pad = s(m::CARD_SIDE), dot = s(m::STATUS_DOT);
  y += s(8);
  const int status_h = line_height(fonts_->status);
  const int row_h = std::max(dot, status_h);
  const int row_top = y + s(12);
  dot_ = rect(side + pad, row_top + (row_h - dot) / 2, dot, dot);
  const int status_left = dot_.right + s(8);
  status_.move(rect(status_left, row_top + (row_h - status_h) / 2, width - side - pad - status_left, status_h));
  const int device_top = row_top + row_h + s(4) + s(4);
  device_.move(rect(side + pad, device_top, width - 2 * side - 2 * pad, status_h));
  status_card_ = RECT{side, y, width - side, device_top + status_h + s(12)};
  return status_card_.bottom + s(8);
}

// The button row at the bottom edge: the settings button as wide as its
// text needs, the start/stop button over the rest. Returns the row's top.
int MainWindow::layout_button_row() {
  const Scale& s = scale_;
  const int side = s_side(), width = s_width();
  const int toggle_h = line_height(fonts_->toggle) + 2 * s(m::BUTTON_PAD);
  const int row_y = s(m::WINDOW.height) - s(m::BOTTOM) - toggle_h;
  const int settings_w = text_width(fonts_->toggle, L"Settings \u2699") + s(32);
  settings_.move_to(rect(width - side - settings_w, row_y, settings_w, toggle_h));
  toggle_.move_to(rect(side, row_y, width - 2 * side - settings_w - s(16), toggle_h));
  return row_y;
}

// The code container at the main card's top: heading, code, QR code and the
// two buttons.
void MainWindow::layout_pairing_panel() {
  const Scale& s = scale_;
  const int box_left = main_card_.left + s(20);
  const int box_right = main_card_.right - s(20);
  const int left = box_left + s(m::CARD_SIDE), right = box_right - s(m::CARD_SIDE);
  int cy = main_card_.top + s(16);
  const int box_top = cy;
  cy += s(8);
  const int heading_h = line_height(fonts_->heading);
  code_heading_.move(RECT{left, cy, right, cy + heading_h});
  cy += heading_h + s(2) + s(2);
  const int code_h = line_height(fonts_->code);
  code_.move(RECT{left, cy, right, cy + code_h});
  cy += code_h + s(2) + s(4);
  const int qr_side = s(desktop::QR_SIDE);
  qr_ = rect((box_left + box_right - qr_side) / 2, cy, qr_side, qr_side);
  qr_text_.move(qr_);
  cy += qr_side + s(4) + s(4);
  const int small_h = line_height(fonts_->small_button) + 2 * s(m::BUTTON_PAD);
  copy_.move_to(RECT{left, cy, right, cy + small_h});
  cy += small_h + s(4) + s(4);
  regenerate_.move_to(RECT{left, cy, right, cy + small_h});
  cy += small_h + s(8);
  code_container_ = RECT{box_left, box_top, box_right, cy};
}

// The browser QR code below the code container, with its caption above and
// its address below, in the space the card has left.
void MainWindow::layout_browser_code() {
  const Scale& s = scale_;
  const int box_left = code_container_.left, box_right = code_container_.right;
  int cy = code_container_.bottom + s(10);
  const int caption_h = line_height(fonts_->caption);
  browser_caption_.move(RECT{box_left, cy, box_right, cy + caption_h});
  cy += caption_h + s(4);
  const int address_h = line_height(fonts_->address) + s(2);
  const int address_top = main_card_.bottom - s(8) - address_h;
  browser_address_.move(RECT{box_left, address_top, box_right, address_top + address_h});
  browser_qr_area_ = RECT{box_left, cy, box_right, address_top - s(4)};
  browser_qr_text_.move(browser_qr_area_);
}

}  // namespace kb::win32
