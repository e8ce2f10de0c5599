#pragma once

#include "desktop/core/metrics.h"

// What the application's windows share: the font and the way a widget's look
// is switched within its window's one style sheet.

#include <QFont>

class QWidget;

namespace kb::desktop::qt {

// "Segoe UI" at `points`, or the toolkit's default family where that font is
// not installed. Every window's text uses it.
QFont ui_font(int points, bool bold);
inline QFont ui_font(metrics::Font font) { return ui_font(font.points, font.bold); }

// Sets the "look" property the window's style sheet selects on, and has the
// style apply it again.
void set_look(QWidget* widget, const char* look);

}  // namespace kb::desktop::qt
