/*
 * Draws a path of segments parted by slashes, with the canvas size at the right end, and emits a
 * segment's id when it is pressed. segmentRects gives the geometry to both segmentAt and
 * paintEvent, so the drawn labels and the places that react stay the same. m_hover is the index
 * under the mouse, or -1 for none.
 */
#include "ostrel/widgets/TabBars.h"

#include "StripPaint.h"
#include "TabStrip.h"

#include <QMouseEvent>
#include <QPainter>

namespace ostrel::tessan {

using strip::c;

BreadcrumbBar::BreadcrumbBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("breadcrumbBar"));
    // Without tracking, move events come only while a button is held, and the hover would not
    // follow the mouse.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(26);
}

QSize BreadcrumbBar::sizeHint() const { return QSize(0, 26); }

void BreadcrumbBar::setSegments(const QList<BreadcrumbSegment> &segments)
{
    if (segments.size() == m_segments.size()) {
        bool same = true;
        for (int i = 0; i < segments.size() && same; ++i)
            same = segments[i].id == m_segments[i].id && segments[i].label == m_segments[i].label;
        if (same)
            return;
    }
    m_segments = segments;
    // The old index could lie past the end of the new list or name another segment; the next mouse
    // move finds it afresh.
    m_hover = -1;
    update();
}

void BreadcrumbBar::setCanvasSize(const QSize &size)
{
    if (size == m_canvasSize)
        return;
    m_canvasSize = size;
    update();
}

QList<QRect> BreadcrumbBar::segmentRects() const
{
    const QFontMetrics fm(font());
    const int s = fm.horizontalAdvance(QStringLiteral("/"));
    QList<QRect> rects;
    int x = 12;
    for (int i = 0; i < m_segments.size(); ++i) {
        const int w = fm.horizontalAdvance(m_segments[i].label);
        rects.append(QRect(x, 0, w, 26));
        // Between two labels lie the slash and 14 px. With a slash 5 px wide and a first label of
        // 40, the second starts at 12 + 40 + 5 + 14 = 71.
        x += (i + 1 < m_segments.size()) ? w + s + 14 : w;
    }
    return rects;
}

int BreadcrumbBar::segmentAt(const QPoint &pos) const
{
    const QList<QRect> rects = segmentRects();
    // The loop stops before the last segment, so that one never reacts. Segments with an empty id
    // and the gaps between labels give -1 too.
    for (int i = 0; i + 1 < m_segments.size(); ++i) {
        if (!m_segments[i].id.isEmpty() && rects[i].contains(pos))
            return i;
    }
    return -1;
}

void BreadcrumbBar::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, segmentAt(event->position().toPoint()))) {
        setCursor(m_hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void BreadcrumbBar::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1)) {
        setCursor(Qt::ArrowCursor);
        update();
    }
    QWidget::leaveEvent(event);
}

void BreadcrumbBar::mousePressEvent(QMouseEvent *event)
{
    const int hit = event->button() == Qt::LeftButton ? segmentAt(event->position().toPoint()) : -1;
    // QWidget ignores the press, so a miss or another button can still reach the parent.
    if (hit < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit segmentActivated(m_segments[hit].id);
}

void BreadcrumbBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), c(ThemeColors::bg));
    p.fillRect(QRect(0, height() - 1, width(), 1), c(ThemeColors::borderSubtle));
    const QFontMetrics fm(font());
    const int s = fm.horizontalAdvance(QStringLiteral("/"));
    const QList<QRect> rects = segmentRects();
    for (int i = 0; i < m_segments.size(); ++i) {
        const bool last = i + 1 == m_segments.size();
        p.setPen(c(last || i == m_hover ? ThemeColors::text : ThemeColors::muted));
        p.drawText(rects[i], Qt::AlignLeft | Qt::AlignVCenter, m_segments[i].label);
        if (!last) {
            p.setPen(c(ThemeColors::textDisabled));
            // right() is the last pixel inside the rect: for a 40 px label at 12 it is 51, so the
            // slash starts at 58.
            p.drawText(QRect(rects[i].right() + 7, 0, s, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("/"));
        }
    }
    // A default QSize is -1 by -1 and so not valid; until a real size is set, the right end stays
    // blank.
    if (m_canvasSize.isValid() && !m_canvasSize.isEmpty()) {
        QFont mono(QStringLiteral("Geist Mono"));
        // A font is sized in points or in pixels, and the getter for the other returns -1. The
        // unit in use is taken, one step smaller.
        const QFont base = font();
        if (base.pointSize() > 1)
            mono.setPointSize(base.pointSize() - 1);
        else if (base.pixelSize() > 1)
            mono.setPixelSize(base.pixelSize() - 1);
        p.setFont(mono);
        p.setPen(c(ThemeColors::textDisabled));
        p.drawText(QRect(0, 0, width() - 12, 26), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 \u00D7 %2").arg(m_canvasSize.width()).arg(m_canvasSize.height()));
    }
}

} // namespace ostrel::tessan
