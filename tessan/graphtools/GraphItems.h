#pragma once

#include <QGraphicsObject>
#include <QGraphicsPathItem>

// What the graph editors' cards and links are as scene items, apart from how they look.
namespace ostrel::tessan::graphtools {

// A card that the user moves and selects; it says each time it has moved, for its links to follow.
class GraphNodeItem : public QGraphicsObject
{
    Q_OBJECT
public:
    explicit GraphNodeItem(QGraphicsItem *parent = nullptr);

signals:
    void positionChanged();

protected:
    // The card's findings name tags, variables and links as the project has them: shown as text, never as markup.
    void setTextToolTip(const QString &text);
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
};

// A selectable link drawn above the cards it joins.
class GraphLinkItem : public QGraphicsPathItem
{
public:
    explicit GraphLinkItem(QGraphicsItem *parent = nullptr);
};

} // namespace ostrel::tessan::graphtools
