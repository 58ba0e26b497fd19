#include "graphtools/GraphItems.h"

#include "ostrel/widgets/UiFactories.h"

#include <QPen>

namespace ostrel::tessan::graphtools {

GraphNodeItem::GraphNodeItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(1);
}

void GraphNodeItem::setTextToolTip(const QString &text)
{
    setToolTip(ui::plainToolTip(text));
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
