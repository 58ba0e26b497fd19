/*
 * Paints the grounds of a tab strip and picks its label colours; the strip goes first, since its
 * fill would cover the tabs.
 */
#include "TabStrip.h"

#include "StripPaint.h"

#include <QPainter>

namespace ostrel::tessan::strip {

void paintTabStrip(QPainter &p, const QRect &strip)
{
    p.fillRect(strip, c(ThemeColors::bg));
    p.fillRect(QRect(strip.left(), strip.bottom(), strip.width(), 1), c(ThemeColors::border));
}

void paintTabGround(QPainter &p, const QRect &tab, bool current, bool hovered)
{
    // QRect's bottom is its last row: a tab over rows 0 to 29 gets rows 28 and 29.
    if (current)
        p.fillRect(QRect(tab.left(), tab.bottom() - 1, tab.width(), 2), moduleAccentColor());
    else if (hovered)
        p.fillRect(tab, c(ThemeColors::fill));
}

QColor tabTextColor(bool current, bool disabled)
{
    if (disabled)
        return c(ThemeColors::textDisabled);
    return c(current ? ThemeColors::text : ThemeColors::muted);
}

} // namespace ostrel::tessan::strip
