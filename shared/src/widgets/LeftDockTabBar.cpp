/*
 * Paints and runs a row of page tabs that share out the whole width of the bar, with a count badge
 * on the problems tab. tabRect works the layout out anew from the label and badge widths on each
 * call, and painting, hover and clicks all use it, so a new noun, count or width needs only a
 * repaint. Clicks and keys go through activate, which emits tabActivated, while setCurrentTab
 * emits nothing.
 */
#include "ostrel/widgets/TabBars.h"

#include "StripPaint.h"
#include "TabStrip.h"
#include "ostrel/widgets/UiFactories.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QKeyEvent>
#include <QList>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ostrel::tessan {

using strip::c;

LeftDockTabBar::LeftDockTabBar(QWidget *parent)
    : QWidget(parent)
    , m_ids(defaultTabs())
    , m_current(QStringLiteral("views"))
{
    setObjectName(QStringLiteral("leftDockTabBar"));
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Project panel pages"));
}

QStringList LeftDockTabBar::defaultTabs()
{
    return {QStringLiteral("views"), QStringLiteral("tags"), QStringLiteral("problems")};
}

// Once a workspace is set, the first tab bears its plural noun. A workspace id that is not found
// gets the first definition's noun, so the tab is not left to a missing entry.
QString LeftDockTabBar::tabLabel(const QString &id) const
{
    if (!m_workspace.isEmpty() && id == defaultTabs().first()) {
        const WorkspaceDefinition *def = findWorkspace(m_workspace);
        return def ? def->pluralNoun : workspaceDefinitions().first().pluralNoun;
    }
    if (id == QLatin1String("views"))
        return QStringLiteral("Views");
    if (id == QLatin1String("tags"))
        return QStringLiteral("Tags");
    if (id == QLatin1String("problems"))
        return QStringLiteral("Problems");
    return QString();
}

// An empty text means no badge, for layout and painting alike: 0 gives none, 99 gives "99" and 100
// gives "99+".
QString LeftDockTabBar::badgeText(int count)
{
    if (count <= 0)
        return QString();
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

// Ids outside m_ids are refused, since keyPressEvent looks up the position of m_current in that
// list.
void LeftDockTabBar::setCurrentTab(const QString &id)
{
    if (id == m_current || !m_ids.contains(id))
        return;
    m_current = id;
    update();
}

void LeftDockTabBar::setWorkspaceId(const QString &id)
{
    if (id == m_workspace)
        return;
    m_workspace = id;
    update();
}

void LeftDockTabBar::setProblemCount(int count, bool hasErrors)
{
    // Clamped before the compare, so a negative count after 0 is no change and costs no repaint.
    const int n = std::max(0, count);
    if (n == m_problems && hasErrors == m_hasErrors)
        return;
    m_problems = n;
    m_hasErrors = hasErrors;
    update();
}

namespace {

constexpr int kTabPadding = 8;
// The 5 px between label and badge plus the 8 px the badge is wider than its text; paintEvent
// draws with those same figures.
constexpr int kBadgeGap = 13;

} // namespace

// Width of label and badge without padding. `index` must be a valid position, as it is not checked
// here.
int LeftDockTabBar::contentWidth(int index) const
{
    const QFontMetrics fm(font());
    const QString badge = m_ids[index] == QLatin1String("problems") ? badgeText(m_problems) : QString();
    return fm.horizontalAdvance(tabLabel(m_ids[index])) + (badge.isEmpty() ? 0 : fm.horizontalAdvance(badge) + kBadgeGap);
}

QRect LeftDockTabBar::tabRect(int index) const
{
    const int n = int(m_ids.size());
    if (index < 0 || index >= n)
        return QRect();
    // Equal thirds while every label fits in one; a longer label (a workspace's noun in a
    // narrow dock) takes its own width and the others share what is left.
    QList<int> natural;
    int total = 0;
    bool fitEqually = true;
    for (int i = 0; i < n; ++i) {
        natural << contentWidth(i) + 2 * kTabPadding;
        total += natural.last();
        fitEqually = fitEqually && natural.last() <= width() / n;
    }
    if (fitEqually || total <= 0) {
        // Both edges come from one formula, so neighbours meet without gap or overlap: 100 px for
        // three tabs gives edges at 0, 33, 66 and 100.
        const int x0 = index * width() / n;
        const int x1 = (index + 1) * width() / n;
        return QRect(x0, 0, x1 - x0, 28);
    }
    // With too little room the padding gives way first: no label is cut while the labels fit.
    const int labels = total - n * 2 * kTabPadding;
    // Gives the left edge of tab `upTo`, and so also the right edge of the tab before it. Take
    // natural widths of 120, 60 and 60, total 240, of which 192 is labels: a bar of 270 shares out
    // 30 spare px, and the edges fall at 0, 130 and 200.
    const auto edge = [&](int upTo) {
        int sum = 0;
        for (int i = 0; i < upTo; ++i)
            sum += natural[i];
        // Room left over is shared equally; too little room shrinks every tab by its share.
        if (total <= width())
            return sum + upTo * (width() - total) / n;
        // All padding is taken away and what the labels leave is shared equally: those tabs in 210
        // px have 18 over, so the edges fall at 0, 110 and 160.
        if (labels <= width())
            return sum - upTo * 2 * kTabPadding + upTo * (width() - labels) / n;
        // Scaled in proportion: those tabs in 96 px get edges at 0, 48 and 72. The product is
        // taken in 64 bits so that it cannot overflow an int.
        return int(qint64(sum) * width() / total);
    };
    const int x0 = edge(index);
    const int x1 = index == n - 1 ? width() : edge(index + 1);
    return QRect(x0, 0, x1 - x0, 28);
}

int LeftDockTabBar::tabAt(const QPoint &pos) const
{
    return strip::tabIndexAt(int(m_ids.size()), pos, [this](int i) { return tabRect(i); });
}

// Asks for no width of its own, so a long label does not widen the dock.
QSize LeftDockTabBar::sizeHint() const { return QSize(0, 28); }

void LeftDockTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, tabAt(event->position().toPoint())))
        update();
    QWidget::mouseMoveEvent(event);
}

void LeftDockTabBar::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1))
        update();
    QWidget::leaveEvent(event);
}

void LeftDockTabBar::mousePressEvent(QMouseEvent *event)
{
    const int hit = event->button() == Qt::LeftButton ? tabAt(event->position().toPoint()) : -1;
    if (hit < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    activate(m_ids[hit]);
}

// Emits for the current tab too, so clicking it again still reaches the listeners.
void LeftDockTabBar::activate(const QString &id)
{
    if (id != m_current) {
        m_current = id;
        update();
    }
    emit tabActivated(id);
}

void LeftDockTabBar::keyPressEvent(QKeyEvent *event)
{
    const int at = int(m_ids.indexOf(m_current));
    const int n = int(m_ids.size());
    if (n > 0 && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        // Left adds n - 1 instead of subtracting, which keeps the sum positive: from tab 0 of 3,
        // (0 + 2) % 3 = 2, the last tab.
        activate(m_ids[(at + (event->key() == Qt::Key_Right ? 1 : n - 1)) % n]);
        return;
    }
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate(m_current);
        return;
    }
    QWidget::keyPressEvent(event);
}

void LeftDockTabBar::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void LeftDockTabBar::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void LeftDockTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    strip::paintTabStrip(p, rect());
    const QFontMetrics fm(font());
    for (int i = 0; i < m_ids.size(); ++i) {
        const QRect r = tabRect(i);
        const bool current = m_ids[i] == m_current;
        strip::paintTabGround(p, r, current, i == m_hover);
        const QString badge = m_ids[i] == QLatin1String("problems") ? badgeText(m_problems) : QString();
        // Must agree with contentWidth, or the label would be cut in a tab that was sized to hold
        // it.
        const int badgeW = badge.isEmpty() ? 0 : fm.horizontalAdvance(badge) + kBadgeGap;
        // Only a dock too narrow for every tab cuts a label, and then with an ellipsis.
        const QString whole = tabLabel(m_ids[i]);
        const QString label = fm.horizontalAdvance(whole) <= r.width() - badgeW
                                  ? whole
                                  : fm.elidedText(whole, Qt::ElideRight, std::max(0, r.width() - badgeW - 2 * 2));
        const int labelW = fm.horizontalAdvance(label);
        // Label and badge are centred as one group: in a 100 px tab, a label of 40 and a badge
        // share of 25 start at 17.
        const int x = (r.width() - badgeW - labelW) / 2 + r.left();
        p.setPen(strip::tabTextColor(current));
        p.drawText(QRect(x, r.top(), labelW, r.height() - 2), Qt::AlignLeft | Qt::AlignVCenter, label);
        if (!badge.isEmpty()) {
            const QColor badgeColor = c(m_hasErrors ? ThemeColors::error : ThemeColors::warning);
            const QColor bg = c(ThemeColors::bg);
            // Mixes 22% of the badge colour into the background, giving an opaque fill: 20 towards
            // 220 becomes 64.
            auto blend = [](int from, int to) { return int(from + (to - from) * 0.22); };
            const QColor fillColor(blend(bg.red(), badgeColor.red()), blend(bg.green(), badgeColor.green()),
                                   blend(bg.blue(), badgeColor.blue()));
            const QRect badgeRect(x + labelW + 5, (r.height() - fm.height() - 4) / 2 + r.top(),
                                  fm.horizontalAdvance(badge) + 8, fm.height() + 2);
            p.fillRect(badgeRect, fillColor);
            p.setPen(badgeColor);
            p.drawText(badgeRect, Qt::AlignCenter, badge);
        }
        if (current && hasFocus())
            ui::paintFocusRing(&p, QRectF(r.adjusted(-1, -1, 1, -1)), 6);
    }
}

} // namespace ostrel::tessan
