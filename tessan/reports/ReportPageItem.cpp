/*
 * Draws the report's page on the layout canvas and keeps band and shape items in step with the
 * report record. report() asks the provider at each use, and items are matched to records by id,
 * so setResolvers() has to come before the other calls. rebuild() starts over with fresh items,
 * while relayout() reconciles the existing ones with the record and stacks them from the top
 * margin down. The sync calls for shapes do a smaller part of that work and answer false when a
 * relayout is needed. Paper size comes first in applyPageSetup(), because margins and band widths
 * are measured from it.
 */
#include "reports/ReportPageItem.h"

#include "reports/ReportBandItem.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShownGeometry.h"

#include "model/ReportDefinition.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QSet>
#include <QSignalBlocker>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ostrel::tessan {

namespace {

QPen pageGuidePen(const QColor &color, double width, Qt::PenStyle style)
{
    QPen pen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

// The page's soft shadow, painted with the page rather than as a graphics effect: an
// effect draws the page and every shape on it again, blurred, for any change of one.
constexpr double kShadowOffset = 3;
constexpr int kShadowSpread = 6;

void paintPageShadow(QPainter *painter, const QRectF &page)
{
    // Shifted 3 right and 3 down, the widest ring reaches 9 past the page's right and bottom edges
    // but only 3 past the left and top.
    const QRectF base = page.translated(kShadowOffset, kShadowOffset);
    // Integer division gives each of the seven rings an alpha of 11; where all of them overlap,
    // next to the page, the shade is darkest.
    const QColor shade(0, 0, 0, 80 / (kShadowSpread + 1));
    // Rings around the page, fewer of them overlapping further out; the page covers the inside.
    for (int i = kShadowSpread; i >= 0; --i) {
        const QRectF r = base.adjusted(-i, -i, i, i);
        // The top and bottom strips take the corners and the side strips only the page's height,
        // so one ring never shades a spot twice.
        const QRectF pieces[] = {QRectF(r.left(), r.top(), r.width(), page.top() - r.top()),
                                 QRectF(r.left(), page.bottom(), r.width(), r.bottom() - page.bottom()),
                                 QRectF(r.left(), page.top(), page.left() - r.left(), page.height()),
                                 QRectF(page.right(), page.top(), r.right() - page.right(), page.height())};
        // Small rings do not reach past the page at the left and top: at i = 0 the top strip is 3
        // less than nothing high, and is skipped.
        for (const QRectF &piece : pieces)
            if (piece.width() > 0 && piece.height() > 0)
                painter->fillRect(piece, shade);
    }
}

} // namespace

// The page's shadow, drawn behind it.
class ReportPageShadow : public QGraphicsItem
{
public:
    explicit ReportPageShadow(QGraphicsItem *parent)
        : QGraphicsItem(parent)
    {
        // A child is normally painted over its parent; without this flag the shadow would lie on
        // the paper.
        setFlag(ItemStacksBehindParent, true);
        setFlag(ItemIsSelectable, false);
        setAcceptedMouseButtons(Qt::NoButton);
        // paint() relies on exposedRect being the part really repainted. Without this flag Qt
        // gives the whole bounding rectangle, which never fits inside the page, and the shadow
        // would be drawn every time.
        setFlag(ItemUsesExtendedStyleOption, true);
    }
    void setPageRect(const QRectF &rect)
    {
        // Must come before m_page changes: the scene still needs the old bounding rectangle, which
        // is worked out from m_page.
        prepareGeometryChange();
        m_page = rect;
    }
    QRectF boundingRect() const override
    {
        // 3 + 6 + 1 = 10 on each side, one more than the furthest ring's 9.
        const double reach = kShadowOffset + kShadowSpread + 1;
        return m_page.adjusted(-reach, -reach, reach, reach);
    }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override
    {
        // Most repaints are of a shape on the page, where the page covers the shadow.
        if (!m_page.isEmpty() && !m_page.contains(option->exposedRect))
            paintPageShadow(painter, m_page);
    }

private:
    QRectF m_page;
};

QSizeF reportPageSize(const QString &pageSize, const QString &orientation)
{
    QSizeF size(612, 792);
    if (pageSize == QLatin1String("a4"))
        size = QSizeF(595.27, 841.89);
    else if (pageSize == QLatin1String("legal"))
        size = QSizeF(612, 1008);
    else if (pageSize == QLatin1String("tabloid"))
        size = QSizeF(792, 1224);
    // Both sizes are held upright, so landscape only swaps them: a4 becomes 841.89 wide and 595.27
    // high. Any other orientation text leaves the page upright.
    if (orientation == QLatin1String("landscape"))
        size.transpose();
    return size;
}

ReportLayoutScene::ReportLayoutScene(QObject *parent)
    : QGraphicsScene(parent)
{
    setBackgroundBrush(tokenColor(ColorToken::inputBg));
}

void ReportLayoutScene::setGridStep(double step)
{
    // Zero or a negative step falls back to 12, since drawBackground() divides by the step and
    // advances its loops by it.
    m_gridStep = step > 0 ? step : 12;
    update();
}

void ReportLayoutScene::setGridVisible(bool visible)
{
    m_gridVisible = visible;
    update();
}

void ReportLayoutScene::drawBackground(QPainter *painter, const QRectF &rect)
{
    painter->fillRect(rect, tokenColor(ColorToken::inputBg));
    if (!m_gridVisible || m_gridStep <= 0)
        return;
    painter->save();
    // A pen of width 0 is cosmetic: the dots stay one pixel wide at any zoom.
    painter->setPen(QPen(tokenColor(ColorToken::borderStrong), 0, Qt::SolidLine));
    const double step = m_gridStep;
    // Starts at the first multiple of the step inside the repainted part, so partial repaints put
    // dots in the same places: with a step of 12, a left edge at 30 starts at 36.
    const double left = std::ceil(rect.left() / step) * step;
    const double top = std::ceil(rect.top() / step) * step;
    // Collected first, so that the painter gets all dots in one call.
    QList<QPointF> points;
    for (double x = left; x <= rect.right(); x += step)
        for (double y = top; y <= rect.bottom(); y += step)
            points.append(QPointF(x, y));
    painter->drawPoints(points.constData(), int(points.size()));
    painter->restore();
}

ReportPageMarginGuides::ReportPageMarginGuides(QGraphicsItem *parent)
    : QGraphicsItem(parent)
{
    setAcceptHoverEvents(false);
    setFlag(ItemIsSelectable, false);
    setFlag(ItemIsMovable, false);
    setFlag(ItemUsesExtendedStyleOption, true);
}

void ReportPageMarginGuides::setRect(const QRectF &rect)
{
    prepareGeometryChange();
    m_rect = rect;
    update();
}

QRectF ReportPageMarginGuides::boundingRect() const
{
    // Room for the pen's width and its square caps, which reach past the corners of m_rect.
    return m_rect.adjusted(-2, -2, 2, 2);
}

void ReportPageMarginGuides::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (m_rect.isEmpty())
        return;
    QColor color = tokenColor(ColorToken::accent);
    color.setAlpha(100);
    painter->setPen(pageGuidePen(color, 1, Qt::DashLine));
    painter->setBrush(Qt::NoBrush);
    // Each side from its own corner, and only the sides in the repainted part: the dashes
    // stay where they were, and a repaint inside the margins dashes nothing.
    const QRectF near = option->exposedRect.adjusted(-2, -2, 2, 2);
    const QLineF sides[] = {{m_rect.topLeft(), m_rect.topRight()},
                            {m_rect.topRight(), m_rect.bottomRight()},
                            {m_rect.bottomLeft(), m_rect.bottomRight()},
                            {m_rect.topLeft(), m_rect.bottomLeft()}};
    // A side taken as a rectangle has no width or no height, and QRectF::intersects() is false for
    // such a rectangle; widening it by 1 makes the test work.
    for (const QLineF &side : sides)
        if (near.intersects(QRectF(side.p1(), side.p2()).normalized().adjusted(-1, -1, 1, 1)))
            painter->drawLine(side);
}

ReportPageItem::ReportPageItem(QGraphicsItem *parent)
    : QGraphicsRectItem(parent)
    , m_shadow(new ReportPageShadow(this))
    , m_marginGuides(new ReportPageMarginGuides(this))
{
    setBrush(Qt::white);
    setPen(pageGuidePen(tokenColor(ColorToken::muted), 1, Qt::SolidLine));
    // paint() uses exposedRect to choose its short way and to skip the overflow line.
    setFlag(ItemUsesExtendedStyleOption, true);
    setFlag(ItemIsSelectable, true);
    setFlag(ItemIsMovable, false);
}

ReportPageItem::~ReportPageItem()
{
    // The band items are not children of the page, so Qt does not delete them with it. The list is
    // emptied before the first deletion, so nothing run by one can find a dangling item in it.
    qDeleteAll(std::exchange(m_bandItems, {}));
}

ReportBandItem *ReportPageItem::makeBandItem(const QString &id)
{
    // Made without a parent, so the page keeps ownership through m_bandItems. The undo stack and
    // refresh callback are those given to the last rebuild().
    auto *item = new ReportBandItem(id, this, m_undoStack, m_refresh, nullptr);
    item->setZValue(1);
    // A band item joins the scene only here, when it is made, so the page should be in its scene
    // before rebuild() or relayout().
    if (scene())
        scene()->addItem(item);
    return item;
}

void ReportPageItem::setResolvers(ReportProvider report, ResolverProvider resolver)
{
    // Only stores the providers; the items follow at the next rebuild(), relayout() or
    // applyPageSetup().
    m_reportProvider = std::move(report);
    m_resolverProvider = std::move(resolver);
}

ReportData *ReportPageItem::report() const
{
    return m_reportProvider ? m_reportProvider() : nullptr;
}

ReportLayoutResolver ReportPageItem::layoutResolver() const
{
    return m_resolverProvider ? m_resolverProvider() : ReportLayoutResolver();
}

// Worked out from the current rect() and margins at each call. Without a report the whole page
// counts as content.
QRectF ReportPageItem::contentRect() const
{
    const QRectF page = rect();
    const ReportData *current = report();
    if (!current)
        return page;
    const ReportLayout &layout = current->layout;
    // As Kestor renders it: margins that meet or cross leave a 1 pt strip, never a negative width.
    const double left = shownCoordinate(layout.marginLeft);
    const double top = shownCoordinate(layout.marginTop);
    // Shown margins of 400 and 300 on a 612 wide page leave -88, which becomes 1.
    const double width = std::max(page.width() - left - shownCoordinate(layout.marginRight), 1.0);
    const double height = std::max(page.height() - top - shownCoordinate(layout.marginBottom), 1.0);
    return QRectF(page.left() + left, page.top() + top, width, height);
}

// The pointer leads into the report's own band list, so it must not be kept across a change to
// that list. With a repeated id the first band is found.
ReportBand *ReportPageItem::bandById(const QString &id) const
{
    ReportData *current = report();
    if (!current)
        return nullptr;
    for (ReportBand &band : current->layout.bands)
        if (band.id == id)
            return &band;
    return nullptr;
}

ReportBandItem *ReportPageItem::bandItemById(const QString &id) const
{
    for (ReportBandItem *item : m_bandItems)
        if (item->bandId() == id)
            return item;
    return nullptr;
}

void ReportPageItem::applyPageSetup()
{
    const ReportData *current = report();
    if (!current)
        return;
    const QSizeF size = reportPageSize(current->pageSize, current->orientation);
    // Set before the next steps, since contentRect() and the band placing in relayout() read
    // rect(). The shadow and margin guides are moved only in this method, so a margin change needs
    // it and not just relayout().
    setRect(QRectF(QPointF(0, 0), size));
    m_shadow->setPageRect(rect());
    m_marginGuides->setRect(contentRect());
    relayout();
}

void ReportPageItem::rebuild(QUndoStack *stack, std::function<void()> refresh)
{
    // Stored before any item is made, because makeBandItem() and the shape items are handed these
    // two.
    m_undoStack = stack;
    m_refresh = std::move(refresh);
    qDeleteAll(std::exchange(m_bandItems, {}));
    ReportData *current = report();
    if (current) {
        for (const ReportBand &band : std::as_const(current->layout.bands)) {
            ReportBandItem *item = makeBandItem(band.id);
            for (const ReportShape &shape : band.shapes)
                ReportShapeItem::create(shape, m_undoStack, m_refresh, item);
            m_bandItems.append(item);
        }
    }
    // The items made above have no place or stacking order from this class yet; this gives them
    // both.
    relayout();
}

// Leaves m_bandItems with one item per distinct band id, in the record's order. For example, items
// A, B, C and bands C, A, D give: B deleted, C and A reused, D made new without shapes, which
// syncShapeItems() adds later. The caller must have checked that there is a report, as it is used
// here without a test.
void ReportPageItem::syncBandItems()
{
    const ReportData *current = report();
    QSet<QString> ids;
    QList<QString> order;
    for (const ReportBand &band : current->layout.bands)
        if (!ids.contains(band.id)) {
            ids.insert(band.id);
            order.append(band.id);
        }
    QHash<QString, ReportBandItem *> kept;
    // Walked from the end, so of two items with the same id the later one is kept and the earlier
    // deleted.
    for (qsizetype i = m_bandItems.size() - 1; i >= 0; --i) {
        ReportBandItem *item = m_bandItems.at(i);
        if (ids.contains(item->bandId()) && !kept.contains(item->bandId()))
            kept.insert(item->bandId(), item);
        else
            delete item;
    }
    QList<ReportBandItem *> next;
    next.reserve(order.size());
    for (const QString &id : std::as_const(order)) {
        ReportBandItem *item = kept.value(id);
        if (!item)
            item = makeBandItem(id);
        next.append(item);
    }
    m_bandItems = next;
}

void ReportPageItem::relayout()
{
    if (!report())
        return;
    syncBandItems();
    const QRectF content = contentRect();
    // y runs from the top of the content area: a band shown 50 high, a hidden one and a third are
    // placed at 0, 50 and 62.
    double y = 0;
    for (ReportBandItem *item : std::as_const(m_bandItems)) {
        ReportBand *band = item->band();
        if (!band)
            continue;
        const double shown = band->visible ? shownLength(band->height) : 12.0;
        item->place(y, content.width(), content.left(), content.top());
        syncShapeItems(item, *band);
        y += shown;
    }
    // The overflow line is painted by the page itself, and may have to appear or vanish although
    // the page's own size is the same.
    update();
}

// Brings a band's shape items in line with its record: existing ones are refreshed, missing ones
// made, left-over ones deleted, and all restacked. For a hidden band it stops after hiding them,
// so additions and removals wait until the band is shown again.
void ReportPageItem::syncShapeItems(ReportBandItem *item, const ReportBand &band)
{
    QHash<QString, ReportShapeItem *> children;
    // A picked item hidden tells the scene's selection change at once, as a deleted one does
    // below: hidden quietly, with one notice after them.
    QGraphicsScene *scene = item->scene();
    bool hiddenPicked = false;
    {
        const QSignalBlocker quiet(scene);
        for (QGraphicsItem *child : item->childItems())
            if (auto *shapeItem = dynamic_cast<ReportShapeItem *>(child)) {
                shapeItem->syncFromShape();
                // A hidden band is a strip of 12 pt: its shapes would stand over the bands below it.
                hiddenPicked = hiddenPicked || (!band.visible && shapeItem->isSelected());
                shapeItem->setVisible(band.visible);
                children.insert(shapeItem->shapeId(), shapeItem);
            }
    }
    // Sent after the block above has ended, since the scene's signals are held back until then.
    if (hiddenPicked && scene)
        emit scene->selectionChanged();
    if (!band.visible)
        return;
    QSet<QString> present;
    for (const ReportShape &shape : std::as_const(band.shapes)) {
        present.insert(shape.id);
        // Also puts the new item in the map, so a repeated shape id does not make a second one.
        if (!children.contains(shape.id))
            children.insert(shape.id, ReportShapeItem::create(shape, m_undoStack, m_refresh, item));
    }
    // A picked item deleted tells the scene's selection change at once, and each notice lists
    // the whole selection again: the items go quietly, with one notice after them.
    bool picked = false;
    {
        const QSignalBlocker quiet(scene);
        for (auto it = children.cbegin(); it != children.cend(); ++it)
            if (!present.contains(it.key())) {
                // Asked before the deletion, as the item cannot be asked after it. The map itself
                // is not changed in this loop, so the iterator stays valid.
                picked = picked || it.value()->isSelected();
                delete it.value();
            }
    }
    if (picked && scene)
        emit scene->selectionChanged();
    // Later shapes are drawn above earlier ones, as the renderer stacks them.
    for (qsizetype i = 0; i < band.shapes.size(); ++i)
        if (ReportShapeItem *shapeItem = children.value(band.shapes.at(i).id); shapeItem && present.contains(band.shapes.at(i).id))
            shapeItem->setZValue(double(i));
}

bool ReportPageItem::syncShape(const QString &bandId, const QString &shapeId)
{
    ReportBandItem *item = report() ? bandItemById(bandId) : nullptr;
    const ReportBand *band = item ? item->band() : nullptr;
    if (!band)
        return false;
    ReportShapeItem *shapeItem = item->shapeItem(shapeId);
    // Record gone: with no item either there is nothing to do, but a left-over item needs more
    // than this call.
    if (!item->shapeRecord(shapeId))
        return !shapeItem;
    // A hidden band may lack items for its shapes, because syncShapeItems() does not make them;
    // only in a visible band is a missing item a reason for a relayout.
    if (!shapeItem)
        return !band->visible;
    shapeItem->syncFromShape();
    return true;
}

bool ReportPageItem::syncShapes(const QList<std::pair<QString, QString>> &ids)
{
    if (!report())
        return false;
    // Child items by shape id, filled when a band first comes up: forty shapes of one band cost
    // one walk over its children, not forty.
    QHash<QString, QHash<QString, ReportShapeItem *>> itemsOf;
    // Once false it stays false, yet the remaining pairs are still synced. An empty list gives
    // true.
    bool followed = true;
    for (const auto &[bandId, shapeId] : ids) {
        ReportBandItem *item = bandItemById(bandId);
        const ReportBand *band = item ? item->band() : nullptr;
        if (!band) {
            followed = false;
            continue;
        }
        auto items = itemsOf.find(bandId);
        if (items == itemsOf.end()) {
            QHash<QString, ReportShapeItem *> children;
            for (QGraphicsItem *child : item->childItems())
                if (auto *shapeItem = dynamic_cast<ReportShapeItem *>(child))
                    if (!children.contains(shapeItem->shapeId()))
                        children.insert(shapeItem->shapeId(), shapeItem);
            items = itemsOf.insert(bandId, children);
        }
        ReportShapeItem *shapeItem = items->value(shapeId);
        if (!item->shapeRecord(shapeId))
            followed = !shapeItem && followed;
        else if (!shapeItem)
            followed = !band->visible && followed;
        else
            shapeItem->syncFromShape();
    }
    return followed;
}

// Places no bands: a change of a band's height or visibility moves the bands below it and needs
// relayout().
bool ReportPageItem::syncBandShapes(const QString &bandId)
{
    ReportBandItem *item = report() ? bandItemById(bandId) : nullptr;
    const ReportBand *band = item ? item->band() : nullptr;
    if (!band)
        return false;
    syncShapeItems(item, *band);
    return true;
}

bool ReportPageItem::overflows() const
{
    const ReportData *current = report();
    if (!current)
        return false;
    double sum = 0;
    for (const ReportBand &band : current->layout.bands)
        if (band.visible)
            sum += band.height;
    // A band stack that fits exactly does not overflow: with 720 of content height, 700 + 20 is
    // fine and 700 + 21 is not. The 12 pt strip of a hidden band is not counted.
    return sum > contentRect().height();
}

void ReportPageItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    // Inside the border only the paper shows: no need to stroke the whole outline.
    const QRectF inner = rect().adjusted(2, 2, -2, -2);
    // A selected page takes the full way, so that the base class can draw its selection outline.
    if (!(option->state & QStyle::State_Selected) && inner.contains(option->exposedRect))
        painter->fillRect(option->exposedRect, brush());
    else
        QGraphicsRectItem::paint(painter, option, widget);
    if (!report() || !overflows())
        return;
    const QRectF content = contentRect();
    // The line is 2 thick and centred on the content's bottom edge; a repaint further than 2 from
    // that edge skips it.
    if (!option->exposedRect.intersects(QRectF(content.left(), content.bottom() - 2, content.width(), 4)))
        return;
    painter->setPen(pageGuidePen(tokenColor(ColorToken::error), 2, Qt::DashLine));
    painter->drawLine(QPointF(content.left(), content.bottom()), QPointF(content.right(), content.bottom()));
}

} // namespace ostrel::tessan
