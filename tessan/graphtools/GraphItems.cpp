#include "graphtools/GraphItems.h"

#include <QPen>
#include <QTextDocument>

namespace ostrel::tessan::graphtools {

GraphNodeItem::GraphNodeItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(1);
}

void GraphNodeItem::setTextToolTip(const QString &text)
{
    setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
}

QVariant GraphNodeItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionHasChanged)
        emit positionChanged();
    return QGraphicsObject::itemChange(change, value);
}

GraphLinkItem::GraphLinkItem(QGraphicsItem *parent)
    : QGraphicsPathItem(parent)
{
    setFlag(ItemIsSelectable);
    setZValue(1.5);
    setPen(QPen(Qt::gray, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

} // namespace ostrel::tessan::graphtools
