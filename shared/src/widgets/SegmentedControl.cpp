/*
 * Paints and drives a row of segments of which at most one is current, all inside one fixed-size
 * widget. Hit testing, painting and the size hint rest on segmentWidth, so the three agree on
 * where a segment lies. Current, focused and hovered segment are kept as separate indices, with -1
 * for no current or hovered one. Clicks and keys go through activateSegment, which reports every
 * activation; a program sets the choice with setCurrentIndex, which reports only a change.
 */
#include "ostrel/widgets/SegmentedControl.h"

#include "TabStrip.h"

#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/theme/OstrelTheme.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace ostrel::tessan::ui {

namespace {
QFont segmentFont(int weight)
{
    QFont f = uiFont(TextStyle::Xs);
    f.setWeight(QFont::Weight(weight));
    return f;
}
} // namespace

SegmentedControl::SegmentedControl(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Mode"));
}

// Returns the index the other methods take. Adding selects nothing, so the caller picks the first
// current segment.
int SegmentedControl::addSegment(const QString &label, const QString &toolTip, const QString &glyph)
{
    Segment s;
    s.label = label;
    s.toolTip = toolTip;
    s.glyph = glyph;
    m_segments.append(s);
    // The size policy is Fixed, so the layout has to read sizeHint again to give the new segment
    // room.
    updateGeometry();
    update();
    return int(m_segments.size()) - 1;
}

// Disabling leaves the current index alone: a current segment stays current and is painted with
// disabled text. Each call also replaces the reason, even with an empty one.
void SegmentedControl::setSegmentEnabled(int index, bool enabled, const QString &reason)
{
    if (index < 0 || index >= m_segments.size())
        return;
    m_segments[index].enabled = enabled;
    m_segments[index].disabledReason = reason;
    update();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index out of range clears the choice: with three segments, 3 and -5 both become -1. A
    // disabled segment is accepted here, unlike in activateSegment.
    if (index < -1 || index >= m_segments.size())
        index = -1;
    if (index == m_current)
        return;
    m_current = index;
    // Clearing the choice keeps the focus index, so the arrow keys go on from the same segment.
    if (index >= 0)
        m_focus = index;
    update();
    emit currentIndexChanged(index);
}

int SegmentedControl::segmentWidth(int index) const
{
    if (index < 0 || index >= m_segments.size())
        return 0;
    const QFontMetrics fm(uiFont(TextStyle::Xs));
    // 28 is the padding of both sides; a glyph adds 20, its 14 pixels and a gap of 6, as
    // paintEvent lays them out. A label 40 wide gives 68, or 88 with a glyph. The paint weight is
    // left out, so becoming current moves no neighbour.
    return fm.horizontalAdvance(m_segments[index].label) + (m_segments[index].glyph.isEmpty() ? 28 : 48);
}

QRect SegmentedControl::segmentRect(int index) const
{
    if (index < 0 || index >= m_segments.size())
        return QRect();
    // A margin of 3 surrounds the segments, so 22 high fits the 28 of sizeHint. After a first
    // segment 68 wide, the second starts at 71.
    int x = 3;
    for (int i = 0; i < index; ++i)
        x += segmentWidth(i);
    return QRect(x, 3, segmentWidth(index), 22);
}

int SegmentedControl::segmentAt(const QPointF &pos) const
{
    const QPoint p = pos.toPoint();
    for (int i = 0; i < m_segments.size(); ++i) {
        if (segmentRect(i).contains(p))
            return i;
    }
    return -1;
}

QString SegmentedControl::toolTipAt(const QPointF &pos) const
{
    const int hit = segmentAt(pos);
    if (hit < 0)
        return QString();
    const Segment &s = m_segments[hit];
    return (!s.enabled && !s.disabledReason.isEmpty()) ? s.disabledReason : s.toolTip;
}

QSize SegmentedControl::sizeHint() const
{
    int w = 6;
    for (int i = 0; i < m_segments.size(); ++i)
        w += segmentWidth(i);
    return QSize(w, 28);
}

QSize SegmentedControl::minimumSizeHint() const { return sizeHint(); }

// A press in the margin arrives as -1 and ends at the guard. Activating the current segment again
// emits segmentActivated alone; otherwise currentIndexChanged comes first, with the index already
// stored.
void SegmentedControl::activateSegment(int index)
{
    if (index < 0 || index >= m_segments.size() || !m_segments[index].enabled)
        return;
    m_focus = index;
    if (index != m_current) {
        m_current = index;
        update();
        emit currentIndexChanged(index);
    }
    emit segmentActivated(index);
}

bool SegmentedControl::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString text = toolTipAt(help->pos());
        // Over the margin, or a segment without text, a tip left from a neighbour is taken down.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        activateSegment(segmentAt(event->position()));
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, segmentAt(event->position())))
        update();
}

void SegmentedControl::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1))
        update();
    QWidget::leaveEvent(event);
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    const int n = int(m_segments.size());
    // Without segments the wrap below would divide by zero.
    if (n == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        activateSegment(m_focus);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const int step = event->key() == Qt::Key_Left ? -1 : 1;
        int i = m_focus;
        for (int tries = 0; tries < n; ++tries) {
            // The remainder keeps the sign in C++, hence the added n: from 0 to the left among
            // three, -1 becomes 2. Disabled segments are skipped, and after n tries with none
            // enabled the focus stays put. Arrows move only the focus; Space or Enter activates.
            i = ((i + step) % n + n) % n;
            if (m_segments[i].enabled) {
                m_focus = i;
                break;
            }
        }
        update();
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

void SegmentedControl::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SegmentedControl::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(tokenColor(ColorToken::fill));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    for (int i = 0; i < m_segments.size(); ++i) {
        const Segment &s = m_segments[i];
        const QRectF r = segmentRect(i);
        const qreal radius = r.height() / 2;
        const bool current = i == m_current;
        QColor textColor;
        if (current) {
            QColor shadow = tokenColor(ColorToken::textBright);
            shadow.setAlpha(currentTheme() == OstrelTheme::Night ? 90 : 22);
            p.setPen(Qt::NoPen);
            p.setBrush(shadow);
            // The shadow is the same shape one pixel lower, painted first so that only its lower
            // edge shows.
            p.drawRoundedRect(r.translated(0, 1), radius, radius);
            p.setPen(QPen(tokenColor(ColorToken::borderSubtle), 1));
            p.setBrush(tokenColor(ColorToken::surface2));
            p.drawRoundedRect(r, radius, radius);
            textColor = tokenColor(s.enabled ? ColorToken::text : ColorToken::textDisabled);
        } else if (i == m_hover && s.enabled) {
            p.setPen(Qt::NoPen);
            p.setBrush(tokenColor(ColorToken::hover));
            p.drawRoundedRect(r, radius, radius);
            textColor = tokenColor(ColorToken::textSecondary);
        } else {
            textColor = tokenColor(s.enabled ? ColorToken::textSecondary : ColorToken::textDisabled);
        }
        const QFont font = segmentFont(current ? 600 : 500);
        p.setFont(font);
        p.setPen(textColor);
        if (s.glyph.isEmpty()) {
            p.drawText(r, Qt::AlignCenter, s.label);
        } else {
            const qreal labelW = QFontMetricsF(font).horizontalAdvance(s.label);
            // Centres glyph, gap and label as one block: in a segment 88 wide with a label of 40,
            // the glyph starts 14 in. Rounding puts it on whole pixels.
            const int x = int(std::lround(r.left() + (r.width() - (labelW + 20)) / 2));
            const int y = int(std::lround(r.center().y() - 7));
            const QIcon icon(new ThemedGlyphIconEngine(s.glyph, current ? int(IconTone::Primary) : int(IconTone::Secondary)));
            icon.paint(&p, QRect(x, y, 14, 14), Qt::AlignCenter, s.enabled ? QIcon::Normal : QIcon::Disabled, QIcon::Off);
            p.drawText(QRectF(x + 20, r.top(), labelW + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, s.label);
        }
        if (hasFocus() && i == m_focus) {
            p.setPen(QPen(focusRingColor(), 2));
            p.setBrush(Qt::NoBrush);
            // One pixel outside the segment, the ring still fits in the margin of 3.
            const QRectF ring = r.adjusted(-1, -1, 1, 1);
            p.drawRoundedRect(ring, radius + 1, radius + 1);
        }
    }
}

} // namespace ostrel::tessan::ui
