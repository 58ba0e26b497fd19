#pragma once
// What the tab strips share: the strip's ground, each tab's ground and label
// colour, and the tab the pointer is over (the rail, the breadcrumb, the zoom
// cluster and the segmented control follow their pointer the same way).

#include <QColor>
#include <QPoint>
#include <QRect>

class QPainter;

namespace ostrel::tessan::strip {

// The strip's ground and the rule along its foot.
void paintTabStrip(QPainter &p, const QRect &strip);
// A tab's ground: the accent rule under the current tab, a fill under the hovered one.
void paintTabGround(QPainter &p, const QRect &tab, bool current, bool hovered);
// Full text for the current tab, muted for the others, faint for one that is disabled.
QColor tabTextColor(bool current, bool disabled = false);

// The tab under pos among count tabs placed by rectOf(index); -1 for none.
template <typename RectOf>
int tabIndexAt(int count, const QPoint &pos, RectOf rectOf)
{
    for (int i = 0; i < count; ++i) {
        if (rectOf(i).contains(pos))
            return i;
    }
    return -1;
}

// Moves the hover to hit; true when it changed and the widget needs painting.
inline bool followHover(int &hover, int hit)
{
    if (hit == hover)
        return false;
    hover = hit;
    return true;
}

} // namespace ostrel::tessan::strip
