#include "desktop/qt/ui_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QWidget>

namespace kb::desktop::qt {

QFont ui_font(int points, bool bold) {
  // Asking for a family that is not installed would let fontconfig pick a
  // substitute of its own; the toolkit's default is the fallback instead.
  const QString family = QFontDatabase::hasFamily(QStringLiteral("Segoe UI")) ? QStringLiteral("Segoe UI")
                                                                              : QApplication::font().family();
  QFont font(family, points);
  font.setBold(bold);
  return font;
}

void set_look(QWidget* widget, const char* look) {
  widget->setProperty("look", QString::fromLatin1(look));
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace kb::desktop::qt
