/*
 * Paints the application's widgets in flat token colours by overriding QProxyStyle. Qt calls these
 * methods while it lays out and paints: pixelMetric and styleHint set sizes and behaviour, the
 * three draw methods pick a case by element, and whatever has no case here goes on to the base
 * class. Colours are looked up at each paint, but the icons from standardIcon are pixmaps that
 * keep the colours they were made with. The helpers that draw frames, glyphs and handles leave
 * pen, brush, font or render hints changed, so their callers wrap them in save and restore.
 */
#include "ostrel/style/OstrelStyle.h"

#include <QApplication>
#include <QDockWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOption>
#include <QTabBar>

#include <cmath>

namespace ostrel::tessan {

namespace {

QColor tok(ColorToken t) { return tokenColor(t); }

// The width of 1 is in the painter's units, so the line grows with the screen's pixel ratio.
// Square caps carry the stroke half a pen width past each end point.
QPen hairPen(const QColor &c)
{
    QPen pen(c, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

// The colour is taken by value, so the caller's own stays as it was. The alpha runs from 0 to 255;
// the 31 used for tints below is about 12 percent.
QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// The four numbers are added to the edges as they are, so moving inward takes positive values for
// left and top but negative ones for right and bottom.
QRect inset(const QRect &r, int l, int t, int rr, int b) { return r.adjusted(l, t, rr, b); }

// Draws both the outline and the background of an input. Focus swaps the outline colour and adds a
// second ring inside it.
void drawInputFrame(QPainter *p, const QRect &rect, bool focus, const QBrush &brush)
{
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(hairPen(focus ? moduleAccentColor() : tok(ColorToken::borderStrong)));
    p->setBrush(brush);
    p->drawRoundedRect(inset(rect, 0, 0, -1, -1), 8, 8);
    if (focus) {
        p->setPen(hairPen(focusRingColor()));
        p->setBrush(Qt::NoBrush);
        // One step inside the outer outline on all four sides. The radius drops from 8 to 7 with
        // it, which keeps the two curves parallel at the corners.
        p->drawRoundedRect(inset(rect, 1, 1, -2, -2), 7, 7);
    }
}

void drawSmallGlyph(QPainter *p, const QRect &rect, const QString &glyph)
{
    // A part that the control does not show can have an invalid rectangle, and then nothing is
    // drawn.
    if (!rect.isValid())
        return;
    QFont f = p->font();
    f.setPixelSize(9);
    p->setFont(f);
    p->setPen(tok(ColorToken::muted));
    p->drawText(rect, Qt::AlignCenter, glyph);
}

void drawRoundHandle(QPainter *p, const QRect &rect, bool active)
{
    const QRect r = inset(rect, 2, 2, -2, -2);
    // Half the shorter side gives fully round ends in both orientations: a 12 by 80 slider shrinks
    // to 8 by 76 and gets a radius of 4.
    const int radius = std::min(r.width(), r.height()) / 2;
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(Qt::NoPen);
    p->setBrush(tok(active ? ColorToken::muted : ColorToken::border));
    p->drawRoundedRect(r, radius, radius);
}

} // namespace

// Qt uses these numbers for layout as well as painting, so a change here moves contents and hit
// areas too. Metrics not listed, such as the width of a tab's close button, come from the base
// style.
int OstrelStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_DefaultFrameWidth: return 1;
    case PM_TabBarTabHSpace: return 16;
    case PM_TabBarTabVSpace: return 6;
    // Width and height share one value to keep the check box square. drawPrimitive places the tick
    // in fractions of the box, so it scales with this number.
    case PM_IndicatorWidth:
    case PM_IndicatorHeight: return 15;
    case PM_ToolBarFrameWidth: return 0;
    case PM_ToolBarItemSpacing: return 2;
    // Room for the extension button's 16-px chevron inside a toolbar button's padding and border.
    case PM_ToolBarExtensionExtent: return 26;
    case PM_DockWidgetTitleMargin: return 4;
    case PM_DockWidgetTitleBarButtonMargin: return 2;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int OstrelStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                           QStyleHintReturn *returnData) const
{
    // The hint is a yes or no question, so 0 leaves the standard icons off the buttons in dialog
    // button boxes.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    // The bullet, not the large circle: a password reads as a row of small dots at any size.
    if (hint == SH_LineEdit_PasswordCharacter)
        return 0x2022;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// A clear 16-point square at the screen's pixel ratio, for a glyph drawn in points.
static QPixmap blankGlyph()
{
    // Without an application object the ratio falls back to 1. At a ratio of 1.25 the side is 20
    // pixels, and setting the ratio on the pixmap lets painters still work in 16 points.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int side = int(std::lround(16 * ratio));
    QPixmap pm(side, side);
    pm.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it must be cleared before anything is blended onto
    // it.
    pm.fill(Qt::transparent);
    return pm;
}

// A circle colour with zero alpha means that no disc is drawn behind the cross.
QPixmap tabCloseGlyph(const QColor &cross, const QColor &circle)
{
    QPixmap pm = blankGlyph();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (circle.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(circle);
        // The half-point margin keeps the smoothed edge of the disc inside the 16-point square.
        // Its centre is 0.5 + 7.5 = 8, the same point where the arms of the cross meet.
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    }
    QPen pen(cross, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    p.setPen(pen);
    p.drawLine(QPointF(5, 5), QPointF(11, 11));
    p.drawLine(QPointF(11, 5), QPointF(5, 11));
    return pm;
}

// The shape is laid out once, for a row. For a column the transform swaps x and y, so a tip at
// (13, 8) lands on (8, 13) and points down.
QPixmap toolbarExtensionGlyph(const QColor &colour, Qt::Orientation orientation)
{
    QPixmap pm = blankGlyph();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(colour, 1.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Two chevrons pointing where the toolbar goes on: right for a row, down for a column.
    if (orientation == Qt::Vertical)
        p.setTransform(QTransform(0, 1, 1, 0, 0, 0));
    // Each chevron is 4.5 deep, so the pair spans 3.5 to 13 across, with both tips at the middle
    // height of 8.
    for (const qreal x : {3.5, 8.5})
        p.drawPolyline(QPolygonF({QPointF(x, 3.5), QPointF(x + 4.5, 8), QPointF(x, 12.5)}));
    return pm;
}

// Icons are built anew on each call, from the colours in force at that moment. A caller that keeps
// one has to ask again after a theme or accent change to get the new colours.
QIcon OstrelStyle::standardIcon(StandardPixmap sp, const QStyleOption *option, const QWidget *widget) const
{
    if (sp == SP_ToolBarHorizontalExtensionButton || sp == SP_ToolBarVerticalExtensionButton) {
        // Qt's own is a few faint pixels; the toolbar's "more" must be seen at a glance.
        const Qt::Orientation orientation = sp == SP_ToolBarVerticalExtensionButton ? Qt::Vertical : Qt::Horizontal;
        QIcon icon;
        icon.addPixmap(toolbarExtensionGlyph(tok(ColorToken::text), orientation), QIcon::Normal);
        icon.addPixmap(toolbarExtensionGlyph(tok(ColorToken::textDisabled), orientation), QIcon::Disabled);
        return icon;
    }
    if (sp != SP_TabCloseButton)
        return QProxyStyle::standardIcon(sp, option, widget);
    const QColor accentCircle = withAlpha(moduleAccentColor(), 31);
    QIcon icon;
    // At rest there is just a muted cross. The Active and Selected modes add the tinted disc and
    // the error colour. Only the Off state is filled in, and QIcon falls back to it when On is
    // asked for.
    icon.addPixmap(tabCloseGlyph(tok(ColorToken::muted), Qt::transparent), QIcon::Normal, QIcon::Off);
    icon.addPixmap(tabCloseGlyph(tok(ColorToken::error), accentCircle), QIcon::Active, QIcon::Off);
    icon.addPixmap(tabCloseGlyph(tok(ColorToken::error), accentCircle), QIcon::Selected, QIcon::Off);
    icon.addPixmap(tabCloseGlyph(tok(ColorToken::textDisabled), Qt::transparent), QIcon::Disabled, QIcon::Off);
    return icon;
}

void OstrelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *p,
                                const QWidget *widget) const
{
    // The cases below read the option and paint without checking again, so a call that lacks
    // either one goes to the base class first.
    if (!option || !p) {
        QProxyStyle::drawPrimitive(element, option, p, widget);
        return;
    }
    const QRect r = option->rect;
    const bool focus = option->state & State_HasFocus;
    const bool hover = option->state & State_MouseOver;
    switch (element) {
    case PE_FrameDockWidget:
        p->save();
        p->setPen(hairPen(tok(ColorToken::border)));
        p->setBrush(Qt::NoBrush);
        // With a pen one wide, Qt's outline of a rectangle reaches one unit past its width and
        // height. Shrinking by one makes up for that: a 100-wide frame is drawn as 99 and fills
        // exactly 100.
        p->drawRect(inset(r, 0, 0, -1, -1));
        p->restore();
        return;
    case PE_FrameFocusRect:
        // Returning without calling the base class means that push buttons and tab bars get no
        // focus rectangle at all.
        if (qobject_cast<const QPushButton *>(widget) || qobject_cast<const QTabBar *>(widget))
            return;
        p->save();
        p->setPen(hairPen(moduleAccentColor()));
        p->setBrush(Qt::NoBrush);
        p->drawRect(inset(r, 1, 1, -1, -1));
        p->restore();
        return;
    case PE_FrameLineEdit:
        p->save();
        drawInputFrame(p, r, focus, tok(ColorToken::inputBg));
        p->restore();
        return;
    // These two are meant to be invisible, and handing them to the base class would bring its own
    // frame and handle back.
    case PE_FrameTabWidget:
    case PE_IndicatorDockWidgetResizeHandle:
        return;
    case PE_PanelButtonTool: {
        const bool sunken = option->state & State_Sunken;
        // A button at rest paints no panel, so the background of its toolbar shows through.
        if (!sunken && !hover)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        // Pressed is tested before hover because a pressed button usually has the mouse over it as
        // well. Only the pressed look has an outline.
        if (sunken) {
            p->setPen(hairPen(moduleAccentColor()));
            p->setBrush(selectionBgColor());
        } else {
            p->setPen(Qt::NoPen);
            p->setBrush(tok(ColorToken::fill));
        }
        p->drawRoundedRect(inset(r, 0, 0, -1, -1), 8, 8);
        p->restore();
        return;
    }
    // Builds one cell of the tree's connecting lines, and an expand arrow if the item has
    // children. The line parts meet at the centre of the cell, so neighbouring cells join up
    // without gaps.
    case PE_IndicatorBranch: {
        p->save();
        const int cx = r.left() + r.width() / 2;
        const int cy = r.top() + r.height() / 2;
        p->setPen(hairPen(tok(ColorToken::borderSubtle)));
        // State_Sibling means that another item follows at this level, so the vertical line runs
        // the full height to reach it.
        const bool sibling = option->state & State_Sibling;
        if (sibling)
            p->drawLine(cx, r.top(), cx, r.bottom());
        if (option->state & State_Item) {
            // The last item at its level has nothing below it, so its vertical line stops at the
            // centre and forms an elbow. In a cell 20 high that starts at 0, it runs from 0 to 10.
            if (!sibling)
                p->drawLine(cx, r.top(), cx, cy);
            p->drawLine(cx, cy, r.right(), cy);
        }
        if (option->state & State_Children) {
            // Smoothing is turned on only now, for the slanted edges of the arrow; the straight
            // lines above were drawn before it.
            p->setRenderHint(QPainter::Antialiasing, true);
            p->setPen(Qt::NoPen);
            p->setBrush(tok(ColorToken::muted));
            // The arrow is 7 wide and 7 high, so stepping back 3.5 from the centre puts it in the
            // middle of the cell and over the lines.
            const qreal x0 = cx - 3.5, y0 = cy - 3.5;
            QPolygonF tri;
            if (option->state & State_Open)
                tri << QPointF(x0, y0) << QPointF(x0 + 7, y0) << QPointF(x0 + 3, y0 + 7);
            else
                tri << QPointF(x0, y0) << QPointF(x0 + 7, y0 + 3) << QPointF(x0, y0 + 7);
            p->drawPolygon(tri);
        }
        p->restore();
        return;
    }
    case PE_IndicatorCheckBox: {
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        // Moving the edges in by half a unit puts the centre of the one-wide pen in the middle of
        // a pixel, which keeps the smoothed outline sharp. A 15 by 15 indicator gives a 14 by 14
        // box.
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        const bool marked = on || partial;
        const bool enabled = option->state & State_Enabled;
        QColor fillC, borderC;
        // The mark is tested before hover, so hovering changes just the border of an enabled,
        // empty box. A disabled box that is marked loses the accent but keeps its mark, in the
        // muted colour.
        if (marked && enabled) {
            fillC = borderC = moduleAccentColor();
        } else if (marked) {
            fillC = tok(ColorToken::fill);
            borderC = tok(ColorToken::border);
        } else if (enabled) {
            fillC = tok(ColorToken::inputBg);
            borderC = tok(hover ? ColorToken::muted : ColorToken::border);
        } else {
            fillC = tok(ColorToken::surface);
            borderC = tok(ColorToken::borderSubtle);
        }
        p->setPen(hairPen(borderC));
        p->setBrush(fillC);
        p->drawRoundedRect(box, 4, 4);
        if (marked) {
            p->setBrush(Qt::NoBrush);
            p->setPen(QPen(enabled ? QColor(QStringLiteral("#ffffff")) : tok(ColorToken::muted), 2, Qt::SolidLine,
                           Qt::RoundCap, Qt::RoundJoin));
            const qreal w = box.width(), h = box.height(), l = box.left(), t = box.top();
            // If both state bits are set, On wins and the tick is drawn, not the dash.
            if (partial && !on) {
                // The dash leaves 26 percent free at either end: in a box 14 wide that is 3.64 on
                // each side.
                const qreal y = box.center().y();
                p->drawLine(QPointF(l + 0.26 * w, y), QPointF(box.right() - 0.26 * w, y));
            } else {
                QPainterPath path;
                // In a 14 by 14 box starting at 0.5, the tick begins at about (4, 7.9), dips to
                // (6.5, 10.4) and ends at (11.1, 4.7).
                path.moveTo(l + 0.25 * w, t + 0.53 * h);
                path.lineTo(l + 0.43 * w, t + 0.71 * h);
                path.lineTo(l + 0.76 * w, t + 0.30 * h);
                p->drawPath(path);
            }
        }
        p->restore();
        return;
    }
    case PE_PanelItemViewItem: {
        const bool selected = option->state & State_Selected;
        // Selection comes before hover, so a selected row does not change under the mouse.
        if (selected) {
            p->save();
            p->fillRect(r, withAlpha(moduleAccentColor(), 31));
            // Painted after the tint so that the two-wide bar at the left edge keeps the full
            // accent colour.
            p->fillRect(QRect(r.left(), r.top(), 2, r.height()), moduleAccentColor());
            p->restore();
        } else if (hover) {
            p->fillRect(r, tok(ColorToken::fill));
        }
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, p, widget);
    }
}

void OstrelStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *p,
                              const QWidget *widget) const
{
    if (!option || !p) {
        QProxyStyle::drawControl(element, option, p, widget);
        return;
    }
    const QRect r = option->rect;
    switch (element) {
    // Paints the whole tab, text included, in one go. That is why the separate shape and label
    // elements further down do nothing.
    case CE_TabBarTab: {
        // The cast gives null when the option is of another type. Nothing is drawn then, and the
        // same holds for the other casts in this file.
        const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
        if (!tab)
            return;
        p->save();
        const bool selected = tab->state & State_Selected;
        const bool hover = tab->state & State_MouseOver;
        QColor textC;
        if (selected) {
            p->fillRect(r, tok(ColorToken::surface));
            textC = tok(ColorToken::text);
            p->setPen(QPen(moduleAccentColor(), 2));
            p->drawLine(r.bottomLeft(), r.bottomRight());
        } else {
            p->fillRect(r, tok(hover ? ColorToken::fill : ColorToken::bg));
            textC = tok(hover ? ColorToken::text : ColorToken::muted);
            p->setPen(hairPen(tok(ColorToken::borderSubtle)));
            p->drawLine(r.bottomLeft(), r.bottomRight());
        }
        QRect textRect = r;
        // A closable tab keeps its right end free for the close button, and the text is centred in
        // what remains. Asking through proxy() lets a style wrapped around this one change the
        // width.
        if (const auto *bar = qobject_cast<const QTabBar *>(widget); bar && bar->tabsClosable())
            textRect.setRight(textRect.right() - proxy()->pixelMetric(PM_TabCloseIndicatorWidth, option, widget));
        QFont f = p->font();
        f.setPixelSize(13);
        p->setFont(f);
        p->setPen(textC);
        // Must come after the font is set, because the text is measured with the painter's current
        // font. Measuring at another size would cut it too early or too late.
        const QString text = p->fontMetrics().elidedText(tab->text, Qt::ElideRight, textRect.width());
        p->drawText(textRect, Qt::AlignCenter, text);
        p->restore();
        return;
    }
    // The tab parts are already covered by CE_TabBarTab. The scroll bar has no arrow buttons to
    // paint, since CC_ScrollBar draws the bar and its handle itself.
    case CE_TabBarTabShape:
    case CE_TabBarTabLabel:
    case CE_ScrollBarAddLine:
    case CE_ScrollBarSubLine:
        return;
    case CE_MenuItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            return;
        p->save();
        // A separator has no label, check mark or selection, so it is finished here, with its own
        // restore to match the save above.
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            const int y = r.top() + r.height() / 2;
            p->setPen(hairPen(tok(ColorToken::borderSubtle)));
            p->drawLine(r.left() + 4, y, r.right() - 4, y);
            p->restore();
            return;
        }
        const bool selected = item->state & State_Selected;
        // The square background goes first, so the corners around the rounded highlight show the
        // menu's surface colour.
        p->fillRect(r, tok(ColorToken::surface));
        if (selected) {
            p->setRenderHint(QPainter::Antialiasing, true);
            p->setPen(Qt::NoPen);
            p->setBrush(selectionBgColor());
            p->drawRoundedRect(inset(r, 3, 1, -3, -1), 8, 8);
        }
        QFont f = item->font;
        f.setPixelSize(13);
        p->setFont(f);
        const QColor textC = tok(selected ? ColorToken::textBright : ColorToken::text);
        p->setPen(textC);
        // The check mark takes 16 units from the fourth onward and so ends at 20, while labels
        // start at 24. Checked and unchecked items therefore line up.
        if (item->checked)
            p->drawText(QRect(r.left() + 4, r.top(), 16, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        QStringLiteral("\u2713"));
        QString label = item->text;
        QString shortcut;
        // Qt passes label and shortcut as one string with a tab between them. For "Open\tCtrl+O"
        // the tab is at 4, which gives "Open" and "Ctrl+O"; without a tab the shortcut stays
        // empty.
        if (const int tab = label.indexOf(QLatin1Char('\t')); tab >= 0) {
            shortcut = label.mid(tab + 1);
            label = label.left(tab);
        }
        // The mnemonic flag turns the ampersand in "&Open" into an underlined O.
        p->drawText(inset(r, 24, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, label);
        if (!shortcut.isEmpty()) {
            p->setPen(tok(selected ? ColorToken::textBright : ColorToken::muted));
            p->drawText(inset(r, 0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter, shortcut);
        }
        p->restore();
        return;
    }
    case CE_MenuBarItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            return;
        p->save();
        // Either bit is enough for the highlight, so an entry looks the same under the mouse and
        // while its menu is open. Otherwise only the text is painted.
        if (item->state & (State_Selected | State_Sunken)) {
            p->setRenderHint(QPainter::Antialiasing, true);
            p->setPen(Qt::NoPen);
            p->setBrush(tok(ColorToken::fill));
            p->drawRoundedRect(inset(r, 2, 2, -2, -2), 8, 8);
        }
        QFont f = item->font;
        f.setPixelSize(13);
        p->setFont(f);
        p->setPen(tok(ColorToken::text));
        p->drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, item->text);
        p->restore();
        return;
    }
    case CE_ToolButtonLabel: {
        const auto *tb = qstyleoption_cast<const QStyleOptionToolButton *>(option);
        if (!tb)
            return;
        p->save();
        const bool sunken = tb->state & State_Sunken;
        const bool hover = tb->state & State_MouseOver;
        const bool enabled = tb->state & State_Enabled;
        if (tb->icon.isNull() || !tb->text.isEmpty()) {
            QFont f = p->font();
            f.setPixelSize(13);
            p->setFont(f);
            p->setPen(sunken ? moduleAccentColor() : tok(hover ? ColorToken::text : ColorToken::textSecondary));
            p->drawText(r, Qt::AlignCenter, tb->text);
        } else {
            // Disabled is tested first, so a greyed icon does not light up under the mouse. Hover
            // and press share the Active pixmap, and a checked button uses the icon's On state.
            const QIcon::Mode mode = !enabled ? QIcon::Disabled : ((hover || sunken) ? QIcon::Active : QIcon::Normal);
            const QIcon::State state = (tb->state & State_On) ? QIcon::On : QIcon::Off;
            QRect iconRect(QPoint(0, 0), tb->iconSize);
            iconRect.moveCenter(r.center());
            tb->icon.paint(p, iconRect, Qt::AlignCenter, mode, state);
        }
        p->restore();
        return;
    }
    case CE_Header: {
        const auto *h = qstyleoption_cast<const QStyleOptionHeader *>(option);
        if (!h)
            return;
        p->save();
        p->fillRect(r, tok(ColorToken::bg));
        p->setPen(hairPen(tok(ColorToken::borderSubtle)));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        // The vertical line divides a section from the next one, so the last section and a lone
        // one go without it.
        if (h->position != QStyleOptionHeader::End && h->position != QStyleOptionHeader::OnlyOneSection)
            p->drawLine(r.topRight(), r.bottomRight());
        QFont f = p->font();
        f.setPixelSize(11);
        p->setFont(f);
        p->setPen(tok(ColorToken::muted));
        p->drawText(inset(r, 6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, h->text);
        p->restore();
        return;
    }
    case CE_RubberBand:
        p->save();
        // The fill is mostly transparent so that the items under the band stay visible while it is
        // dragged.
        p->fillRect(r, withAlpha(moduleAccentColor(), 31));
        p->setPen(hairPen(moduleAccentColor()));
        p->setBrush(Qt::NoBrush);
        p->drawRect(inset(r, 0, 0, -1, -1));
        p->restore();
        return;
    case CE_DockWidgetTitle: {
        const auto *dw = qstyleoption_cast<const QStyleOptionDockWidget *>(option);
        if (!dw)
            return;
        p->save();
        p->fillRect(r, tok(ColorToken::bg));
        p->setPen(hairPen(tok(ColorToken::borderSubtle)));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        QFont f = p->font();
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        p->setFont(f);
        p->setPen(tok(ColorToken::textSecondary));
        // The 22 units kept free on the right hold the fold arrow, whose box starts 18 units from
        // the right edge, so the text rectangle and the arrow do not overlap.
        p->drawText(inset(r, 8, 0, -22, 0), Qt::AlignLeft | Qt::AlignVCenter, dw->title.toUpper());
        // Read from a dynamic property on the widget. If there is no widget or the property was
        // never set, the title counts as expanded and gets the downward arrow.
        const bool collapsed = widget && widget->property("collapsed").toBool();
        p->setPen(tok(ColorToken::muted));
        p->drawText(QRect(r.right() - 18, r.top(), 16, r.height()), Qt::AlignCenter,
                    collapsed ? QStringLiteral("\u25B6") : QStringLiteral("\u25BC"));
        p->restore();
        return;
    }
    case CE_ScrollBarSlider:
        p->save();
        // Here the mouse-over state decides the brighter colour, whereas CC_ScrollBar goes by the
        // active sub-control.
        drawRoundHandle(p, r, option->state & State_MouseOver);
        p->restore();
        return;
    case CE_ToolBar:
        p->save();
        p->fillRect(r, tok(ColorToken::bg));
        p->setPen(hairPen(tok(ColorToken::borderSubtle)));
        p->drawLine(r.bottomLeft(), r.bottomRight());
        p->restore();
        return;
    default:
        QProxyStyle::drawControl(element, option, p, widget);
    }
}

void OstrelStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *p,
                                     const QWidget *widget) const
{
    if (!option || !p) {
        QProxyStyle::drawComplexControl(control, option, p, widget);
        return;
    }
    const bool focus = option->state & State_HasFocus;
    switch (control) {
    case CC_SpinBox: {
        const auto *sb = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
        if (!sb)
            return;
        p->save();
        // Without a frame the background is skipped too, because drawInputFrame paints both; only
        // the arrows remain.
        if (sb->frame)
            drawInputFrame(p, sb->rect, focus, tok(ColorToken::inputBg));
        // Drawn after the frame, whose fill would otherwise cover the arrows. The rectangles come
        // from the same query that Qt uses for hit testing, so each arrow sits on the area that
        // reacts to clicks.
        drawSmallGlyph(p, proxy()->subControlRect(CC_SpinBox, sb, SC_SpinBoxUp, widget), QStringLiteral("\u25B2"));
        drawSmallGlyph(p, proxy()->subControlRect(CC_SpinBox, sb, SC_SpinBoxDown, widget), QStringLiteral("\u25BC"));
        p->restore();
        return;
    }
    case CC_ComboBox: {
        const auto *cb = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (!cb)
            return;
        p->save();
        const bool hover = cb->state & State_MouseOver;
        // Covers the frame and background only. Qt paints the current text separately as
        // CE_ComboBoxLabel, which drawControl leaves to the base class.
        drawInputFrame(p, cb->rect, focus, tok(hover ? ColorToken::fill : ColorToken::surface));
        drawSmallGlyph(p, proxy()->subControlRect(CC_ComboBox, cb, SC_ComboBoxArrow, widget), QStringLiteral("\u25BC"));
        p->restore();
        return;
    }
    case CC_ScrollBar: {
        const auto *sl = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!sl)
            return;
        p->save();
        // The fill covers the whole bar, so the handle has to be painted after it.
        p->fillRect(sl->rect, tok(ColorToken::bg));
        const QRect slider = proxy()->subControlRect(CC_ScrollBar, sl, SC_ScrollBarSlider, widget);
        if (slider.isValid())
            drawRoundHandle(p, slider, sl->activeSubControls & SC_ScrollBarSlider);
        p->restore();
        return;
    }
    default:
        QProxyStyle::drawComplexControl(control, option, p, widget);
    }
}

} // namespace ostrel::tessan
