/*
 * Works the window's lists and menus with real clicks and keys, to show that edit commands stay
 * quiet while a list has the focus and that menu entries can be reached by mouse. Widget positions
 * are turned into X server positions and handed to the canvas helpers, and each step is waited for
 * before the next, since input sent too early would go to whatever has the focus or lies under the
 * pointer then.
 */
#include "DockEditKeys.h"

#include "CanvasRoad.h"

#include "app/TessanMainWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace dockeditkeys {

constexpr int kDockKeysWaitMs = 30000;

// The X server counts in device pixels.
QPoint onScreen(const QWidget *widget, const QPoint &local)
{
    // With a ratio of 2, a point that Qt maps to (100,50) is sent as (200,100).
    return widget->mapToGlobal(local) * widget->devicePixelRatio();
}

} // namespace dockeditkeys

namespace windowtest {

using dockeditkeys::kDockKeysWaitMs;
using dockeditkeys::onScreen;

// Returns an empty string when all went well, otherwise what went wrong. The commands are object
// names of the window's actions and the keys are xdotool combinations; the two lists need not be
// of equal length.
QString editKeysInList(ostrel::tessan::TessanMainWindow *window, QAbstractItemView *list, const QStringList &commands,
                       const QStringList &keys)
{
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, kDockKeysWaitMs))
        return QStringLiteral("the list is not shown");
    // Below the last row where there is room: the click then opens nothing of its own.
    QPoint spot(40, list->viewport()->height() - 4);
    // In a viewport 200 high the spot is at y 196. If a row lies there the click moves to y 10
    // near the top, where it may select a row.
    if (list->indexAt(spot).isValid())
        spot.setY(10);
    if (!canvastest::clickAt(onScreen(list->viewport(), spot)) ||
        !QTest::qWaitFor([list] { return list->hasFocus(); }, kDockKeysWaitMs))
        return QStringLiteral("the list took no focus");
    QList<std::shared_ptr<QSignalSpy>> triggered;
    for (const QString &name : commands) {
        auto *action = window->findChild<QAction *>(name);
        if (!action)
            return name + QStringLiteral(" is missing");
        // Checked only now that the list has the focus. The spies are then in place before the
        // first key, so a command that fires in spite of being off is still caught.
        if (action->isEnabled())
            return name + QStringLiteral(" is on in the list");
        triggered << std::make_shared<QSignalSpy>(action, &QAction::triggered);
    }
    for (const QString &key : keys)
        if (!canvastest::keys(key))
            return QStringLiteral("could not press ") + key;
    // Serves as an end mark: keys arrive in the order sent, so once the search field has the focus
    // the window has dealt with those before it. Without it, the check below could pass simply
    // because the keys were still on their way.
    if (!canvastest::keys(QStringLiteral("ctrl+k")) || !QTest::qWaitFor(
                                                            [] {
                                                                QWidget *focus = QApplication::focusWidget();
                                                                return focus && focus->objectName() ==
                                                                                    QLatin1String("toolbarProjectSearch");
                                                            },
                                                            kDockKeysWaitMs))
        return QStringLiteral("Ctrl+K did not reach the search field");
    // The spies were added in the order of the commands, so the same index names the command that
    // fired.
    for (qsizetype i = 0; i < commands.size(); ++i)
        if (!triggered.at(i)->isEmpty())
            return commands.at(i) + QStringLiteral(" was triggered from the list");
    return {};
}

bool chooseWithMouse(ostrel::tessan::TessanMainWindow *window, const QString &menu, const QString &action)
{
    // The empty submenu name makes the longer form look for the entry in the menu itself.
    return chooseWithMouse(window, menu, QString(), action);
}

bool chooseWithMouse(ostrel::tessan::TessanMainWindow *window, const QString &menu, const QString &submenu,
                     const QString &action)
{
    auto *popup = window->menuBar()->findChild<QMenu *>(menu);
    auto *entry = window->findChild<QAction *>(action);
    if (!popup || !entry)
        return false;
    const QRect title = window->menuBar()->actionGeometry(popup->menuAction());
    // Being visible is not enough: the menu also has to be the active popup, so that the next
    // click goes to it.
    if (!canvastest::clickAt(onScreen(window->menuBar(), title.center())) ||
        !QTest::qWaitFor([popup] { return popup->isVisible() && QApplication::activePopupWidget() == popup; },
                         kDockKeysWaitMs))
        return false;
    if (!submenu.isEmpty()) {
        auto *inner = popup->findChild<QMenu *>(submenu);
        if (!inner)
            return false;
        const QRect opener = popup->actionGeometry(inner->menuAction());
        if (opener.isEmpty() || !canvastest::clickAt(onScreen(popup, opener.center())) ||
            !QTest::qWaitFor([inner] { return inner->isVisible() && QApplication::activePopupWidget() == inner; },
                             kDockKeysWaitMs))
            return false;
        // From here on the entry's row is looked up in the submenu.
        popup = inner;
    }
    QSignalSpy chosen(entry, &QAction::triggered);
    // The row is read after the menu is shown and laid out. It is empty for an entry that is not
    // in this menu, which ends the call without a click. A disabled entry does not trigger, so it
    // fails only after the full wait.
    const QRect row = popup->actionGeometry(entry);
    return !row.isEmpty() && canvastest::clickAt(onScreen(popup, row.center())) &&
           QTest::qWaitFor([&chosen] { return !chosen.isEmpty(); }, kDockKeysWaitMs);
}

} // namespace windowtest
