/*
 * Draws one band as a strip on the report page and lets its height be dragged at the lower edge.
 * Each operation finds the band's record afresh through band(), by id in the page's report, and
 * does without it when the page, report or record is gone. A drag runs through press, move and
 * release, which share m_dragging, m_pressY and m_startHeight. While it lasts the new height is
 * written straight into the record and the page lays itself out again. On release the old height
 * is put back and the change goes through the undo stack as a command.
 */
#include "reports/ReportBandItem.h"

#include "reports/ReportPageItem.h"
#include "reports/ReportLayoutCanvas.h"
#include "reports/ReportShapeItem.h"
#include "reports/ReportShownGeometry.h"

#include "model/ReportDefinition.h"
#include "ostrel/net/TextCut.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QUndoStack>

namespace ostrel::tessan {

namespace {

// Limits only what paint() hands to the text layout; label() still returns the full text.
constexpr qsizetype kMaxLabelChars = 500;

// The theme token is asked again on each call, so no colour is kept between paints.
QColor bandTokenAlpha(ColorToken token, int alpha)
{
    QColor color = tokenColor(token);
    color.setAlpha(alpha);
    return color;
}

} // namespace

ReportBandItem::ReportBandItem(QString bandId, ReportPageItem *page, QUndoStack *undoStack,
                               std::function<void()> editCallback, QGraphicsItem *parent)
    : QGraphicsRectItem(parent)
    , m_bandId(std::move(bandId))
    , m_page(page)
    , m_undoStack(undoStack)
    , m_editCallback(std::move(editCallback))
{
    setFlag(ItemIsSelectable, true);
    // The position belongs to place(); a band the scene could move would leave its slot in the
    // page's stack.
    setFlag(ItemIsMovable, false);
    setAcceptHoverEvents(true);
    // Without this flag Qt passes the whole bounding rectangle as exposedRect, and the partial
    // repaint tests in paint() would never skip anything.
    setFlag(ItemUsesExtendedStyleOption, true);
    setBrush(Qt::NoBrush);
    setPen(Qt::NoPen);
}

// Leaves the page's list on the way out, which would otherwise keep a pointer to a deleted item.
ReportBandItem::~ReportBandItem()
{
    // The scene may delete the band before its page does.
    if (m_page)
        m_page->m_bandItems.removeOne(this);
}

// The pointer leads into the report's own list, so use it at once and don't keep it: adding or
// removing bands can move the records. Null means there is no page, no report or no band with this
// id.
ReportBand *ReportBandItem::band() const
{
    ReportData *report = m_page ? m_page->report() : nullptr;
    if (!report)
        return nullptr;
    QList<ReportBand> &bands = report->layout.bands;
    // The id check catches a remembered index gone stale: if the band was at 2 and another is
    // inserted before it, slot 2 holds a different id and the scan below finds the band at 3.
    if (m_bandIndex >= 0 && m_bandIndex < bands.size() && bands[m_bandIndex].id == m_bandId)
        return &bands[m_bandIndex];
    for (qsizetype i = 0; i < bands.size(); ++i)
        if (bands[i].id == m_bandId) {
            m_bandIndex = i;
            return &bands[i];
        }
    m_bandIndex = -1;
    return nullptr;
}

// Works like band(), with a hash from id to index in place of a single index. The result is just
// as short-lived. An id that isn't in the list costs a full rebuild of the index on each call.
ReportShape *ReportBandItem::shapeRecord(const QString &shapeId) const
{
    ReportBand *record = band();
    if (!record)
        return nullptr;
    QList<ReportShape> &shapes = record->shapes;
    const auto at = [&](qsizetype i) { return i >= 0 && i < shapes.size() && shapes[i].id == shapeId; };
    if (const auto it = m_shapeIndex.constFind(shapeId); it != m_shapeIndex.cend() && at(it.value()))
        return &shapes[it.value()];
    // The list changed since: index it again, the first of equal ids winning as before.
    m_shapeIndex.clear();
    m_shapeIndex.reserve(shapes.size());
    for (qsizetype i = 0; i < shapes.size(); ++i)
        if (!m_shapeIndex.contains(shapes[i].id))
            m_shapeIndex.insert(shapes[i].id, i);
    const qsizetype index = m_shapeIndex.value(shapeId, -1);
    return index >= 0 ? &shapes[index] : nullptr;
}

ReportShapeItem *ReportBandItem::shapeItem(const QString &shapeId) const
{
    // QGraphicsItem is no QObject, so the children are told apart with dynamic_cast.
    for (QGraphicsItem *child : childItems())
        if (auto *item = dynamic_cast<ReportShapeItem *>(child); item && item->shapeId() == shapeId)
            return item;
    return nullptr;
}

ReportLayoutResolver ReportBandItem::layoutResolver() const
{
    return m_page ? m_page->layoutResolver() : ReportLayoutResolver();
}

// Left margin goes into the rectangle, top margin into the position. With yOffset 100, marginTop
// 20, marginLeft 30 and contentWidth 500 the item sits at (0, 120) and its strip runs from x 30 to
// 530.
void ReportBandItem::place(double yOffset, double contentWidth, double marginLeft, double marginTop)
{
    const ReportBand *record = m_page ? band() : nullptr;
    if (!record)
        return;
    // A hidden band keeps a fixed thin strip whatever its height, so it can still be seen and
    // selected.
    const double shown = record->visible ? shownLength(record->height) : kHiddenHeight;
    setPos(0, yOffset + marginTop);
    const QRectF next(marginLeft, 0, contentWidth, shown);
    if (rect() != next)
        setRect(next);
}

// Group bands add their grouping column when there is one, as in "Group Header (Region)". A type
// not listed here is shown as it is written in the record.
QString ReportBandItem::label() const
{
    const ReportBand *record = band();
    if (!record)
        return {};
    const QString &type = record->type;
    if (type == QLatin1String("pageHeader"))
        return QStringLiteral("Page Header");
    if (type == QLatin1String("header"))
        return QStringLiteral("Header");
    if (type == QLatin1String("detail"))
        return QStringLiteral("Detail");
    if (type == QLatin1String("footer"))
        return QStringLiteral("Footer");
    if (type == QLatin1String("pageFooter"))
        return QStringLiteral("Page Footer");
    if (type == QLatin1String("group-header"))
        return record->groupBy.isEmpty() ? QStringLiteral("Group Header")
                                         : QStringLiteral("Group Header (%1)").arg(record->groupBy);
    if (type == QLatin1String("group-footer"))
        return record->groupBy.isEmpty() ? QStringLiteral("Group Footer")
                                         : QStringLiteral("Group Footer (%1)").arg(record->groupBy);
    return type;
}

QRectF ReportBandItem::boundingRect() const
{
    // The border's pen straddles the rectangle's edge.
    return rect().adjusted(-1, -1, 1, 1);
}

void ReportBandItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    const QRectF r = rect();
    if (r.isEmpty())
        return;
    const ReportBand *record = band();
    const bool hidden = record && !record->visible;
    if (hidden) {
        painter->fillRect(r, bandTokenAlpha(ColorToken::inputBg, 170));
    } else {
        painter->fillRect(r, bandTokenAlpha(ColorToken::inputBg, 60));
        if (record && (record->type == QLatin1String("group-header") || record->type == QLatin1String("group-footer")))
            painter->fillRect(r, bandTokenAlpha(ColorToken::warning, 40));
    }
    // A repaint of a shape inside the band strokes no border and lays out no label.
    const QRectF exposed = option->exposedRect;
    painter->setBrush(Qt::NoBrush);
    // The selected border is the thicker one: a 2 wide pen centred 1 inside the edge covers 0 to 2
    // inside it. An exposed area wholly 3 or more inside therefore touches neither border.
    if (!r.adjusted(3, 3, -3, -3).contains(exposed)) {
        if (isSelected()) {
            painter->setPen(QPen(tokenColor(ColorToken::accent), 2));
            painter->drawRect(r.adjusted(1, 1, -1, -1));
        } else {
            painter->setPen(QPen(tokenColor(ColorToken::border), 1));
            painter->drawRect(r);
        }
    }
    if (!hidden)
        painter->fillRect(QRectF(r.left(), r.bottom() - kResizeZone, r.width(), kResizeZone),
                          bandTokenAlpha(ColorToken::accent, 60));
    // The label is one line of small print at the top: well within 24 points of it.
    const QRectF textArea = r.adjusted(6, 4, -4, -4);
    if (!exposed.intersects(QRectF(textArea.topLeft(), QSizeF(textArea.width(), 24))))
        return;
    QFont font = QApplication::font();
    font.setPointSizeF(7);
    font.setItalic(hidden);
    painter->setFont(font);
    painter->setPen(tokenColor(ColorToken::muted));
    // A type or grouping column from the file may be of any length: one line's worth is drawn.
    const QString shown = cutWithEllipsis(label(), kMaxLabelChars);
    painter->drawText(textArea, Qt::AlignLeft | Qt::AlignTop, hidden ? shown + QStringLiteral("  (hidden)") : shown);
}

// With the strip's bottom at 100 the zone is y 94 to 100. A hidden band has none, since its strip
// doesn't follow the record's height.
bool ReportBandItem::inResizeZone(const QPointF &local) const
{
    const ReportBand *record = band();
    if (!record || !record->visible)
        return false;
    const QRectF r = rect();
    return local.y() >= r.bottom() - kResizeZone && local.y() <= r.bottom();
}

void ReportBandItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    if (inResizeZone(event->pos()))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    QGraphicsRectItem::hoverMoveEvent(event);
}

void ReportBandItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    unsetCursor();
    QGraphicsRectItem::hoverLeaveEvent(event);
}

void ReportBandItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && inResizeZone(event->pos())) {
        m_dragging = true;
        // Scene coordinates, because relayout() may move the item during the drag and local ones
        // would shift with it.
        m_pressY = event->scenePos().y();
        // The record is there: inResizeZone() has just found it.
        m_startHeight = band()->height;
        // Accepting keeps the mouse grabbed for the moves that follow, and skipping the base class
        // leaves the selection alone.
        event->accept();
        return;
    }
    QGraphicsRectItem::mousePressEvent(event);
}

void ReportBandItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_dragging) {
        QGraphicsRectItem::mouseMoveEvent(event);
        return;
    }
    if (ReportBand *record = band()) {
        // Counted from the start of the drag, not from the last move, so clamping never adds up.
        // From height 40 pressed at y 200, a pointer at 230 gives 70 and one at 150 gives the
        // minimum of 12.
        record->height = std::max(kMinHeight, m_startHeight + (event->scenePos().y() - m_pressY));
        if (m_page)
            m_page->relayout();
        if (scene() && !scene()->views().isEmpty())
            if (auto *canvas = qobject_cast<ReportLayoutCanvas *>(scene()->views().first()))
                canvas->noteDrag();
    }
    event->accept();
}

void ReportBandItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (!m_dragging) {
        QGraphicsRectItem::mouseReleaseEvent(event);
        return;
    }
    // Cleared before the push, so that code run by the callback sees dragging() as false.
    m_dragging = false;
    ReportBand *record = band();
    if (m_page && record && m_undoStack && record->height != m_startHeight) {
        const double dragged = record->height;
        // The command must start from the height before the drag, as undo returns to that one.
        record->height = m_startHeight;
        // Pushing applies the new height and calls the callback: one step "Resize band".
        m_undoStack->push(new EditBandHeightCommand(m_page->layoutResolver(), m_bandId, m_startHeight, dragged,
                                                    m_editCallback));
    } else if (m_editCallback) {
        // Reached when the height ended where it began, which leaves no undo step, or when there
        // is no undo stack and the dragged height simply stays in the record.
        m_editCallback();
    }
    event->accept();
}

} // namespace ostrel::tessan
