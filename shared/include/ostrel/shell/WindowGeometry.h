#pragma once
// A window's place on screen across runs: its geometry, and for a main window
// its docks and toolbars, kept under one key in the kit's settings store.
#include <QString>

class QWidget;

namespace ostrel::shell {

// Applies "<key>/geometry" (and "<key>/state" for a QMainWindow) when saved;
// true when a saved geometry was applied. A state saved under another
// stateVersion is ignored, so a changed dock layout starts from its default.
bool restoreWindowGeometry(QWidget *window, const QString &key, int stateVersion = 0);
// Writes the window's current geometry (and state) under the key.
void saveWindowGeometry(const QWidget *window, const QString &key, int stateVersion = 0);
// Restores now and saves whenever the window is closed or hidden; returns what
// restoreWindowGeometry returned. Call it once, after the window's docks exist.
bool rememberWindowGeometry(QWidget *window, const QString &key, int stateVersion = 0);

} // namespace ostrel::shell
