#include "app/ParkedTabStops.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMainWindow>

namespace ostrel::tessan {

ParkedTabStops::ParkedTabStops(QMainWindow *window)
    : QObject(window)
    , m_window(window)
{
    qApp->installEventFilter(this);
}

bool ParkedTabStops::isParked(const QWidget *widget) const
{
    for (const QWidget *at = widget; at && at != m_window; at = at->parentWidget())
        if (at->parentWidget() == m_window)
            return !m_window->rect().intersects(at->geometry());
    return false;
}

bool ParkedTabStops::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
        return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    auto *widget = static_cast<QWidget *>(watched);
    if ((reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) || widget->window() != m_window
        || !isParked(widget))
        return false;
    // On the same way to the next stop that is on the window.
    const bool forward = reason == Qt::TabFocusReason;
    QWidget *next = widget;
    for (int guard = 0; guard < 10000; ++guard) {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
        if (!next || next == widget)
            return false;
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(m_window) && next->isEnabled()
            && next->window() == m_window && !next->focusProxy() && !isParked(next)) {
            next->setFocus(reason);
            // The parked widget has lost the focus again: its own focus-in would be a stale one.
            return true;
        }
    }
    return false;
}

} // namespace ostrel::tessan
