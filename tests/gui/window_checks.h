#pragma once

// What the X server and the font machinery make of a window, as opposed to
// what the window asked for.

#include <QString>

class QWidget;

namespace kb::test {

// The window named by WM_TRANSIENT_FOR on `window`'s X window, or 0 when the
// property is absent.
unsigned long transient_for(QWidget* window);

// The family the windows' text must be drawn in: "Segoe UI" where it is
// installed, otherwise the toolkit's default.
QString expected_ui_family();

// Makes the toolkit's default an installed family that differs from what the
// font configuration substitutes for a missing "Segoe UI", so a window that
// asks for that family without a fallback shows. Returns false when no such
// family is installed.
bool use_a_distinct_default_family();

}  // namespace kb::test
