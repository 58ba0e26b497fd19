#pragma once

#include "model/ReportLayoutCommands.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QList>
#include <QSizeF>

#include <functional>

class QUndoStack;

namespace ostrel::tessan {

class ReportBandItem;
class ReportPageShadow;
struct ReportData;

// Paper size in points by pageSize (letter for anything unknown), swapped for "landscape".
QSizeF reportPageSize(const QString &pageSize, const QString &orientation = QString());

// The canvas background with its dot grid, anchored at the page's top-left corner.
class ReportLayoutScene : public QGraphicsScene
{
    Q_OBJECT
public:
    explicit ReportLayoutScene(QObject *parent = nullptr);

    void setGridStep(double step);
    void setGridVisible(bool visible);
    double gridStep() const { return m_gridStep; }
    bool gridVisible() const { return m_gridVisible; }

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;

private:
    bool m_gridVisible = true;
    double m_gridStep = 12;
};

// The dashed outline of the printable area.
class ReportPageMarginGuides : public QGraphicsItem
{
public:
    explicit ReportPageMarginGuides(QGraphicsItem *parent = nullptr);
    void setRect(const QRectF &rect);
    QRectF rect() const { return m_rect; }
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    QRectF m_rect;
};

// The white page: the report's paper with its margin guides and one band item per
// band, stacked from the top margin down and kept in step with the definition. The
// band items stand beside the page in the scene, above it, not as its children: a
// repaint then walks only the bands it touches, not every shape of the page.
class ReportPageItem : public QGraphicsRectItem
{
public:
    using ReportProvider = std::function<ReportData *()>;
    using ResolverProvider = std::function<ReportLayoutResolver()>;

    explicit ReportPageItem(QGraphicsItem *parent = nullptr);
    ~ReportPageItem() override;

    void setResolvers(ReportProvider report, ResolverProvider resolver);
    ReportData *report() const;
    const ReportProvider &reportProvider() const { return m_reportProvider; }

    void rebuild(QUndoStack *stack, std::function<void()> refresh);
    // Everything may have changed: every band and shape item follows its record.
    void relayout();
    // Only one shape's record changed (place, size or look), or only a band's list of
    // shapes (added, removed, restacked): just those items follow. False when the items
    // cannot follow alone (the band or shape is gone or new), and a relayout is needed.
    bool syncShape(const QString &bandId, const QString &shapeId);
    // syncShape for each (band id, shape id), each band's items looked through once.
    bool syncShapes(const QList<std::pair<QString, QString>> &ids);
    bool syncBandShapes(const QString &bandId);
    void applyPageSetup();
    QRectF contentRect() const;
    ReportBand *bandById(const QString &id) const;
    ReportBandItem *bandItemById(const QString &id) const;
    ReportLayoutResolver layoutResolver() const;
    const QList<ReportBandItem *> &bandItems() const { return m_bandItems; }
    ReportPageMarginGuides *marginGuides() const { return m_marginGuides; }
    // Whether the visible bands are taller than the printable area.
    bool overflows() const;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

private:
    friend class ReportBandItem;
    void syncBandItems();
    ReportBandItem *makeBandItem(const QString &id);
    void syncShapeItems(ReportBandItem *item, const ReportBand &band);

    ReportProvider m_reportProvider;
    ResolverProvider m_resolverProvider;
    ReportPageShadow *m_shadow;
    ReportPageMarginGuides *m_marginGuides;
    QList<ReportBandItem *> m_bandItems;
    QUndoStack *m_undoStack = nullptr;
    std::function<void()> m_refresh;
};

} // namespace ostrel::tessan
