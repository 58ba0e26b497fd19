/*
 * Sees the keys of the given actions before they fire while the focus is in the dock. The filter
 * works in two stages: on the dock it claims a matching ShortcutOverride, and on the actions it
 * drops a Shortcut event that still got through.
 */
#include "app/DockKeysKept.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace ostrel::tessan {

DockKeysKept::DockKeysKept(QWidget *dock, const QList<QAction *> &actions, std::function<bool()> applies, QObject *parent)
    : QObject(parent)
    , m_dock(dock)
    , m_applies(std::move(applies))
{
    for (QAction *action : actions) {
        m_actions << action;
        action->installEventFilter(this);
    }
    dock->installEventFilter(this);
}

bool DockKeysKept::focusInDock() const
{
    QWidget *focus = QApplication::focusWidget();
    return m_dock && focus && (focus == m_dock || m_dock->isAncestorOf(focus));
}

bool DockKeysKept::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false here lets the action fire; that happens when the focus is outside the dock
    // or the keys are not kept now.
    if (event->type() == QEvent::Shortcut && watched != m_dock)
        return (!m_applies || m_applies()) && focusInDock();
    if (event->type() != QEvent::ShortcutOverride || (m_applies && !m_applies()))
        return QObject::eventFilter(watched, event);
    const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
    for (const QPointer<QAction> &action : std::as_const(m_actions)) {
        if (!action)
            continue;
        for (const QKeySequence &keys : action->shortcuts()) {
            // A shortcut of several chords is no exact match for one press.
            if (keys.matches(pressed) == QKeySequence::ExactMatch) {
                // Claimed for the focused widget: it gets the key as a press, the action does not fire.
                event->accept();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel::tessan
