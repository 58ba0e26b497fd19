/*
 * Paints and runs a row of category tabs, each as wide as its label plus padding, that scrolls by
 * whole tabs when the widget is too narrow. m_first is the leftmost tab shown: tabRect shifts the
 * unscrolled layout by it and gives a null rect for a tab out of view, and painting, hover and
 * clicks all use tabRect. Clicks on tabs and keys go through activate, which emits
 * categoryActivated, while setCurrentCategory emits nothing. Selection changes and resizes call
 * showCurrentTab to correct m_first.
 */
#include "ostrel/widgets/TabBars.h"

#include "TabStrip.h"
#include "ostrel/widgets/UiFactories.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace ostrel::tessan {

namespace {
QFont barFont(const QFont &base)
{
    QFont f = base;
    f.setWeight(QFont::Medium);
    return f;
}

constexpr int kArrowWidth = 18;
} // namespace

InspectorTabBar::InspectorTabBar(QWidget *parent)
    : QWidget(parent)
    , m_ids(defaultCategories())
    , m_current(m_ids.first())
{
    setObjectName(QStringLiteral("inspectorCategoryTabs"));
    // Without tracking, moves arrive only while a button is held, and hover would not follow the
    // mouse.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(26);
    setCursor(Qt::PointingHandCursor);
    setFont(barFont(font()));
    // A Tab stop, so the other categories' rows can be reached without a mouse.
    setFocusPolicy(Qt::TabFocus);
}

QStringList InspectorTabBar::defaultCategories()
{
    return {QStringLiteral("props"), QStringLiteral("style"), QStringLiteral("layout"), QStringLiteral("meta")};
}

QString InspectorTabBar::categoryLabel(const QString &id)
{
    if (id == QLatin1String("props"))
        return QStringLiteral("Props");
    if (id == QLatin1String("style"))
        return QStringLiteral("Style");
    if (id == QLatin1String("layout"))
        return QStringLiteral("Layout");
    if (id == QLatin1String("meta"))
        return QStringLiteral("Meta");
    return QString();
}

// Unknown ids are ignored. Since nothing is emitted, a listener of categoryActivated can call this
// without starting a loop.
void InspectorTabBar::setCurrentCategory(const QString &id)
{
    if (id == m_current || !m_ids.contains(id))
        return;
    m_current = id;
    showCurrentTab();
    update();
}

// Disabling the current category does not move the selection: m_current keeps its id, and the tab
// is merely painted as disabled.
void InspectorTabBar::setCategoryEnabled(const QString &id, bool enabled)
{
    if (!m_ids.contains(id))
        return;
    const bool was = m_disabled.contains(id);
    if (enabled)
        m_disabled.remove(id);
    else
        m_disabled.insert(id);
    if (was != m_disabled.contains(id))
        update();
}

bool InspectorTabBar::isCategoryEnabled(const QString &id) const { return m_ids.contains(id) && !m_disabled.contains(id); }

// Empty when all categories are disabled.
QString InspectorTabBar::firstEnabledCategory() const
{
    for (const QString &id : m_ids) {
        if (!m_disabled.contains(id))
            return id;
    }
    return QString();
}

// The tab's place as if nothing were scrolled: its x is the sum of the widths before it. An index
// out of range falls through to a null rect, which tabRect passes on.
QRect InspectorTabBar::unscrolledTabRect(int index) const
{
    const QFontMetrics fm(barFont(font()));
    int x = 0;
    for (int i = 0; i < m_ids.size(); ++i) {
        // The padding of 22 must match sizeHint, whose width lastFirstTab takes as the end of the
        // last tab.
        const int w = fm.horizontalAdvance(categoryLabel(m_ids[i])) + 22;
        if (i == index)
            return QRect(x, 0, w, 26);
        x += w;
    }
    return QRect();
}

bool InspectorTabBar::scrollsTabs() const { return sizeHint().width() > width(); }

// The arrows take 36 px once the row scrolls: a bar 150 px wide leaves 114 for tabs.
int InspectorTabBar::tabRoom() const { return scrollsTabs() ? std::max(0, width() - 2 * kArrowWidth) : width(); }

// Direction -1 is the left arrow and 1 the right one, side by side at the right edge: in a bar 150
// px wide they start at 114 and 132.
QRect InspectorTabBar::scrollArrowRect(int direction) const
{
    if (!scrollsTabs() || (direction != -1 && direction != 1))
        return QRect();
    return QRect(width() - (direction < 0 ? 2 : 1) * kArrowWidth, 0, kArrowWidth, 26);
}

// The earliest first tab from which the rest of the row fits; scrolling further would only uncover
// blank space. Four tabs of 60 px in a room of 114 leave 240, 180, 120 and 60 px from each start,
// so the answer is 3.
int InspectorTabBar::lastFirstTab() const
{
    const int end = sizeHint().width();
    const int room = tabRoom();
    for (int i = 0; i < m_ids.size(); ++i)
        if (end - unscrolledTabRect(i).left() <= room)
            return i;
    return int(m_ids.size()) - 1;
}

QRect InspectorTabBar::tabRect(int index) const
{
    const QRect at = unscrolledTabRect(index);
    if (at.isNull() || !scrollsTabs())
        return at;
    const QRect shown = at.translated(-unscrolledTabRect(m_first).left(), 0);
    // right() is the last pixel inside the rect, hence the strict compare: 60 px from x = 54 end
    // at 113 and fit a room of 114. A tab that would be cut is not shown at all.
    return index >= m_first && shown.right() < tabRoom() ? shown : QRect();
}

// Scrolls no further than the current tab needs. With four tabs of 60 px, a room of 130 and tab 2
// current, first = 0 gives 179 and moves on, first = 1 gives 119 and stops.
void InspectorTabBar::showCurrentTab()
{
    const int current = int(m_ids.indexOf(m_current));
    int first = std::clamp(m_first, 0, lastFirstTab());
    if (current >= 0 && scrollsTabs()) {
        if (current < first)
            first = current;
        // On until the current tab ends inside the room, or is the first shown.
        while (first < current
               && unscrolledTabRect(current).right() - unscrolledTabRect(first).left() >= tabRoom())
            ++first;
    }
    if (!scrollsTabs())
        first = 0;
    if (first != m_first) {
        m_first = first;
        update();
    }
}

void InspectorTabBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A wider bar can leave m_first past lastFirstTab, and a narrower one can push the current tab
    // out of view.
    showCurrentTab();
}

int InspectorTabBar::tabAt(const QPoint &pos) const
{
    return strip::tabIndexAt(int(m_ids.size()), pos, [this](int i) { return tabRect(i); });
}

QSize InspectorTabBar::sizeHint() const
{
    const QFontMetrics fm(barFont(font()));
    int w = 0;
    for (const QString &id : m_ids)
        w += fm.horizontalAdvance(categoryLabel(id)) + 22;
    return QSize(w, 26);
}

// A layout may squeeze the bar below the width of its labels, which is when the arrows appear.
QSize InspectorTabBar::minimumSizeHint() const { return QSize(0, 26); }

void InspectorTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, tabAt(event->position().toPoint())))
        update();
    QWidget::mouseMoveEvent(event);
}

void InspectorTabBar::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1))
        update();
    QWidget::leaveEvent(event);
}

void InspectorTabBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The arrows scroll by one tab and leave the selection alone, so the current tab may go
        // out of view. A press on an arrow that can go no further is still used up here.
        for (const int direction : {-1, 1})
            if (scrollArrowRect(direction).contains(event->position().toPoint())) {
                const int first = std::clamp(m_first + direction, 0, lastFirstTab());
                if (first != m_first) {
                    m_first = first;
                    update();
                }
                return;
            }
    }
    const int hit = event->button() == Qt::LeftButton ? tabAt(event->position().toPoint()) : -1;
    if (hit < 0 || m_disabled.contains(m_ids[hit])) {
        QWidget::mousePressEvent(event);
        return;
    }
    activate(m_ids[hit]);
}

// Emits even when `id` is already current, so a repeated click or Enter still reaches the
// listeners.
void InspectorTabBar::activate(const QString &id)
{
    if (id != m_current) {
        m_current = id;
        showCurrentTab();
        update();
    }
    emit categoryActivated(id);
}

void InspectorTabBar::keyPressEvent(QKeyEvent *event)
{
    const int n = int(m_ids.size());
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && event->modifiers() == Qt::NoModifier) {
        // The next enabled category that way, round the end; the disabled ones are passed over.
        const int step = event->key() == Qt::Key_Right ? 1 : n - 1;
        int at = int(m_ids.indexOf(m_current));
        // At most n steps, so the loop ends even with all categories disabled; the check after it
        // then activates nothing.
        for (int i = 0; i < n; ++i) {
            // Left is a step of n - 1, which wraps without going negative: from 1 of 4, (1 + 3) %
            // 4 = 0.
            at = (at + step) % n;
            if (!m_disabled.contains(m_ids[at]))
                break;
        }
        if (at >= 0 && !m_disabled.contains(m_ids[at]) && m_ids[at] != m_current)
            activate(m_ids[at]);
        return;
    }
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && isCategoryEnabled(m_current)) {
        activate(m_current);
        return;
    }
    QWidget::keyPressEvent(event);
}

void InspectorTabBar::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The focus ring is drawn only while the bar has focus, so gaining or losing it needs a
    // repaint.
    update();
}

void InspectorTabBar::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void InspectorTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(barFont(font()));
    strip::paintTabStrip(p, rect());
    for (int i = 0; i < m_ids.size(); ++i) {
        const QRect r = tabRect(i);
        if (r.isNull())
            continue;
        const bool disabled = m_disabled.contains(m_ids[i]);
        const bool current = !disabled && m_ids[i] == m_current;
        strip::paintTabGround(p, r, current, !disabled && i == m_hover);
        p.setPen(strip::tabTextColor(current, disabled));
        p.drawText(QRect(r.left(), r.top(), r.width(), r.height() - 2), Qt::AlignCenter, categoryLabel(m_ids[i]));
        if (current && hasFocus())
            ui::paintFocusRing(&p, QRectF(r.adjusted(-1, -1, 1, -1)), 6);
    }
    // The arrows, faint where they go no further.
    p.setRenderHint(QPainter::Antialiasing);
    for (const int direction : {-1, 1}) {
        const QRect arrow = scrollArrowRect(direction);
        if (arrow.isNull())
            continue;
        const bool goes = direction < 0 ? m_first > 0 : m_first < lastFirstTab();
        const QPointF c = QRectF(arrow).center() - QPointF(0, 1);
        QPainterPath path;
        // The sign mirrors the arrow head: its tip lies 2 px right of the centre for 1, and 2 px
        // left for -1.
        path.moveTo(c + QPointF(-2.0 * direction, -4));
        path.lineTo(c + QPointF(2.0 * direction, 0));
        path.lineTo(c + QPointF(-2.0 * direction, 4));
        p.setPen(QPen(strip::tabTextColor(goes, !goes), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
}

} // namespace ostrel::tessan
