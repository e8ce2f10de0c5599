#pragma once

// The look shared by the application's windows: fonts, label colours, cards
// and flat buttons. Style sheets are set on the widgets that need them only,
// so message boxes keep the toolkit's own readable look.

#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

namespace kb::desktop {

// "Segoe UI" at `points`, or the toolkit's default family where that font is
// not installed.
QFont ui_font(int points, bool bold);

// Text colour and background of a label.
void set_label_colors(QLabel* label, const char* foreground, const char* background);

// A frame in `background`; with a 1-pixel border in `border` when given.
void style_frame(QFrame* frame, const char* background, const char* border = nullptr);

// A flat button: no border, pointing-hand cursor, 6 pixels of inner vertical
// margin, text in `text_color` both normally and while active (held down or
// under the pointer), background `background` and `active` while active.
void style_flat_button(QPushButton* button, const char* background, const char* active,
                       const char* text_color, const char* disabled_text_color);

}  // namespace kb::desktop
