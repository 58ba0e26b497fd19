#pragma once
// The designer's edit keys pressed in a docked list, and edit commands chosen from the menu bar
// with the mouse, through the window system as a user does.
#include <QString>
#include <QStringList>

class QAbstractItemView;

namespace ostrel::tessan {
class TessanMainWindow;
}

namespace windowtest {

// Clicks into the list (below its rows where there is room), checks the commands are off there, presses the keys and waits until
// Ctrl+K, pressed after them through the same queue, has moved the focus: they were handled by
// then. Empty when none of the commands was triggered; else what went wrong.
QString editKeysInList(ostrel::tessan::TessanMainWindow *window, QAbstractItemView *list, const QStringList &commands,
                       const QStringList &keys);
// Opens the menu from the menu bar and clicks the entry with the mouse; false when either is out of reach.
bool chooseWithMouse(ostrel::tessan::TessanMainWindow *window, const QString &menu, const QString &action);
// The same for an entry of a submenu of that menu, opened by a click on its row.
bool chooseWithMouse(ostrel::tessan::TessanMainWindow *window, const QString &menu, const QString &submenu,
                     const QString &action);

} // namespace windowtest
