/*
 * Swaps a watched button's icon on Enter and Leave, then passes the event on to the base filter.
 */
#include "inspector/HoverEventFilter.h"

#include <QEvent>
#include <QPushButton>

HoverEventFilter::HoverEventFilter(const QIcon &hoverIcon, const QIcon &normalIcon, QObject *parent)
    : QObject(parent)
    , m_hoverIcon(hoverIcon)
    , m_normalIcon(normalIcon)
{
}

bool HoverEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *button = qobject_cast<QPushButton *>(watched)) {
        // Read at each event, so a button bound while the pointer is over it keeps its icon on
        // Leave.
        const bool bound = button->property("isBound").toBool();
        if (event->type() == QEvent::Enter && !bound)
            button->setIcon(m_hoverIcon);
        else if (event->type() == QEvent::Leave && !bound)
            button->setIcon(m_normalIcon);
    }
    return QObject::eventFilter(watched, event);
}
