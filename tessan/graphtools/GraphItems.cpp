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
    if (change == ItemPositionHasChanged) {
        for (GraphLinkItem *link : std::as_const(m_links))
            link->updatePath();
        emit positionChanged();
    }
    return QGraphicsObject::itemChange(change, value);
}

GraphLinkItem::GraphLinkItem(GraphNodeItem *from, GraphNodeItem *to, QGraphicsItem *parent)
    : QGraphicsPathItem(parent)
    , m_from(from)
    , m_to(to)
{
    setFlag(ItemIsSelectable);
    setZValue(1.5);
    setPen(QPen(Qt::gray, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (m_from)
        m_from->m_links.append(this);
    if (m_to && m_to != m_from)
        m_to->m_links.append(this);
}

GraphLinkItem::~GraphLinkItem()
{
    if (m_from)
        m_from->m_links.removeOne(this);
    if (m_to)
        m_to->m_links.removeOne(this);
}

} // namespace ostrel::tessan::graphtools
