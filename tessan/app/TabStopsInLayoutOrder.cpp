/*
 * Rebuilds the Tab cycle of registered parts just before a Tab press is handled. The
 * application-wide filter catches the press and runs order on each part still alive; order asks
 * stopsOf for the stops in layout order and chains them one behind another. Working at the press,
 * not when rows are made, means rows built since the last press are included.
 */
#include "app/TabStopsInLayoutOrder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

namespace ostrel::tessan {

namespace {

bool isStop(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

void layoutWidgets(QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            out << w;
        else if (item->layout())
            layoutWidgets(item->layout(), out);
    }
}

void collect(QWidget *w, QList<QWidget *> &out)
{
    if (auto *area = qobject_cast<QScrollArea *>(w); area && area->widget()) {
        collect(area->widget(), out);
        // Added after its content, so the scroll area is the last stop of its own group.
        if (isStop(area))
            out << area;
        return;
    }
    // A stop is not searched further; what it holds inside travels with it in order.
    if (isStop(w)) {
        out << w;
        return;
    }
    QList<QWidget *> children;
    layoutWidgets(w->layout(), children);
    // Children that no layout holds come after the laid-out ones, in child order; child windows
    // have a Tab cycle of their own.
    for (QObject *child : w->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow() && !children.contains(cw))
            children << cw;
    for (QWidget *child : std::as_const(children))
        if (child->parentWidget() == w)
            collect(child, out);
}

} // namespace

TabStopsInLayoutOrder::TabStopsInLayoutOrder(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // On the application, because a focused widget that handles Tab itself would never let the
    // press reach the window.
    qApp->installEventFilter(this);
}

void TabStopsInLayoutOrder::keep(QWidget *part, QWidget *after)
{
    if (part)
        m_parts.append(Part{part, after});
}

QList<QWidget *> TabStopsInLayoutOrder::stopsOf(QWidget *part)
{
    QList<QWidget *> out;
    if (!part)
        return out;
    QList<QWidget *> children;
    layoutWidgets(part->layout(), children);
    for (QObject *child : part->children())
        if (auto *cw = qobject_cast<QWidget *>(child); cw && !cw->isWindow() && !children.contains(cw))
            children << cw;
    for (QWidget *child : std::as_const(children))
        if (child->parentWidget() == part)
            collect(child, out);
    return out;
}

void TabStopsInLayoutOrder::order(QWidget *part, QWidget *after)
{
    const QList<QWidget *> stops = stopsOf(part);
    if (stops.isEmpty() || (!after && stops.size() < 2))
        return;
    // Where the part is entered: after `after`, else the widget before its first stop in the cycle.
    QWidget *window = part->window();
    QWidget *before = after;
    // With the chain window, X, b, a, Y and the layout order a, b, this finds b first and enters
    // after X, giving X, a, b, Y.
    for (QWidget *w = window->nextInFocusChain(); !before && w && w != window; w = w->nextInFocusChain())
        if (stops.contains(w)) {
            before = w->previousInFocusChain();
            break;
        }
    if (!before)
        return;
    for (QWidget *stop : stops) {
        // A stop's own parts (a combo box's field) come with it.
        if (before != stop)
            QWidget::setTabOrder(before, stop);
        before = stop;
        // Moves past the stop's inner widgets, or the next stop would be inserted between a combo
        // box and its field.
        while (before->nextInFocusChain() != window && stop->isAncestorOf(before->nextInFocusChain()))
            before = before->nextInFocusChain();
    }
}

bool TabStopsInLayoutOrder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Once a press, as it reaches the focused widget first (it then goes up to its parents).
    if ((key != Qt::Key_Tab && key != Qt::Key_Backtab) || watched != QApplication::focusWidget()
        || static_cast<QWidget *>(watched)->window() != m_window)
        return false;
    // A deleted part is skipped; a deleted `after` reads as null, and the part is then ordered
    // where its first stop is.
    for (const Part &part : std::as_const(m_parts))
        if (part.part)
            order(part.part, part.after);
    // The press goes on to its usual handling, which moves the focus along the new chain.
    return false;
}

} // namespace ostrel::tessan
