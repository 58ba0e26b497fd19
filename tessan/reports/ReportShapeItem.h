#pragma once

#include "model/ReportLayoutCommands.h"

#include <QColor>
#include <QGraphicsItem>
#include <QList>
#include <QLineF>
#include <QRectF>
#include <QString>

#include <functional>

class QUndoStack;

namespace ostrel::tessan {

class ReportBandItem;
class ReportLayoutCanvas;

// The kinds drawn as data components: tables, label sheets, barcodes and charts.
bool isDataComponentKind(const QString &kind);

// One shape of a band on the layout canvas, a child of its band item. Keeps only the
// shape's id and finds the record again on every use (through its band's index), and
// the size it was last given, so the scene repaints where it was; moves and resizes snap
// to the grid, the band's other shapes and its borders, and land as undo steps.
class ReportShapeItem : public QGraphicsItem
{
public:
    static constexpr double kHandleSize = 6;
    static constexpr double kMinSize = 4;

    ReportShapeItem(const ReportShape &shape, QUndoStack *undoStack, std::function<void()> refresh,
                    QGraphicsItem *parent);
    ~ReportShapeItem() override;

    // The item of the class that draws the record's kind, a child of the band item.
    static ReportShapeItem *create(const ReportShape &shape, QUndoStack *undoStack, std::function<void()> refresh,
                                   ReportBandItem *band);

    ReportShape *shapeData() const;
    const QString &shapeId() const { return m_shapeId; }
    // Takes place, size and look from the record and repaints itself.
    void syncFromShape();

    double numberProp(const QString &key, double fallback) const;
    QColor colorProp(const QString &key, const QColor &fallback) const;
    QString textProp(const QString &key, const QString &fallback) const;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    int handleAt(const QPointF &point) const;
    QPointF snapPoint(const QPointF &point, QList<QLineF> *guides = nullptr) const;
    ReportLayoutCanvas *layoutCanvas() const;
    QString bandId() const;
    // Puts the shape last (drawn on top) or first in its band; one undo step, none when it is there already.
    void restack(bool toFront);

protected:
    void paintSelection(QPainter *painter) const;
    ReportLayoutResolver bandLayoutResolver() const;
    ReportBandItem *bandItem() const;
    // Moves the item without snapping: the record says where it is.
    void placeExactly(const QPointF &pos);

    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    enum class MenuChoice { Copy, Paste, Duplicate, Front, Back, Remove };
    // What the shape's menu does once an entry is chosen, on the item found again by then.
    void actOnMenuChoice(MenuChoice choice);
    QRectF handleRect(int handle, double w, double h) const;
    void finishMove();
    // What a change of this shape's record calls: the canvas's own notice for it, else the general one.
    std::function<void()> ownRefresh() const;
    void followSize(const ReportShape &record);
    QRectF paintBounds(const ReportShape &record) const;

    QString m_shapeId;
    QUndoStack *m_undoStack;
    std::function<void()> m_refresh;
    int m_handle = 0;
    bool m_resizing = false;
    bool m_exact = false;
    QPointF m_pressPos;
    QRectF m_pressRect;
    QSizeF m_size;
    QRectF m_bounds;
};

} // namespace ostrel::tessan
