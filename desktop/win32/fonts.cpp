#include "desktop/win32/fonts.h"

#include "desktop/core/metrics.h"

namespace kb::win32 {
namespace {

namespace m = desktop::metrics;

// The browser address's size here.
constexpr int ADDRESS_POINTS = 9;

HFONT make_font(const Scale& s, m::Font font) { return win32::make_font(s, font.points, font.bold); }

}  // namespace

Fonts::Fonts(const Scale& s)
    : title(make_font(s, m::TITLE_FONT)),
      description(make_font(s, m::DESCRIPTION_FONT)),
      status(make_font(s, m::STATUS_FONT)),
      heading(make_font(s, m::CODE_HEADING_FONT)),
      code(make_font(s, m::CODE_FONT)),
      toggle(make_font(s, m::TOGGLE_FONT)),
      small_button(make_font(s, m::SMALL_BUTTON_FONT)),
      caption(make_font(s, m::CAPTION_FONT)),
      address(make_font(s, ADDRESS_POINTS, false)),
      system(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))),
      settings_title(make_font(s, m::SETTINGS_TITLE_FONT)),
      settings_caption(make_font(s, m::SETTINGS_CAPTION_FONT)),
      entry(make_font(s, m::ENTRY_FONT)),
      about(make_font(s, m::ABOUT_FONT)),
      update_button(make_font(s, m::UPDATE_BUTTON_FONT)),
      popup(make_font(s, m::POPUP_FONT)) {}

Fonts::~Fonts() {
  for (HFONT f : {title, description, status, heading, code, toggle, small_button, caption, address, settings_title,
                  settings_caption, entry, about, update_button, popup}) {
    DeleteObject(f);
  }
}

}  // namespace kb::win32
