#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace q7341 {

/// The largest font, no larger than `base`, in which a blank followed by up
/// to `digits` digits fits a label of `number_box`, and
/// `caption` fits a label of `caption_box` (device-independent pixels).
/// Never smaller than `minimum_points`.
QFont FitLabelFont(const QFont& base, QSize number_box, int digits, const QString& caption,
                   QSize caption_box, qreal minimum_points);

}  // namespace q7341
