/*
 * Draws a compact zoom bar with zoom out, a percentage, zoom in and zoom to fit, and reports
 * clicks as named operations. The parts are numbered 0 to 3 from left to right, and regionRect is
 * the shared source of their places for painting and hit testing. Clicking never alters the zoom
 * here: zoomOpRequested goes out, and the percentage changes once setZoom is called with the new
 * factor.
 */
#include "ostrel/widgets/ZoomCluster.h"

#include "StripPaint.h"
#include "TabStrip.h"
#include "ostrel/icons/TessanIcons.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace ostrel::tessan {

using strip::c;

ZoomCluster::ZoomCluster(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("zoomCluster"));
    setFixedSize(121, 24);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setAutoFillBackground(true);
}

QSize ZoomCluster::sizeHint() const { return QSize(121, 24); }

void ZoomCluster::setZoom(double factor)
{
    // The comparison is relative, so rounding noise in the factor causes no repaint.
    if (qFuzzyCompare(factor, m_zoom))
        return;
    m_zoom = factor;
    update();
}

QRect ZoomCluster::regionRect(int region)
{
    // The widths add up to the fixed 121: border 1, button 24, percentage 46, button 24, divider 1
    // at x = 95, button 24, border 1. A change to one part means changing its neighbours, the
    // divider in paintEvent and both size calls.
    switch (region) {
    case 0: return QRect(1, 1, 24, 22);
    case 1: return QRect(25, 1, 46, 22);
    case 2: return QRect(71, 1, 24, 22);
    case 3: return QRect(96, 1, 24, 22);
    default: return QRect();
    }
}

int ZoomCluster::hitTest(const QPoint &pos)
{
    // Region 1 is left out because the percentage is not a button; it gets the same -1 as the
    // borders and the divider.
    for (int region : {0, 2, 3}) {
        if (regionRect(region).contains(pos))
            return region;
    }
    return -1;
}

QString ZoomCluster::percentText(double factor)
{
    // Adding 0.5 before the cut to int rounds to nearest: 0.667 gives 67.2 and so 67%. Tiny
    // factors show 1% rather than 0%: 0.001 gives 0.6, cut to 0 and raised to 1.
    const int percent = std::max(1, int(factor * 100 + 0.5));
    return QStringLiteral("%1%").arg(percent);
}

bool ZoomCluster::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        switch (hitTest(help->pos())) {
        case 0: QToolTip::showText(help->globalPos(), tr("Zoom out (Ctrl+-)"), this); break;
        case 2: QToolTip::showText(help->globalPos(), tr("Zoom in (Ctrl++)"), this); break;
        case 3: QToolTip::showText(help->globalPos(), tr("Zoom to fit (Ctrl+9)"), this); break;
        default: QToolTip::hideText(); break;
        }
        return true;
    }
    return QWidget::event(event);
}

void ZoomCluster::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, hitTest(event->position().toPoint()))) {
        // m_hover already holds the new region here, as followHover takes it before the cursor is
        // chosen.
        setCursor(m_hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void ZoomCluster::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1)) {
        setCursor(Qt::ArrowCursor);
        update();
    }
    QWidget::leaveEvent(event);
}

void ZoomCluster::mousePressEvent(QMouseEvent *event)
{
    // Other buttons are treated as a miss, so the default branch hands them to the base class.
    const int hit = event->button() == Qt::LeftButton ? hitTest(event->position().toPoint()) : -1;
    switch (hit) {
    case 0: emit zoomOpRequested(QStringLiteral("zoomOut")); break;
    case 2: emit zoomOpRequested(QStringLiteral("zoomIn")); break;
    case 3: emit zoomOpRequested(QStringLiteral("fit")); break;
    default: QWidget::mousePressEvent(event); break;
    }
}

void ZoomCluster::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), c(ThemeColors::bg));
    const QColor border = c(ThemeColors::border);
    p.fillRect(QRect(0, 0, width(), 1), border);
    p.fillRect(QRect(0, height() - 1, width(), 1), border);
    p.fillRect(QRect(0, 0, 1, height()), border);
    p.fillRect(QRect(width() - 1, 0, 1, height()), border);
    p.fillRect(QRect(95, 1, 1, 22), border);
    // Indexed by region number, so the unused slot 1 has to stay for 2 and 3 to find their glyphs.
    const QString glyphs[4] = {QStringLiteral("zoom_out"), QString(), QStringLiteral("zoom_in"),
                               QStringLiteral("fit_screen")};
    for (int region : {0, 2, 3}) {
        const QRect r = regionRect(region);
        const bool hovered = region == m_hover;
        if (hovered)
            p.fillRect(r, c(ThemeColors::fill));
        const QIcon icon =
            TessanIcons::icon(glyphs[region], 14, c(hovered ? ThemeColors::text : ThemeColors::textSecondary));
        const QPoint centre = r.center();
        // In region 0 the centre is (12, 11), which puts the 14 pixel icon at (6, 4).
        icon.paint(&p, QRect(centre.x() - 6, centre.y() - 7, 14, 14), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    }
    QFont mono(QStringLiteral("Geist Mono"));
    const QFont base = font();
    // A font sized in pixels reports a point size of -1, so the pixel size is tried next.
    // Requiring more than 1 keeps the reduced size above zero, which Qt's setters demand.
    if (base.pointSize() > 1)
        mono.setPointSize(base.pointSize() - 1);
    else if (base.pixelSize() > 1)
        mono.setPixelSize(base.pixelSize() - 1);
    p.setFont(mono);
    p.setPen(c(ThemeColors::textSecondary));
    p.drawText(regionRect(1), Qt::AlignCenter, percentText(m_zoom));
}

} // namespace ostrel::tessan
