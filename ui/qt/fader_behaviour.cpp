#include "ui/qt/fader_behaviour.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QStyleOptionFocusRect>

namespace q7341 {

int FaderStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* return_data) const {
  switch (hint) {
    case SH_ScrollBar_LeftClickAbsolutePosition:
    case SH_ScrollBar_MiddleClickAbsolutePosition:
    case SH_ScrollBar_ContextMenu:
      return 0;
    default:
      return QProxyStyle::styleHint(hint, option, widget, return_data);
  }
}

void FaderStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawComplexControl(control, option, painter, widget);
  if (control != CC_ScrollBar || !option->state.testFlag(State_HasFocus)) return;
  // Many styles draw no focus on a scroll bar: frame it the style's own way,
  // inside its rectangle, so nothing moves.
  QStyleOptionFocusRect focus;
  focus.QStyleOption::operator=(*option);
  // Shown from the start, not only once the keyboard has moved the focus:
  // the arrow keys move the first fader before any Tab.
  focus.state |= State_KeyboardFocusChange;
  focus.rect = option->rect.adjusted(1, 1, -1, -1);
  focus.backgroundColor = option->palette.color(QPalette::Window);
  proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
}

bool MiddleButtonAsLeft::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      break;
    default:
      return false;
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  const bool middle =
      mouse->button() == Qt::MiddleButton || (mouse->buttons() & Qt::MiddleButton) != Qt::NoButton;
  if (!middle || (mouse->buttons() & Qt::LeftButton) != Qt::NoButton ||
      mouse->button() == Qt::LeftButton) {
    return false;
  }
  const auto as_left = [](Qt::MouseButtons buttons) {
    return (buttons & Qt::MiddleButton) ? (buttons & ~Qt::MiddleButton) | Qt::LeftButton : buttons;
  };
  const Qt::MouseButton button =
      mouse->button() == Qt::MiddleButton ? Qt::LeftButton : mouse->button();
  QMouseEvent left(mouse->type(), mouse->position(), mouse->scenePosition(),
                   mouse->globalPosition(), button, as_left(mouse->buttons()), mouse->modifiers(),
                   mouse->pointingDevice());
  QCoreApplication::sendEvent(watched, &left);
  return true;
}

}  // namespace q7341
