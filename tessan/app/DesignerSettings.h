#pragma once
// The designer's own preferences, the external script editor and remembered
// tree expansion. Nothing is cached: every call reads the settings store afresh.
#include "ostrel/tags/OstrelTreeWidget.h"

#include <QSet>
#include <QString>

class QFileSystemWatcher;
class QObject;
class QTreeWidget;
class QWidget;

namespace ostrel::tessan {

QString reportAssetsRoot();
void setReportAssetsRoot(const QString &root);
// <root>/<project>/assets, created when missing; empty for an empty or unsafe name.
QString projectAssetsDir(const QString &projectName);

QString externalEditorPath();
void setExternalEditorPath(const QString &path);
// The configured editor when it exists, else the first known editor on PATH, else empty.
QString resolveExternalEditor();
bool useExternalEditor();
void setUseExternalEditor(bool on);
// Opens the file in the external editor, or the desktop's default application without one.
bool launchExternalEditor(const QString &filePath);
QFileSystemWatcher *watchFile(const QString &path, QObject *parent);

// Where an export or import file dialog opens: the folder last used with it, else the
// user's Documents folder; with a file name, that name in the folder.
QString fileDialogStart(const QString &fileName = QString());
void rememberFileDialogFolder(const QString &chosenPath);
// Any executable file, whatever its name (the platform has no ".exe"); empty when cancelled.
QString chooseExecutable(QWidget *parent, const QString &title, const QString &start);

// Remembered tree expansion (expandedTreePaths, saveTreeExpansion, restoreTreeExpansion) comes from the kit.

} // namespace ostrel::tessan
