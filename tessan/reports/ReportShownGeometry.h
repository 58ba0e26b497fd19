#pragma once

#include "model/ReportDefinition.h"

#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>

// What the canvas draws of a shape's or band's geometry. A report from a file or another program
// may hold any number there; the record keeps it as it came, and the canvas draws it held to a
// range Qt's painting and the item's bounds handle (far beyond any page).
namespace ostrel::tessan {

inline constexpr double kMaxShownExtent = 100000;

inline double shownLength(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, kMaxShownExtent) : 0.0;
}

inline double shownCoordinate(double value)
{
    return std::isfinite(value) ? std::clamp(value, -kMaxShownExtent, kMaxShownExtent) : 0.0;
}

inline QRectF shownShapeRect(const ReportShape &shape)
{
    return QRectF(0, 0, shownLength(shape.width), shownLength(shape.height));
}

inline QPointF shownShapePos(const ReportShape &shape)
{
    return QPointF(shownCoordinate(shape.x), shownCoordinate(shape.y));
}

} // namespace ostrel::tessan
