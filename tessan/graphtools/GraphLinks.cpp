#include "graphtools/GraphLinks.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ostrel::tessan::graphtools {

QPainterPath linkPath(const QPointF &from, const QPointF &to)
{
    const double dx = std::max(std::abs(to.x() - from.x()) * 0.55, 60.0);
    QPainterPath path(from);
    path.cubicTo(QPointF(from.x() + dx, from.y()), QPointF(to.x() - dx, to.y()), to);
    const QPointF d = to - path.pointAtPercent(0.92);
    const double length = std::hypot(d.x(), d.y());
    if (length > 0.01) {
        const QPointF u = d / length;
        const QPointF n(-u.y(), u.x());
        path.moveTo(to);
        path.lineTo(to - 10 * u + 5 * n);
        path.moveTo(to);
        path.lineTo(to - 10 * u - 5 * n);
    }
    return path;
}

void drawLink(QPainter *painter, const QPainterPath &path, bool selected)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(tokenColor(selected ? ColorToken::accent : ColorToken::muted), selected ? 2.25 : 1.75,
                         Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    painter->restore();
}

} // namespace ostrel::tessan::graphtools
