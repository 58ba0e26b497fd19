#include "app/ContextMenuKeyRouter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMainWindow>

namespace ostrel::tessan {

ContextMenuKeyRouter::ContextMenuKeyRouter(QMainWindow *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
}

bool ContextMenuKeyRouter::asksForMenu(const QKeyEvent *event, const QWidget *focus) const
{
    const QKeyCombination combo = event->keyCombination();
    if (combo.key() != Qt::Key_F10 || (combo.keyboardModifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier)
        return false;
    if (!m_window || !focus || !focus->isEnabled() || QApplication::activePopupWidget())
        return false;
    // The canvas page maps the key itself.
    for (const QObject *o = focus; o; o = o->parent()) {
        const QByteArrayView name(o->metaObject()->className());
        if (name.contains("WebEngine") || name.contains("RenderWidget"))
            return false;
    }
    // The window's own widgets, its floating docks and its dialogs; other windows keep their keys.
    for (const QWidget *w = focus; w; w = w->parentWidget())
        if (w == m_window)
            return true;
    return false;
}

bool ContextMenuKeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // Every widget up the chain sees the same key; act only on the one it was sent to.
    QWidget *focus = QApplication::focusWidget();
    if (watched != focus || !asksForMenu(static_cast<QKeyEvent *>(event), focus))
        return QObject::eventFilter(watched, event);
    // Where the Menu key puts it: at the text cursor or the current item.
    const QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at),
                           static_cast<QKeyEvent *>(event)->modifiers());
    QApplication::sendEvent(focus, &menu);
    return true;
}

} // namespace ostrel::tessan
