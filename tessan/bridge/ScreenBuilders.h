#pragma once
// Builders the bridge's edits share: the default root container, the
// conversion of old-form screens, and unique screen, library item and project names.
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>

namespace ostrel::tessan {

// A coordinate root, or a flex root for exactly "flex-row" and "flex-column".
QJsonObject defaultRootContainer(const QString &type, int width, int height);
// A screen with "rootComponent", "rootWidth", "rootHeight" and "widgets" in place of "root" gets a root built from them.
QJsonObject normalizeScreen(const QJsonObject &screen);
// One screen "MainView" with a coordinate root of 800 x 800.
QJsonArray defaultScreens();

// The first of base, base_2 … base_9999, then base_<seconds since 1970>, that is not `taken`.
QString firstFreeName(const QString &base, const std::function<bool(const QString &)> &taken);
// Also free of names that differ only in case: the gateway stores each view as a file named
// after it, so it refuses to save both "Main" and "main"; its folders take the case the project
// already gives them. Nor one of `inherited`, the views the project shows from its parent: an own
// view of that very name would take its place.
QString uniqueScreenName(const QJsonArray &screens, const QString &requested, const QSet<QString> &inherited = {});
// `requested` with each "/" folder in the case a view of `screens` already gives it: the gateway
// refuses to store "area/Pump" beside "Area/Tank".
QString inFoldersAsHeld(const QJsonArray &screens, const QString &requested);
// Names compare ignoring case; the item with ownId never clashes with itself.
QString uniqueLibraryItemName(const QJsonArray &items, const QString &requested, const QString &ownId);
// Names compare ignoring ASCII case, as the gateway compares project names.
QString uniqueProjectName(const QJsonArray &projects, const QString &requested);
int findProjectIndexByName(const QJsonArray &projects, const QString &name);

} // namespace ostrel::tessan
