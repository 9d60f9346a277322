#pragma once
// Where a scroll bar's parts are, and mouse events sent straight to a widget.

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

namespace q7341::testing {

// What QScrollBar itself hands its style (its own initStyleOption is protected).
inline QStyleOptionSlider ScrollBarOption(const QScrollBar* bar) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  option.upsideDown = bar->invertedAppearance();
  return option;
}

/// The rectangle of `part` (arrow, track above or below the thumb, thumb).
inline QRect PartOf(const QScrollBar* bar, QStyle::SubControl part) {
  const QStyleOptionSlider option = ScrollBarOption(bar);
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

/// A mouse event delivered to `widget` directly (no focus change by click).
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

}  // namespace q7341::testing
