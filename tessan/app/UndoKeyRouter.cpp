#include "app/UndoKeyRouter.h"

#include "app/FieldHistory.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>

namespace ostrel::tessan {

UndoKeyRouter::UndoKeyRouter(QMainWindow *window, QAction *undo, QAction *redo, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_undo(undo)
    , m_redo(redo)
{
}

bool UndoKeyRouter::keepsOwnKeys(const QWidget *focus, bool redo)
{
    // A field's own typing goes first; with none left the key is the project's, as the menu's
    // Undo is there (a field just made anew, or one whose edit was committed, would swallow it).
    if (const QWidget *field = typingFieldOf(focus, SpinBoxes::Included))
        return fieldHasOwnStep(field, redo);
    // Keys typed into the canvas page stay with the page, which reports them back.
    for (const QObject *o = focus; o; o = o->parent()) {
        const QByteArrayView name(o->metaObject()->className());
        if (name.contains("WebEngine") || name.contains("RenderWidget"))
            return true;
    }
    return false;
}

QAction *UndoKeyRouter::targetFor(const QKeyEvent *event, QWidget *focus) const
{
    QAction *target = nullptr;
    const QKeyCombination combo = event->keyCombination();
    if (event->matches(QKeySequence::Undo))
        target = m_undo;
    else if (event->matches(QKeySequence::Redo) ||
             (combo.key() == Qt::Key_Z && combo.keyboardModifiers() == (Qt::ControlModifier | Qt::ShiftModifier)))
        target = m_redo;
    if (!target || !m_window)
        return nullptr;
    if (!m_window->isActiveWindow() || QApplication::activeModalWidget())
        return nullptr;
    if (!focus || focus->window() != m_window || keepsOwnKeys(focus, target == m_redo))
        return nullptr;
    return target;
}

bool UndoKeyRouter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // Every widget up the chain sees the same key; act only on the one it was sent to.
    QWidget *focus = QApplication::focusWidget();
    if (watched != focus)
        return QObject::eventFilter(watched, event);
    QAction *target = targetFor(static_cast<QKeyEvent *>(event), focus);
    if (!target)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (target->isEnabled())
        target->trigger();
    return true;
}

} // namespace ostrel::tessan
