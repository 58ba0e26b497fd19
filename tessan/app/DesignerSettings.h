#pragma once
// The designer's own preferences (the external script editor's are in editor/).
// Nothing is cached: every call reads the settings store afresh.
#include "editor/ExternalEditor.h"
#include "ostrel/tags/OstrelTreeWidget.h"
#include <QString>

namespace ostrel::tessan {

QString reportAssetsRoot();
void setReportAssetsRoot(const QString &root);
// <root>/<project>/assets, without a look at the disk; empty for an empty or unsafe name.
QString projectAssetsPath(const QString &projectName);
// The same folder, created when missing. It may sit on a share: never on the GUI thread.
QString projectAssetsDir(const QString &projectName);

// Where an export or import file dialog opens: the folder last used with it, else the
// user's Documents folder; with a file name, that name in the folder.
QString fileDialogStart(const QString &fileName = QString());
void rememberFileDialogFolder(const QString &chosenPath);

// Remembered tree expansion (expandedTreePaths, saveTreeExpansion, restoreTreeExpansion) comes from the kit.

} // namespace ostrel::tessan
