/*
 * Paints the button as QPushButton does, then adds the focus frame on top while it has the
 * keyboard.
 */
#include "ui/qt/status_button.h"

#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace q7341 {

StatusButton::StatusButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  setFocusPolicy(Qt::StrongFocus);
}

void StatusButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (!hasFocus()) return;
  QStylePainter painter(this);
  QStyleOptionFocusRect focus;
  focus.initFrom(this);
  // One pixel in on each side: a 200 by 24 button gets a 198 by 22 frame.
  focus.rect = rect().adjusted(1, 1, -1, -1);
  focus.backgroundColor = palette().color(QPalette::Button);
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
}

}  // namespace q7341
