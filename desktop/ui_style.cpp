#include "desktop/ui_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace kb::desktop {

QFont ui_font(int points, bool bold) {
  // Asking for a family that is not installed would let fontconfig pick a
  // substitute of its own; the toolkit's default is the fallback instead.
  const QString family = QFontDatabase::hasFamily(QStringLiteral("Segoe UI")) ? QStringLiteral("Segoe UI")
                                                                              : QApplication::font().family();
  QFont font(family, points);
  font.setBold(bold);
  return font;
}

void set_label_colors(QLabel* label, const char* foreground, const char* background) {
  label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }")
                           .arg(QLatin1String(foreground), QLatin1String(background)));
}

void style_frame(QFrame* frame, const char* background, const char* border) {
  // Frames get an object name so the rule stays on the frame and does not
  // spread into the frames inside it.
  if (frame->objectName().isEmpty()) frame->setObjectName(QStringLiteral("frame%1").arg(quintptr(frame), 0, 16));
  const QString rule = border ? QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; }")
                                    .arg(frame->objectName(), QLatin1String(background), QLatin1String(border))
                              : QStringLiteral("QFrame#%1 { background-color: %2; border: none; }")
                                    .arg(frame->objectName(), QLatin1String(background));
  frame->setStyleSheet(rule);
}

void style_flat_button(QPushButton* button, const char* background, const char* active, const char* text_color,
                       const char* disabled_text_color) {
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(
      QStringLiteral("QPushButton { background-color: %1; color: %3; border: none; padding: 6px 11px; }"
                     "QPushButton:hover, QPushButton:pressed { background-color: %2; color: %3; }"
                     "QPushButton:disabled { background-color: %1; color: %4; }")
          .arg(QLatin1String(background), QLatin1String(active), QLatin1String(text_color),
               QLatin1String(disabled_text_color)));
}

}  // namespace kb::desktop
