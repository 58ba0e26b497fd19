#pragma once

#include "model/ReportLayoutCommands.h"

#include <QGraphicsRectItem>
#include <QHash>
#include <QString>

#include <functional>

class QUndoStack;

namespace ostrel::tessan {

class ReportPageItem;
class ReportShapeItem;

// One band of the page: its strip with the label, selectable, its height dragged
// at the lower border as one undo step. Holds the band's id, never its record: it
// remembers where the record and its shapes' records were found last and checks the
// ids there before trusting them, so a lookup is one step while the lists stand still.
class ReportBandItem : public QGraphicsRectItem
{
public:
    static constexpr double kResizeZone = 6;
    static constexpr double kHiddenHeight = 12;
    static constexpr double kMinHeight = 12;

    ReportBandItem(QString bandId, ReportPageItem *page, QUndoStack *undoStack, std::function<void()> editCallback,
                   QGraphicsItem *parent);
    ~ReportBandItem() override;

    const QString &bandId() const { return m_bandId; }
    ReportPageItem *page() const { return m_page; }
    ReportBand *band() const;
    // The record of the band's shape with this id, or nullptr.
    ReportShape *shapeRecord(const QString &shapeId) const;
    ReportShapeItem *shapeItem(const QString &shapeId) const;
    ReportLayoutResolver layoutResolver() const;
    void place(double yOffset, double contentWidth, double marginLeft, double marginTop);
    QString label() const;
    bool dragging() const { return m_dragging; }

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

protected:
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    bool inResizeZone(const QPointF &local) const;

    QString m_bandId;
    ReportPageItem *m_page;
    QUndoStack *m_undoStack;
    std::function<void()> m_editCallback;
    mutable qsizetype m_bandIndex = -1;
    mutable QHash<QString, qsizetype> m_shapeIndex;
    bool m_dragging = false;
    double m_pressY = 0;
    double m_startHeight = 0;
};

} // namespace ostrel::tessan
