#include "tests/gui/window_checks.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>

namespace kb::test {

unsigned long transient_for(QWidget* window) {
  Display* dpy = XOpenDisplay(std::getenv("DISPLAY"));
  if (!dpy) throw std::runtime_error("cannot open the display");
  Window parent = 0;
  if (!XGetTransientForHint(dpy, static_cast<Window>(window->winId()), &parent)) parent = 0;
  XCloseDisplay(dpy);
  return parent;
}

QString expected_ui_family() {
  if (QFontDatabase::hasFamily(QStringLiteral("Segoe UI"))) return QStringLiteral("Segoe UI");
  return QFontInfo(QApplication::font()).family();
}

bool use_a_distinct_default_family() {
  const QString substitute = QFontInfo(QFont(QStringLiteral("Segoe UI"))).family();
  // Plain text faces first; any installed family will do otherwise.
  QStringList families = {QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif")};
  families += QFontDatabase::families();
  for (const QString& family : families) {
    if (family == substitute || QFontDatabase::isPrivateFamily(family)) continue;
    const QFont candidate(family, 10);
    if (QFontInfo(candidate).family() != family) continue;
    QApplication::setFont(candidate);
    return true;
  }
  return false;
}

}  // namespace kb::test
