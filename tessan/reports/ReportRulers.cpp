/*
 * Paints the rulers beside a graphics view, with short ticks at the grid step and long labelled
 * ones at each inch or centimetre. Signals from the canvas, scene, scroll bar and theme only ask
 * for a repaint or update a stored value; ticks() works out the positions afresh at each paint
 * from the view's own mapping. The horizontal and vertical rulers share all of this and differ in
 * the axis they pass on and the scroll bar they follow.
 */
#include "reports/ReportRulers.h"

#include "reports/ReportLayoutCanvas.h"

#include "model/ReportDefinition.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace ostrel::tessan {

namespace {

constexpr int kRulerThickness = 18;
// Scene units are points, 72 to the inch, so a centimetre is about 28.35.
constexpr double kCentimetre = 72.0 / 2.54;

double roundHalfAwayRuler(double value)
{
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

} // namespace

ReportRulerBase::ReportRulerBase(QGraphicsView *view, QWidget *parent)
    : QWidget(parent)
    , m_view(view)
{
    setStyleSheet(QStringLiteral("background: %1;").arg(tokenHex(ColorToken::bg)));
    if (auto *layoutCanvas = canvas()) {
        connect(layoutCanvas, &ReportLayoutCanvas::zoomChanged, this, &ReportRulerBase::setZoom);
        // An edit can change the paper size, and with it the unit that usesMetric() picks.
        connect(layoutCanvas, &ReportLayoutCanvas::layoutEdited, this, qOverload<>(&QWidget::update));
    }
    // The scene's rectangle affects where the view puts the scene's origin, so ticks can move
    // without any scrolling.
    if (m_view && m_view->scene())
        connect(m_view->scene(), &QGraphicsScene::sceneRectChanged, this, qOverload<>(&QWidget::update));
    // The style sheet holds the colour as fixed text, so a new theme needs it written again.
    connect(OstrelThemeNotifier::instance(), &OstrelThemeNotifier::themeChanged, this, [this] {
        setStyleSheet(QStringLiteral("background: %1;").arg(tokenHex(ColorToken::bg)));
        update();
    });
}

ReportLayoutCanvas *ReportRulerBase::canvas() const
{
    return qobject_cast<ReportLayoutCanvas *>(m_view);
}

bool ReportRulerBase::usesMetric() const
{
    const ReportLayoutCanvas *layoutCanvas = canvas();
    const ReportData *report = layoutCanvas ? layoutCanvas->currentReport() : nullptr;
    // Only a4 paper is measured in centimetres; other sizes, and a view without a report, get
    // inches.
    return report && report->pageSize == QLatin1String("a4");
}

void ReportRulerBase::setZoom(double factor)
{
    // Keeps the zoom above zero, as ticks() divides by it.
    m_zoom = factor > 0 ? factor : 1;
    update();
}

void ReportRulerBase::setScrollOffset(int offset)
{
    m_scrollOffset = offset;
    update();
}

QList<ReportRulerBase::Tick> ReportRulerBase::ticks(bool horizontal) const
{
    QList<Tick> out;
    if (!m_view || m_zoom <= 0)
        return out;
    const ReportLayoutCanvas *layoutCanvas = canvas();
    const double grid = layoutCanvas ? layoutCanvas->gridStep() : 12;
    const double minor = grid > 0 ? grid : 12;
    // The mapping already includes scrolling, so no offset is added. The result is in viewport
    // pixels, so the ruler must start level with the viewport for its ticks to line up.
    const QPoint originPixel = m_view->mapFromScene(QPointF(0, 0));
    const double origin = horizontal ? originPixel.x() : originPixel.y();
    const int length = horizontal ? width() : height();
    const auto pixel = [&](double s) { return s * m_zoom + origin; };
    // The scene coordinate at the ruler's pixel 0. With the origin at pixel 40 and a zoom of 2 it
    // is -20; a step of 12 then starts at k = -1, which is pixel 16, followed by 40 and 64.
    const double firstScene = (0 - origin) / m_zoom;
    // Each place is multiplied out from k rather than added up, so no rounding error grows along
    // the ruler.
    for (double k = std::ceil(firstScene / minor); pixel(k * minor) <= length; ++k)
        if (pixel(k * minor) >= 0)
            out.append({pixel(k * minor), QString()});
    const bool metric = usesMetric();
    const double unit = metric ? kCentimetre : 72.0;
    const QString suffix = metric ? QStringLiteral("cm") : QStringLiteral("\"");
    // Added after the grid ticks, so where both fall together the long tick is painted over the
    // short one. Labels count from the page's corner and are negative before it.
    for (double k = std::ceil(firstScene / unit); pixel(k * unit) <= length; ++k)
        if (pixel(k * unit) >= 0)
            out.append({pixel(k * unit), QString::number(qint64(roundHalfAwayRuler(k))) + suffix});
    return out;
}

void ReportRulerBase::paintTicks(bool horizontal)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokenColor(ColorToken::bg));
    const int thickness = horizontal ? height() : width();
    QFont font = QApplication::font();
    font.setPointSizeF(6);
    painter.setFont(font);
    painter.setPen(tokenColor(ColorToken::muted));
    for (const Tick &tick : ticks(horizontal)) {
        const double p = tick.pixel;
        const int size = tick.label.isEmpty() ? 5 : 10;
        if (horizontal)
            painter.drawLine(QPointF(p, thickness - size), QPointF(p, thickness));
        else
            painter.drawLine(QPointF(thickness - size, p), QPointF(thickness, p));
        if (tick.label.isEmpty())
            continue;
        if (horizontal) {
            // The long tick takes 10 of the 18 pixels, which leaves a strip 8 high for the label,
            // starting 2 past the tick.
            painter.drawText(QRectF(p + 2, 0, 34, thickness - 10), Qt::AlignLeft | Qt::AlignVCenter, tick.label);
        } else {
            painter.save();
            // After the turn by -90 the text runs upwards, from 2 above the tick in the 8 pixels
            // at the ruler's left edge. The save and restore keep this turn from carrying over to
            // the next tick.
            painter.translate(0, p - 2);
            painter.rotate(-90);
            painter.drawText(QRectF(0, 0, 34, thickness - 10), Qt::AlignLeft | Qt::AlignVCenter, tick.label);
            painter.restore();
        }
    }
}

ReportRulerHorizontal::ReportRulerHorizontal(QGraphicsView *view, QWidget *parent)
    : ReportRulerBase(view, parent)
{
    setObjectName(QStringLiteral("reportRulerHorizontal"));
    setFixedHeight(kRulerThickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_view)
        connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ReportRulerBase::setScrollOffset);
}

void ReportRulerHorizontal::paintEvent(QPaintEvent *)
{
    paintTicks(true);
}

ReportRulerVertical::ReportRulerVertical(QGraphicsView *view, QWidget *parent)
    : ReportRulerBase(view, parent)
{
    setObjectName(QStringLiteral("reportRulerVertical"));
    setFixedWidth(kRulerThickness);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    if (m_view)
        connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ReportRulerBase::setScrollOffset);
}

void ReportRulerVertical::paintEvent(QPaintEvent *)
{
    paintTicks(false);
}

} // namespace ostrel::tessan
