#pragma once
// The designer's context and drop-down menus open without a loop of their own: the call that
// opens one returns with it up, and the test picks from it where the test runs.
#include "NestedLoopGuard.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QTest>

#include <functional>

namespace ostrel::tessan::test {

// Runs `open` and hands back the menu it left up (of that object name, when one is given). A menu
// run in a loop of its own is closed from inside that loop, so the call returns and nothing is
// handed back: the test fails where it looks for the menu instead of waiting for ever.
inline QMenu *menuLeftUpBy(const std::function<void()> &open, const QString &objectName = {})
{
    // What a menu closed a moment ago posted is handled first: handled once the next one is up, it
    // would close that one.
    QCoreApplication::processEvents();
    tessantest::NestedLoopGuard guard;
    open();
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (guard.nested || !menu || !menu->isVisible() || (!objectName.isEmpty() && menu->objectName() != objectName))
        return nullptr;
    return menu;
}

// The entry of `menu` (not of its submenus) with that text, or null.
inline QAction *menuEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Picks that entry as the keyboard does: the menu closes, then the entry is triggered. False when
// the menu holds no such entry (it is closed then).
inline bool pickMenuEntry(QMenu *menu, const QString &text)
{
    QAction *action = menuEntry(menu, text);
    if (!action) {
        menu->close();
        return false;
    }
    menu->setActiveAction(action);
    QTest::keyClick(menu, Qt::Key_Return);
    return true;
}

} // namespace ostrel::tessan::test
