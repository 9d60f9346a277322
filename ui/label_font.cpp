#include "ui/label_font.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>

namespace q7341 {
namespace {

constexpr qreal kPointStep = 0.5;

bool Fits(const QFontMetricsF& metrics, qreal width, QSize box) {
  return width <= box.width() && metrics.height() <= box.height();
}

}  // namespace

QFont FitLabelFont(const QFont& base, QSize number_box, int digits, const QString& caption,
                   QSize caption_box, qreal minimum_points) {
  QFont font = base;
  for (qreal points = base.pointSizeF(); points >= minimum_points; points -= kPointStep) {
    font.setPointSizeF(points);
    const QFontMetricsF metrics(font);
    // The labels' numbers are never negative: a blank followed by digits,
    // the widest of them using the widest digit throughout.
    qreal widest_digit = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
      widest_digit = std::max(widest_digit, metrics.horizontalAdvance(QChar(digit)));
    }
    const qreal blank = metrics.horizontalAdvance(QChar(' '));
    if (Fits(metrics, blank + digits * widest_digit, number_box) &&
        Fits(metrics, metrics.horizontalAdvance(caption), caption_box)) {
      return font;
    }
  }
  font.setPointSizeF(minimum_points);
  return font;
}

}  // namespace q7341
