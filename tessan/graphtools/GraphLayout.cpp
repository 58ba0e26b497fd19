#include "graphtools/GraphLayout.h"

#include <QJsonArray>
#include <QJsonValue>

namespace ostrel::tessan::graphtools {

QString describeGraphChange(const QJsonObject &before, const QJsonObject &after)
{
    const QJsonArray nodesBefore = before.value(QStringLiteral("nodes")).toArray();
    const QJsonArray nodesAfter = after.value(QStringLiteral("nodes")).toArray();
    const QJsonArray edgesBefore = before.value(QStringLiteral("edges")).toArray();
    const QJsonArray edgesAfter = after.value(QStringLiteral("edges")).toArray();
    if (nodesAfter.size() > nodesBefore.size())
        return QStringLiteral("Add node");
    if (nodesAfter.size() < nodesBefore.size())
        return QStringLiteral("Delete node");
    if (edgesAfter.size() > edgesBefore.size())
        return QStringLiteral("Connect nodes");
    if (edgesAfter.size() < edgesBefore.size())
        return QStringLiteral("Disconnect nodes");
    if (edgesAfter != edgesBefore)
        return QStringLiteral("Reconnect nodes");
    for (qsizetype i = 0; i < nodesBefore.size(); ++i) {
        const QJsonValue propsBefore = nodesBefore.at(i).toObject().value(QStringLiteral("props"));
        const QJsonValue propsAfter = nodesAfter.at(i).toObject().value(QStringLiteral("props"));
        if (propsBefore != propsAfter)
            return QStringLiteral("Edit node");
    }
    return QStringLiteral("Move node");
}

QPointF findFreeSpot(const QList<QRectF> &occupied, const QPointF &preferred, const QSizeF &size)
{
    constexpr double kClearance = 12;
    constexpr double kDiagonalStep = 28;
    constexpr double kGridGap = 24;
    constexpr int kGridSide = 40;
    QList<QRectF> grown;
    grown.reserve(occupied.size());
    for (const QRectF &r : occupied)
        grown << r.adjusted(-kClearance, -kClearance, kClearance, kClearance);
    const auto isFree = [&](const QPointF &p) {
        const QRectF candidate(p, size);
        for (const QRectF &r : std::as_const(grown))
            if (candidate.intersects(r))
                return false;
        return true;
    };
    if (isFree(preferred))
        return preferred;
    for (int i = 1; i <= 12; ++i) {
        const QPointF p = preferred + QPointF(kDiagonalStep * i, kDiagonalStep * i);
        if (isFree(p))
            return p;
    }
    for (int row = 0; row < kGridSide; ++row)
        for (int column = 0; column < kGridSide; ++column) {
            const QPointF p = preferred + QPointF(column * (size.width() + kGridGap), row * (size.height() + kGridGap));
            if (isFree(p))
                return p;
        }
    return preferred;
}

} // namespace ostrel::tessan::graphtools
