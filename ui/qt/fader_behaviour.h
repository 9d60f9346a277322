#pragma once

#include <QObject>
#include <QProxyStyle>

namespace q7341 {

/// The platform style without the scroll bar habits that a fader must not
/// have: no click in the track jumps the thumb to the pointer, and there is no
/// scroll menu. A fader with the keyboard focus is framed: the arrow keys
/// move it, and the user must see which one that is.
class FaderStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                const QWidget* widget = nullptr,
                QStyleHintReturn* return_data = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget = nullptr) const override;
};

/// Makes the middle mouse button act on a fader as the left one does, so
/// that every click in the track steps by one, whichever button made it.
class MiddleButtonAsLeft final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace q7341
