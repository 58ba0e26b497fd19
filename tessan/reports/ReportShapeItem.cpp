/*
 * Draws and edits the shapes of a report band as graphics items. An item keeps the id of its shape
 * and asks its parent band for the record when it needs it, so the record stays the source of
 * geometry and properties, and the item's position, size and bounds are copies brought in line by
 * syncFromShape. Mouse drags pass through itemChange or mouseMoveEvent, where positions snap to
 * the grid, to sibling shapes and to the band's edges. On release the result goes onto the undo
 * stack as a command, or straight into the records when there is no stack. Menu choices follow the
 * same split, apart from the clipboard ones, which the canvas carries out.
 */
#include "reports/ReportShapeItem.h"

#include "reports/ReportBandItem.h"
#include "reports/ReportBindingEngine.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportShapeKinds.h"
#include "reports/ReportShownGeometry.h"

#include "model/ReportDefinition.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QUndoStack>

#include <cmath>

namespace ostrel::tessan {

namespace {

double roundHalfAwayShape(double value)
{
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

// qFuzzyCompare is relative and practically never matches a zero against a tiny number, so 1 is
// added to both sides: 0 and 1e-14 then count as equal.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return qFuzzyCompare(1 + a.x(), 1 + b.x()) && qFuzzyCompare(1 + a.y(), 1 + b.y())
           && qFuzzyCompare(1 + a.width(), 1 + b.width()) && qFuzzyCompare(1 + a.height(), 1 + b.height());
}

// Handles are numbered clockwise from the top left corner: 1, 3, 5 and 7 are corners, 2 and 6 the
// top and bottom edges. The default branch serves the right and left edges, 4 and 8.
Qt::CursorShape handleCursor(int handle)
{
    switch (handle) {
    case 1:
    case 5:
        return Qt::SizeFDiagCursor;
    case 2:
    case 6:
        return Qt::SizeVerCursor;
    case 3:
    case 7:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::SizeHorCursor;
    }
}

} // namespace

// An exact, case-sensitive match. A kind missing from this set, and not named in create, is drawn
// as a rectangle.
bool isDataComponentKind(const QString &kind)
{
    static const QSet<QString> kinds{QStringLiteral("table"),     QStringLiteral("crossTab"),   QStringLiteral("simpleTable"),
                                     QStringLiteral("labels"),    QStringLiteral("barcode"),    QStringLiteral("barChart"),
                                     QStringLiteral("pieChart"),  QStringLiteral("radarChart"), QStringLiteral("timeseriesChart"),
                                     QStringLiteral("xyChart")};
    return kinds.contains(kind);
}

ReportShapeItem::ReportShapeItem(const ReportShape &shape, QUndoStack *undoStack, std::function<void()> refresh,
                                 QGraphicsItem *parent)
    : QGraphicsItem(parent)
    , m_shapeId(shape.id)
    , m_undoStack(undoStack)
    , m_refresh(std::move(refresh))
    , m_size(shownShapeRect(shape).size())
{
    setFlag(ItemIsMovable, true);
    setFlag(ItemIsSelectable, true);
    setFlag(ItemSendsGeometryChanges, true);
    setAcceptHoverEvents(true);
    // The geometry flag is already on, so setPos reaches itemChange; placing exactly keeps a
    // stored position from being snapped when the item is built.
    placeExactly(shownShapePos(shape));
}

ReportShapeItem::~ReportShapeItem() = default;

// The band becomes the graphics parent and thereby owns the item. One branch runs per call, so
// moving refresh in each of them is sound. An unknown type still gets an item, the rectangle,
// rather than null.
ReportShapeItem *ReportShapeItem::create(const ReportShape &shape, QUndoStack *undoStack, std::function<void()> refresh,
                                         ReportBandItem *band)
{
    const QString &type = shape.type;
    ReportShapeItem *item = nullptr;
    if (type == QLatin1String("label"))
        item = new LabelShapeItem(shape, undoStack, std::move(refresh), band);
    else if (type == QLatin1String("textField"))
        item = new TextFieldShapeItem(shape, undoStack, std::move(refresh), band);
    else if (type == QLatin1String("image"))
        item = new ImageShapeItem(shape, undoStack, std::move(refresh), band);
    else if (type == QLatin1String("line"))
        item = new LineShapeItem(shape, undoStack, std::move(refresh), band);
    else if (type == QLatin1String("ellipse"))
        item = new EllipseShapeItem(shape, undoStack, std::move(refresh), band);
    else if (type == QLatin1String("star"))
        item = new StarShapeItem(shape, undoStack, std::move(refresh), band);
    else if (type == QLatin1String("polygon"))
        item = new PolygonShapeItem(shape, undoStack, std::move(refresh), band);
    else if (isDataComponentKind(type))
        item = new DataComponentShapeItem(shape, undoStack, std::move(refresh), band);
    else
        item = new RectangleShapeItem(shape, undoStack, std::move(refresh), band);
    // Has to come after construction: the base constructor sets the size but not m_bounds, and the
    // record can be reached once the parent is in place. Without this call boundingRect would have
    // no extent to report.
    item->syncFromShape();
    return item;
}

// Null when the parent is missing or is some other kind of item; the helpers below turn that into
// a null record, an empty id or a default resolver.
ReportBandItem *ReportShapeItem::bandItem() const
{
    return dynamic_cast<ReportBandItem *>(parentItem());
}

// Looked up by id at each call instead of being kept, because restacking and deleting take records
// out of the band's list and a stored pointer would dangle. Callers must expect null.
ReportShape *ReportShapeItem::shapeData() const
{
    ReportBandItem *band = bandItem();
    return band ? band->shapeRecord(m_shapeId) : nullptr;
}

QString ReportShapeItem::bandId() const
{
    ReportBandItem *band = bandItem();
    return band ? band->bandId() : QString();
}

ReportLayoutResolver ReportShapeItem::bandLayoutResolver() const
{
    ReportBandItem *band = bandItem();
    return band ? band->layoutResolver() : ReportLayoutResolver();
}

// Takes the scene's first view. The result is null without a scene, without views, or when that
// view is not a layout canvas; callers then go without snapping, guides and bindings.
ReportLayoutCanvas *ReportShapeItem::layoutCanvas() const
{
    if (!scene() || scene()->views().isEmpty())
        return nullptr;
    return qobject_cast<ReportLayoutCanvas *>(scene()->views().first());
}

// Every position that is already final goes through here. While m_exact is set, itemChange passes
// the position on unchanged instead of snapping it and drawing guides.
void ReportShapeItem::placeExactly(const QPointF &pos)
{
    m_exact = true;
    setPos(pos);
    m_exact = false;
}

void ReportShapeItem::syncFromShape()
{
    if (const ReportShape *record = shapeData()) {
        followSize(*record);
        placeExactly(shownShapePos(*record));
    }
    // Repaints even when the geometry stayed the same, since a colour or a text may have changed
    // in the record.
    update();
}

void ReportShapeItem::followSize(const ReportShape &record)
{
    const QSizeF size = shownShapeRect(record).size();
    const QRectF bounds = paintBounds(record);
    // Bounds are compared as well as size, because selecting the item or changing its stroke width
    // alters the margin while the size stays equal.
    if (size != m_size || bounds != m_bounds) {
        // Must precede the assignment to m_bounds: the scene indexes items by boundingRect and
        // needs to drop the old area first, or stale pixels and missed lookups follow.
        prepareGeometryChange();
        m_size = size;
        m_bounds = bounds;
    }
}

QRectF ReportShapeItem::paintBounds(const ReportShape &record) const
{
    const QRectF r = shownShapeRect(record);
    // A stroke's square caps stick out of the rectangle by up to 0.71 of its width (at a
    // diagonal's corner), the selection handles by half their size and their pen.
    double stroke = numberProp(QStringLiteral("strokeWidth"), 1);
    // A NaN would pass through clamp untouched and spoil the bounds, so non-finite widths count as
    // 1. A width of 4 gives a margin of 3 on an unselected shape; the upper limit keeps a huge
    // value from blowing up the repaint area.
    stroke = std::isfinite(stroke) ? std::clamp(stroke, 0.0, 1000.0) : 1.0;
    const double margin = std::max(isSelected() ? kHandleSize / 2 + 1 : 0.0, stroke * 0.75);
    // Text is clipped to the rectangle where it does not fit.
    return r.adjusted(-margin, -margin, margin, margin);
}

// Asks the canvas for a refresh tied to this band and shape, and falls back to the general
// callback when there is no canvas or band. Either may be an empty function, so test it before
// calling. Resizes and single moves use it; deleting and restacking pass m_refresh.
std::function<void()> ReportShapeItem::ownRefresh() const
{
    if (ReportLayoutCanvas *canvas = layoutCanvas(); canvas && bandItem())
        return canvas->shapeRefresh(bandId(), m_shapeId);
    return m_refresh;
}

// A binding wins over the stored property, but needs a canvas with a binding engine; without one
// the stored value is used. A number stored as text, such as "2", is not a JSON double and yields
// the fallback.
double ReportShapeItem::numberProp(const QString &key, double fallback) const
{
    const ReportShape *record = shapeData();
    if (!record)
        return fallback;
    const QString binding = record->bindings.value(key).toString();
    if (!binding.isEmpty())
        if (ReportLayoutCanvas *canvas = layoutCanvas(); canvas && canvas->bindingEngine())
            return canvas->bindingEngine()->resolveNumber(binding, fallback);
    const QJsonValue value = record->properties.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

// Same order as numberProp: binding, then stored text, then fallback. An empty stored text means
// no colour was chosen and gives the fallback without being parsed.
QColor ReportShapeItem::colorProp(const QString &key, const QColor &fallback) const
{
    const ReportShape *record = shapeData();
    if (!record)
        return fallback;
    const QString binding = record->bindings.value(key).toString();
    if (!binding.isEmpty())
        if (ReportLayoutCanvas *canvas = layoutCanvas(); canvas && canvas->bindingEngine())
            return canvas->bindingEngine()->resolveColor(binding, fallback);
    const QString text = record->properties.value(key).toString();
    if (text.isEmpty())
        return fallback;
    return ReportBindingEngine::parseColor(text, fallback);
}

// Unlike colorProp, a stored empty string is a real value and is returned as such; the fallback
// stands in for a missing or non-string property. A bound text is returned as the engine resolves
// it, without the fallback.
QString ReportShapeItem::textProp(const QString &key, const QString &fallback) const
{
    const ReportShape *record = shapeData();
    if (!record)
        return fallback;
    const QString binding = record->bindings.value(key).toString();
    if (!binding.isEmpty())
        if (ReportLayoutCanvas *canvas = layoutCanvas(); canvas && canvas->bindingEngine())
            return canvas->bindingEngine()->resolveText(binding);
    const QJsonValue value = record->properties.value(key);
    return value.isString() ? value.toString() : fallback;
}

QRectF ReportShapeItem::boundingRect() const
{
    // Without its record the item draws nothing and has no extent.
    return shapeData() ? m_bounds : QRectF();
}

// The area for clicks is the bare rectangle, without the margin that boundingRect adds for strokes
// and handles.
QPainterPath ReportShapeItem::shape() const
{
    QPainterPath path;
    if (shapeData())
        path.addRect(QRectF(QPointF(0, 0), m_size));
    return path;
}

QRectF ReportShapeItem::handleRect(int handle, double w, double h) const
{
    // Fractions of width and height, indexed by handle number; slot 0 is a filler, so handles 1 to
    // 8 need no offset. For a 100 by 40 shape, handle 4 is centred at (100, 20) and handle 5 at
    // (100, 40).
    static const double xs[] = {0, 0, 0.5, 1, 1, 1, 0.5, 0, 0};
    static const double ys[] = {0, 0, 0, 0, 0.5, 1, 1, 1, 0.5};
    const QPointF centre(xs[handle] * w, ys[handle] * h);
    return QRectF(centre.x() - kHandleSize / 2, centre.y() - kHandleSize / 2, kHandleSize, kHandleSize);
}

void ReportShapeItem::paintSelection(QPainter *painter) const
{
    const ReportShape *record = shapeData();
    if (!isSelected() || !record)
        return;
    painter->save();
    QPen pen(tokenColor(ColorToken::accent), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const QRectF shown = shownShapeRect(*record);
    painter->drawRect(shown);
    // Handles are painted when this is the sole selected item in the scene; in a larger selection
    // just the frame shows.
    if (scene() && scene()->selectedItems().size() == 1) {
        painter->setBrush(QColor(0xff, 0xff, 0xff));
        for (int handle = 1; handle <= 8; ++handle)
            painter->drawRect(handleRect(handle, shown.width(), shown.height()));
    }
    painter->restore();
}

// Takes a point in item coordinates and returns 0 for no handle, the same value m_handle uses for
// no resize. On a tiny shape the handles overlap and the lowest number wins.
int ReportShapeItem::handleAt(const QPointF &point) const
{
    const ReportShape *record = shapeData();
    if (!record || !isSelected())
        return 0;
    // Uses the shown lengths, not the raw record values, so the hit areas lie where paintSelection
    // draws the handles.
    for (int handle = 1; handle <= 8; ++handle)
        if (handleRect(handle, shownLength(record->width), shownLength(record->height)).contains(point))
            return handle;
    return 0;
}

// Finds the nearest candidate for x and y separately, so one axis can snap while the other stays
// free. The point is in band coordinates, as are the sibling records and band edges it is compared
// with.
QPointF ReportShapeItem::snapPoint(const QPointF &point, QList<QLineF> *guides) const
{
    ReportLayoutCanvas *canvas = layoutCanvas();
    if (!canvas || !canvas->snapEnabled())
        return point;
    // The reach is 4 units on screen whatever the zoom: at zoom 2 it is 2 layout units, at zoom
    // 0.5 it is 8. A zoom of zero or less counts as 1.
    const double reach = 4.0 / (canvas->zoom() > 0 ? canvas->zoom() : 1.0);
    const double step = canvas->gridStep();
    const double gx = step * roundHalfAwayShape(point.x() / step);
    const double gy = step * roundHalfAwayShape(point.y() / step);
    double bestX = point.x(), bestY = point.y();
    double distX = reach, distY = reach;
    // With a step of 10 and a reach of 4, x = 13 snaps to 10 at distance 3, while x = 15 rounds to
    // 20 at distance 5 and stays put.
    if (std::fabs(point.x() - gx) < reach) {
        bestX = gx;
        distX = std::fabs(point.x() - gx);
    }
    if (std::fabs(point.y() - gy) < reach) {
        bestY = gy;
        distY = std::fabs(point.y() - gy);
    }
    // A candidate must be strictly closer than the best so far, so on a tie the earlier one stays:
    // grid first, then siblings, then band edges. In the case of x = 13 snapped to 10, a sibling
    // edge at 14 is at distance 1 and takes over.
    const auto consider = [&](double candidate, bool xAxis) {
        const double d = std::fabs((xAxis ? point.x() : point.y()) - candidate);
        if (xAxis && d < distX) {
            bestX = candidate;
            distX = d;
        } else if (!xAxis && d < distY) {
            bestY = candidate;
            distY = d;
        }
    };
    ReportBandItem *band = bandItem();
    if (band) {
        for (QGraphicsItem *child : band->childItems()) {
            auto *other = dynamic_cast<ReportShapeItem *>(child);
            if (!other || other == this)
                continue;
            const ReportShape *record = other->shapeData();
            if (!record)
                continue;
            // Both outer edges and the centre line of a sibling attract the point; this shape is
            // skipped above, or it would stick to its own old position.
            for (double x : {record->x, record->x + record->width, record->x + record->width / 2})
                consider(x, true);
            for (double y : {record->y, record->y + record->height, record->y + record->height / 2})
                consider(y, false);
        }
        if (band->band()) {
            const QRectF r = band->rect();
            // Band coordinates: the band's rectangle starts at the page's left margin.
            consider(r.left(), true);
            consider(r.right(), true);
            consider(0, false);
            consider(r.height(), false);
        }
    }
    if (guides && band) {
        const QRectF r = band->rect();
        // The distance starts at reach and falls below it when something caught the point, so an
        // unsnapped axis gets no guide. Grid hits draw guides too. The lines span the band and are
        // mapped to scene coordinates.
        if (distX < reach)
            guides->append(QLineF(band->mapToScene(QPointF(bestX, 0)), band->mapToScene(QPointF(bestX, r.height()))));
        if (distY < reach)
            guides->append(QLineF(band->mapToScene(QPointF(0, bestY)), band->mapToScene(QPointF(r.width(), bestY))));
    }
    return QPointF(bestX, bestY);
}

QVariant ReportShapeItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // Sent before the item moves, and the value returned here becomes the new position. Exact
    // placement and running resizes are left out: the first must not be altered, and the second
    // does its own snapping.
    if (change == ItemPositionChange && !m_exact && m_handle == 0 && shapeData()) {
        QList<QLineF> guides;
        const QPointF snapped = snapPoint(value.toPointF(), &guides);
        if (ReportLayoutCanvas *canvas = layoutCanvas())
            canvas->setAlignGuides(guides);
        return snapped;
    }
    // Selection widens the margin for the handles, so the bounds have to be recomputed or the
    // handles would be cut off or leave traces.
    if (change == ItemSelectedHasChanged)
        if (const ReportShape *record = shapeData())
            followSize(*record);
    return QGraphicsItem::itemChange(change, value);
}

void ReportShapeItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    if (const int handle = handleAt(event->pos()))
        setCursor(handleCursor(handle));
    else
        unsetCursor();
    QGraphicsItem::hoverMoveEvent(event);
}

void ReportShapeItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    unsetCursor();
    QGraphicsItem::hoverLeaveEvent(event);
}

void ReportShapeItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const ReportShape *record = shapeData();
    if (event->button() == Qt::LeftButton && record) {
        // A press on a handle is kept from the base class, which would otherwise start moving the
        // item. The press position is held in scene coordinates, because the item itself shifts
        // while its left or top edge is dragged.
        if (const int handle = handleAt(event->pos())) {
            m_handle = handle;
            m_resizing = true;
            m_pressPos = event->scenePos();
            m_pressRect = QRectF(record->x, record->y, record->width, record->height);
            event->accept();
            return;
        }
    }
    QGraphicsItem::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && !m_resizing) {
        m_handle = 0;
        m_resizing = false;
        m_pressPos = event->scenePos();
        // The record is asked for again, since the base handler may change the selection and so
        // run other code in between.
        if ((record = shapeData()))
            m_pressRect = QRectF(record->x, record->y, record->width, record->height);
    }
}

void ReportShapeItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    ReportShape *record = shapeData();
    // Without an active resize the base class drags the item, with snapping done in itemChange.
    // Only the item's position changes then; the record keeps the old place until finishMove.
    if (!record || !m_resizing || m_handle == 0) {
        QGraphicsItem::mouseMoveEvent(event);
        if (ReportLayoutCanvas *canvas = layoutCanvas(); canvas && record && (event->buttons() & Qt::LeftButton))
            canvas->noteDrag();
        return;
    }
    // Always measured from the press and applied to the rectangle of that moment, so snapping and
    // limits from earlier move events do not add up.
    const QPointF d = event->scenePos() - m_pressPos;
    QRectF r = m_pressRect;
    switch (m_handle) {
    case 1: r.setTopLeft(r.topLeft() + d); break;
    case 2: r.setTop(r.top() + d.y()); break;
    case 3: r.setTopRight(r.topRight() + d); break;
    case 4: r.setRight(r.right() + d.x()); break;
    case 5: r.setBottomRight(r.bottomRight() + d); break;
    case 6: r.setBottom(r.bottom() + d.y()); break;
    case 7: r.setBottomLeft(r.bottomLeft() + d); break;
    case 8: r.setLeft(r.left() + d.x()); break;
    default: break;
    }
    // Dragging an edge past the opposite one gives a negative size, which normalized turns round:
    // left 10 and right -20 become left -20 with width 30. The minimum size then keeps the shape
    // big enough to grab.
    const auto atLeast = [](QRectF rect) {
        rect = rect.normalized();
        rect.setWidth(std::max(rect.width(), kMinSize));
        rect.setHeight(std::max(rect.height(), kMinSize));
        return rect;
    };
    r = atLeast(r);
    QList<QLineF> guides;
    // Both corners are snapped, but the switch below takes over just the edges that belong to the
    // dragged handle, so the opposite side is not pulled along.
    const QPointF tl = snapPoint(r.topLeft(), &guides);
    const QPointF br = snapPoint(r.bottomRight(), &guides);
    if (ReportLayoutCanvas *canvas = layoutCanvas())
        canvas->setAlignGuides(guides);
    switch (m_handle) {
    case 1: r.setTopLeft(tl); break;
    case 2: r.setTop(tl.y()); break;
    case 3: r.setTopRight(QPointF(br.x(), tl.y())); break;
    case 4: r.setRight(br.x()); break;
    case 5: r.setBottomRight(br); break;
    case 6: r.setBottom(br.y()); break;
    case 7: r.setBottomLeft(QPointF(tl.x(), br.y())); break;
    case 8: r.setLeft(tl.x()); break;
    default: break;
    }
    // Snapping may have brought two edges together, so the minimum is applied once more. The
    // band's limits follow and have the last word.
    r = atLeast(r);
    if (ReportBandItem *band = bandItem()) {
        const QRectF limit = band->rect();
        r.setLeft(std::max(r.left(), limit.left()));
        r.setTop(std::max(r.top(), limit.top()));
        r.setRight(std::min(r.right(), limit.right()));
        r.setBottom(std::min(r.bottom(), limit.bottom()));
    }
    // The record is written during the drag so that painting follows the mouse; mouseReleaseEvent
    // turns the outcome into an undo step.
    record->x = r.x();
    record->y = r.y();
    record->width = r.width();
    record->height = r.height();
    followSize(*record);
    placeExactly(r.topLeft());
    update();
    if (ReportLayoutCanvas *canvas = layoutCanvas())
        canvas->noteDrag();
    event->accept();
}

void ReportShapeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    ReportShape *record = shapeData();
    if (!record) {
        QGraphicsItem::mouseReleaseEvent(event);
        return;
    }
    if (ReportLayoutCanvas *canvas = layoutCanvas())
        canvas->clearAlignGuides();
    if (m_resizing && m_handle != 0) {
        m_resizing = false;
        const QRectF now(record->x, record->y, record->width, record->height);
        if (m_undoStack && !sameRect(now, m_pressRect)) {
            // The old geometry goes back into the record first, because pushing a command runs its
            // redo at once; the command then starts from the rectangle it holds as its earlier
            // state. When nothing changed, no step is recorded and a refresh is enough.
            record->x = m_pressRect.x();
            record->y = m_pressRect.y();
            record->width = m_pressRect.width();
            record->height = m_pressRect.height();
            placeExactly(m_pressRect.topLeft());
            m_undoStack->push(new ResizeShapeCommand(bandLayoutResolver(), bandId(), m_shapeId, m_pressRect, now, ownRefresh()));
        } else if (const std::function<void()> refresh = ownRefresh()) {
            refresh();
        }
        m_handle = 0;
        event->accept();
        return;
    }
    QGraphicsItem::mouseReleaseEvent(event);
    finishMove();
}

// Runs on the item that got the release but gathers all selected shapes, since the base class
// moves them together. A shape counts as moved when its position differs from its record, so a
// plain click ends here with nothing recorded.
void ReportShapeItem::finishMove()
{
    if (!scene())
        return;
    struct Moved {
        ReportShapeItem *item;
        QPointF from;
        QPointF to;
    };
    QList<Moved> moved;
    for (QGraphicsItem *selected : scene()->selectedItems()) {
        auto *item = dynamic_cast<ReportShapeItem *>(selected);
        const ReportShape *record = item ? item->shapeData() : nullptr;
        if (!record)
            continue;
        const QPointF now = item->pos();
        if (qFuzzyCompare(1 + now.x(), 1 + record->x) && qFuzzyCompare(1 + now.y(), 1 + record->y))
            continue;
        QPointF to = now;
        // Limits the top edge of the shape to the band: with a height of 80, a drop at y = -12
        // becomes 0 and one at 95 becomes 80. The x value is left as dropped.
        if (ReportBandItem *band = item->bandItem())
            to.setY(std::clamp(to.y(), 0.0, band->rect().height()));
        moved.append({item, QPointF(record->x, record->y), to});
    }
    if (moved.isEmpty())
        return;
    if (!m_undoStack) {
        for (const Moved &m : std::as_const(moved)) {
            ReportShape *record = m.item->shapeData();
            record->x = m.item->pos().x();
            record->y = m.item->pos().y();
        }
        if (m_refresh)
            m_refresh();
        return;
    }
    QUndoStack *stack = m_undoStack;
    if (moved.size() == 1) {
        const Moved &m = moved.first();
        // Puts the item back where it started, so the push, which runs redo, performs the move
        // from the position stored for undo.
        m.item->placeExactly(m.from);
        stack->push(new MoveShapeCommand(m.item->bandLayoutResolver(), m.item->bandId(), m.item->shapeId(), m.from.x(),
                                         m.from.y(), m.to.x(), m.to.y(), m.item->ownRefresh()));
        return;
    }
    // Several shapes form one undo step. The single commands carry no refresh of their own; the
    // batch gets one covering all the collected band and shape ids.
    std::vector<std::unique_ptr<QUndoCommand>> moves;
    QList<std::pair<QString, QString>> ids;
    for (const Moved &m : std::as_const(moved)) {
        m.item->placeExactly(m.from);
        moves.push_back(std::make_unique<MoveShapeCommand>(m.item->bandLayoutResolver(), m.item->bandId(), m.item->shapeId(),
                                                           m.from.x(), m.from.y(), m.to.x(), m.to.y()));
        ids.append({m.item->bandId(), m.item->shapeId()});
    }
    ReportLayoutCanvas *canvas = layoutCanvas();
    stack->push(new ShapesBatchCommand(QStringLiteral("Move shapes"), std::move(moves),
                                       canvas ? canvas->shapesRefresh(ids) : m_refresh));
}

namespace {

// The item that draws that shape of that band now: a rebuild of the scene makes new ones.
ReportShapeItem *findShapeItem(QGraphicsScene *scene, const QString &bandId, const QString &shapeId)
{
    for (QGraphicsItem *each : scene->items())
        if (auto *item = dynamic_cast<ReportShapeItem *>(each); item && item->shapeId() == shapeId && item->bandId() == bandId)
            return item;
    return nullptr;
}

} // namespace

void ReportShapeItem::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    event->accept();
    QGraphicsScene *home = scene();
    if (!home)
        return;
    // A right click on an unselected shape selects it alone, while one inside an existing
    // selection keeps that selection for Copy and Duplicate.
    if (!isSelected()) {
        home->clearSelection();
        setSelected(true);
    }
    // Not waited for: the layout may be rebuilt, or another report shown, while it is up, so an
    // entry finds its shape again by id, and acts only while the same report is shown.
    auto *menu = new QMenu(event->widget());
    menu->setObjectName(QStringLiteral("reportShapeMenu"));
    const QPointer<QGraphicsScene> scenePtr(home);
    ReportLayoutCanvas *canvas = layoutCanvas();
    const QPointer<ReportLayoutCanvas> canvasPtr(canvas);
    // Remembered separately, because a null canvasPtr later on could mean either that there never
    // was a canvas or that it has been destroyed; only the second case must cancel the entry.
    const bool onCanvas = canvas;
    const QString reportId = canvas ? canvas->reportId() : QString();
    const QString band = bandId();
    const QString id = m_shapeId;
    // The inner lambda copies ids and guarded pointers and does not capture this item, which may
    // be gone by the time an entry is triggered.
    const auto entry = [&](const QString &text, MenuChoice choice) {
        QObject::connect(menu->addAction(text), &QAction::triggered, menu,
                         [scenePtr, canvasPtr, onCanvas, reportId, band, id, choice] {
                             if (!scenePtr || (onCanvas && (!canvasPtr || canvasPtr->reportId() != reportId)))
                                 return;
                             if (ReportShapeItem *item = findShapeItem(scenePtr, band, id))
                                 item->actOnMenuChoice(choice);
                         });
    };
    entry(QStringLiteral("Copy"), MenuChoice::Copy);
    entry(QStringLiteral("Paste"), MenuChoice::Paste);
    entry(QStringLiteral("Duplicate"), MenuChoice::Duplicate);
    menu->addSeparator();
    entry(QStringLiteral("Bring to front"), MenuChoice::Front);
    entry(QStringLiteral("Send to back"), MenuChoice::Back);
    menu->addSeparator();
    entry(QStringLiteral("Delete"), MenuChoice::Remove);
    // Deletion waits for the event loop, so an entry chosen as the menu closes can still deliver
    // its triggered signal.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(event->screenPos());
}

// Copy, paste and duplicate work on the selection through the canvas and do nothing without one.
// Restacking and deleting concern this shape alone, even when more are selected.
void ReportShapeItem::actOnMenuChoice(MenuChoice choice)
{
    if (choice == MenuChoice::Copy || choice == MenuChoice::Paste || choice == MenuChoice::Duplicate) {
        // The commands act on the picked shapes: this one, as when the menu opened.
        if (!isSelected() && scene()) {
            scene()->clearSelection();
            setSelected(true);
        }
        ReportLayoutCanvas *canvas = layoutCanvas();
        if (!canvas)
            return;
        if (choice == MenuChoice::Copy)
            canvas->copySelectedShapes();
        else if (choice == MenuChoice::Paste)
            canvas->pasteShapes();
        else
            canvas->duplicateSelectedShapes();
        return;
    }
    if (choice == MenuChoice::Front || choice == MenuChoice::Back) {
        restack(choice == MenuChoice::Front);
        return;
    }
    ReportBandItem *band = bandItem();
    ReportBand *bandRecord = band ? band->band() : nullptr;
    if (!bandRecord || !shapeData())
        return;
    const QString id = m_shapeId;
    if (m_undoStack) {
        m_undoStack->push(new RemoveShapeCommand(bandLayoutResolver(), bandId(), id, m_refresh));
        return;
    }
    bandRecord->shapes.removeIf([&id](const ReportShape &shape) { return shape.id == id; });
    // A local copy, since the refresh may rebuild the scene and delete this item together with its
    // m_refresh while the function is still running.
    const std::function<void()> refresh = m_refresh;
    if (refresh)
        refresh();
}

// The order of the band's list is the stacking order, with the last shape in front. From a, b, c,
// bringing b to the front gives a, c, b and sending it to the back gives b, a, c.
void ReportShapeItem::restack(bool toFront)
{
    const QString id = m_shapeId;
    ReportBandItem *band = bandItem();
    ReportBand *bandRecord = band ? band->band() : nullptr;
    if (!bandRecord || !shapeData())
        return;
    // Already first or last: nothing changes, and no step is recorded.
    const qsizetype end = toFront ? bandRecord->shapes.size() - 1 : 0;
    if (bandRecord->shapes.value(end).id == id)
        return;
    // A step of its own: unrecorded, an undo of an earlier step of this report would drop it for good.
    if (m_undoStack) {
        m_undoStack->push(new RestackShapeCommand(bandLayoutResolver(), bandId(), id, toFront, m_refresh));
        return;
    }
    for (qsizetype i = 0; i < bandRecord->shapes.size(); ++i) {
        if (bandRecord->shapes.at(i).id != id)
            continue;
        const ReportShape shape = bandRecord->shapes.takeAt(i);
        if (toFront)
            bandRecord->shapes.append(shape);
        else
            bandRecord->shapes.prepend(shape);
        // Taking the record out and adding it again shifts the indexes, so the loop must stop
        // here; going on could meet the same shape once more at the end of the list.
        break;
    }
    if (m_refresh)
        m_refresh();
}

} // namespace ostrel::tessan
