#include "ui/label_font.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>

namespace q7341 {
namespace {

constexpr qreal kPointStep = 0.5;

// The width of the widest number label text: a blank followed by `digits`
// of the widest digit. The labels' numbers are never negative.
qreal WidestNumber(const QFontMetricsF& metrics, int digits) {
  qreal widest_digit = 0;
  for (char digit = '0'; digit <= '9'; ++digit) {
    widest_digit = std::max(widest_digit, metrics.horizontalAdvance(QChar(digit)));
  }
  return metrics.horizontalAdvance(QChar(' ')) + digits * widest_digit;
}

// How much the font must shrink for every text to fit: 1 or less when it
// fits as it is.
qreal Overflow(const QFont& font, QSize number_box, int digits, const QString& caption,
               QSize caption_box) {
  const QFontMetricsF metrics(font);
  return std::max({WidestNumber(metrics, digits) / number_box.width(),
                   metrics.height() / number_box.height(),
                   metrics.horizontalAdvance(caption) / caption_box.width(),
                   metrics.height() / caption_box.height()});
}

}  // namespace

QFont FitLabelFont(const QFont& base, QSize number_box, int digits, const QString& caption,
                   QSize caption_box, qreal minimum_points) {
  // Every size costs a font engine, so measure once at the base size, scale
  // down in proportion and check only from there on.
  const qreal base_points = base.pointSizeF();
  const qreal overflow = Overflow(base, number_box, digits, caption, caption_box);
  if (overflow <= 1) return base;
  qreal points = std::floor(base_points / overflow / kPointStep) * kPointStep;
  QFont font = base;
  for (; points > minimum_points; points -= kPointStep) {
    font.setPointSizeF(points);
    if (Overflow(font, number_box, digits, caption, caption_box) <= 1) return font;
  }
  font.setPointSizeF(minimum_points);
  return font;
}

}  // namespace q7341
