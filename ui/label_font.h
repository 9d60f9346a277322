#pragma once

#include <QFont>
#include <QSize>
#include <QString>

namespace q7341 {

/// The largest font, in half points no larger than `base`, in which a blank
/// followed by up to `digits` digits fits a label of `number_box`, and
/// `caption` fits a label of `caption_box` (device-independent pixels).
/// Never smaller than `minimum_points`. The size is found from the metrics
/// at the base size and checked, so at most a few sizes are measured.
QFont FitLabelFont(const QFont& base, QSize number_box, int digits, const QString& caption,
                   QSize caption_box, qreal minimum_points);

}  // namespace q7341
