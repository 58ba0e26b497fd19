/*
 * Draws a vertical rail of workspace icons with a Preferences cell at the bottom, and turns clicks
 * on them into signals. hitTest maps a position to a row index, kPreferences or -1, and tooltips,
 * hover and presses all go through it. A press changes no state here: it emits workspaceActivated,
 * and the highlight moves when setActiveWorkspace is called. The cell rectangles are computed
 * separately in hitTest and paintEvent and have to agree.
 */
#include "ostrel/widgets/TabBars.h"

#include "StripPaint.h"
#include "TabStrip.h"
#include "ostrel/icons/IconEngines.h"
#include "ostrel/icons/TessanIcons.h"
#include "ostrel/widgets/WorkspaceDefinitions.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace ostrel::tessan {

using strip::c;

namespace {
constexpr int kCell = 42;
// Negative so it cannot be mistaken for a row index, and different from -1, which means no cell.
constexpr int kPreferences = -2;

QRect iconRectIn(const QRect &cell)
{
    // QRect::center() rounds down on even sizes. In a 46 by 42 cell at (0, 4) it is (22, 24), so
    // the icon starts at (13, 14) with 13 pixels free on both sides, 10 above and 12 below.
    const QPoint centre = cell.center();
    return QRect(centre.x() - 9, centre.y() - 10, 20, 20);
}
} // namespace

WorkspaceRail::WorkspaceRail(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workspaceRail"));
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_Hover);
    setFixedWidth(46);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    for (const WorkspaceDefinition &d : workspaceDefinitions())
        m_items.append({d.id, d.label, d.iconResource});
}

void WorkspaceRail::setWorkspaces(const QList<WorkspaceRailItem> &items)
{
    m_items = items;
    const bool known = std::any_of(m_items.cbegin(), m_items.cend(),
                                   [this](const WorkspaceRailItem &i) { return i.id == m_active; });
    // An active id missing from the new items is dropped without activeWorkspaceChanged, so a
    // listener is not told of this change.
    if (!known)
        m_active.clear();
    updateGeometry();
    update();
}

void WorkspaceRail::setActiveWorkspace(const QString &id)
{
    // Setting the same id again emits nothing, so a slot may call back with the id it was given
    // without looping. The id is not checked against the items; an unknown one highlights no row.
    if (id == m_active)
        return;
    m_active = id;
    update();
    emit activeWorkspaceChanged(id);
}

int WorkspaceRail::hitTest(const QPoint &pos) const
{
    // Tested before the rows, so Preferences wins where a rail that is too short makes the two
    // overlap.
    if (QRect(0, height() - kCell, 46, kCell).contains(pos))
        return kPreferences;
    for (int i = 0; i < m_items.size(); ++i) {
        // Row i spans y from 4 + 42i to 45 + 42i, so row 1 takes 46 to 87.
        if (QRect(0, 4 + kCell * i, 46, kCell).contains(pos))
            return i;
    }
    return -1;
}

// The 46 added to the height is the 4 pixel top gap plus the Preferences cell; six items give 298.
QSize WorkspaceRail::minimumSizeHint() const { return QSize(46, kCell * int(m_items.size()) + 46); }
QSize WorkspaceRail::sizeHint() const { return minimumSizeHint(); }

bool WorkspaceRail::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int hit = hitTest(help->pos());
        if (hit == kPreferences)
            QToolTip::showText(help->globalPos(), tr("Preferences"), this);
        else if (hit >= 0)
            QToolTip::showText(help->globalPos(), m_items[hit].title, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void WorkspaceRail::mouseMoveEvent(QMouseEvent *event)
{
    if (strip::followHover(m_hover, hitTest(event->position().toPoint())))
        update();
    QWidget::mouseMoveEvent(event);
}

void WorkspaceRail::leaveEvent(QEvent *event)
{
    if (strip::followHover(m_hover, -1))
        update();
    QWidget::leaveEvent(event);
}

void WorkspaceRail::mousePressEvent(QMouseEvent *event)
{
    // Other buttons count as a miss and go to the base class.
    const int hit = event->button() == Qt::LeftButton ? hitTest(event->position().toPoint()) : -1;
    if (hit == kPreferences) {
        emit preferencesRequested();
    } else if (hit >= 0) {
        emit workspaceActivated(m_items[hit].id);
    } else {
        QWidget::mousePressEvent(event);
    }
}

void WorkspaceRail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), c(ThemeColors::inputBg));
    p.fillRect(QRect(width() - 1, 0, 1, height()), c(ThemeColors::border));
    for (int i = 0; i < m_items.size(); ++i) {
        const QRect cell(0, 4 + kCell * i, 46, kCell);
        const bool active = m_items[i].id == m_active;
        if (active) {
            p.fillRect(cell, c(ThemeColors::surface));
            p.fillRect(QRect(cell.left(), cell.top(), 2, kCell), moduleAccentColor());
        } else if (i == m_hover) {
            p.fillRect(cell, c(ThemeColors::fill));
        }
        // The QIcon owns the engine and deletes it at the end of the pass.
        const QIcon icon(new ThemedSvgIconEngine(m_items[i].iconPath, int(IconTone::Primary)));
        p.setOpacity(active ? 1.0 : 0.6);
        icon.paint(&p, iconRectIn(cell), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        // Restored so that the next row's background is not dimmed along with this icon.
        p.setOpacity(1.0);
    }
    const QRect prefs(0, height() - kCell, 46, kCell);
    const bool hovered = m_hover == kPreferences;
    if (hovered)
        p.fillRect(prefs, c(ThemeColors::fill));
    const QIcon gear = TessanIcons::icon(QStringLiteral("settings"), 20,
                                         c(hovered ? ThemeColors::textSecondary : ThemeColors::textDisabled));
    gear.paint(&p, iconRectIn(prefs), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
}

} // namespace ostrel::tessan
