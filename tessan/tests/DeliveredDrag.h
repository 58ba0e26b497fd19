#pragma once
// A drag let go over a widget, delivered as the window delivers one: to the widget under the pointer.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace ostrel::tessan::test {

struct DeliveredDrag
{
    bool entered = false; // the enter and the move over the widget were accepted
    bool dropped = false; // the drop was sent and accepted
};

// Enters, moves and lets go over the centre of `over`; `whileOver` runs between the move and the
// drop. As a platform does, the drop follows only an accepted move; otherwise the drag leaves.
inline DeliveredDrag deliverDrag(QWidget *over, const QMimeData *mime, const std::function<void()> &whileOver = {})
{
    DeliveredDrag outcome;
    QWindow *handle = over ? over->window()->windowHandle() : nullptr;
    if (!handle)
        return outcome;
    const QPoint at = over->window()->mapFromGlobal(over->mapToGlobal(over->rect().center()));
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    outcome.entered = enter.isAccepted() && move.isAccepted();
    if (whileOver)
        whileOver();
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(handle, &leave);
        return outcome;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &drop);
    outcome.dropped = drop.isAccepted();
    return outcome;
}

} // namespace ostrel::tessan::test
