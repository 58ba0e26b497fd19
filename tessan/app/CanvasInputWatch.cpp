#include "app/CanvasInputWatch.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace ostrel::tessan {

CanvasInputWatch::CanvasInputWatch(QWidget *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
}

bool CanvasInputWatch::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::MouseButtonRelease) || !m_view)
        return QObject::eventFilter(watched, event);
    // The page's widget takes the view's input; an event passed up from it to the view is the same one.
    QWidget *page = m_view->focusProxy() ? m_view->focusProxy() : m_view.data();
    if (watched != page)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        // A modifier alone edits nothing; the key it goes with is counted when it comes.
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Control:
        case Qt::Key_Shift:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_CapsLock:
            return QObject::eventFilter(watched, event);
        default:
            break;
        }
    }
    ++m_count;
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel::tessan
