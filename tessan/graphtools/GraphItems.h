#pragma once

#include <QGraphicsObject>
#include <QGraphicsPathItem>
#include <QList>
#include <QPointer>

// What the graph editors' cards and links are as scene items, apart from how they look.
namespace ostrel::tessan::graphtools {

class GraphLinkItem;

// A card that the user moves and selects; its links follow it, and it says each time it has moved.
class GraphNodeItem : public QGraphicsObject
{
    Q_OBJECT
public:
    explicit GraphNodeItem(QGraphicsItem *parent = nullptr);

    // The links that end here, kept by the links themselves: a moved card redraws only those,
    // as a drag of a whole large graph moves every card at each mouse move.
    const QList<GraphLinkItem *> &links() const { return m_links; }

signals:
    void positionChanged();

protected:
    // The card's findings name tags, variables and links as the project has them: shown as text, never as markup.
    void setTextToolTip(const QString &text);
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    friend class GraphLinkItem;
    QList<GraphLinkItem *> m_links;
};

// A selectable link drawn above the cards it joins, redrawn when either of them moves.
class GraphLinkItem : public QGraphicsPathItem
{
public:
    GraphLinkItem(GraphNodeItem *from, GraphNodeItem *to, QGraphicsItem *parent = nullptr);
    ~GraphLinkItem() override;

    // Draws the link between its ends where they are now.
    virtual void updatePath() = 0;

protected:
    GraphNodeItem *fromEnd() const { return m_from; }
    GraphNodeItem *toEnd() const { return m_to; }

private:
    // A card can go first (a scene's teardown deletes in any order).
    QPointer<GraphNodeItem> m_from;
    QPointer<GraphNodeItem> m_to;
};

} // namespace ostrel::tessan::graphtools
