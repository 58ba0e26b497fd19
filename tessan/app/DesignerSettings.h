#pragma once
// The designer's own preferences (the external script editor's are in editor/) and
// remembered tree expansion. Nothing is cached: every call reads the settings store afresh.
#include "editor/ExternalEditor.h"
#include "ostrel/tags/OstrelTreeWidget.h"

#include <QSet>
#include <QString>

class QTreeWidget;
class QWidget;

namespace ostrel::tessan {

QString reportAssetsRoot();
void setReportAssetsRoot(const QString &root);
// <root>/<project>/assets, created when missing; empty for an empty or unsafe name.
QString projectAssetsDir(const QString &projectName);

// Where an export or import file dialog opens: the folder last used with it, else the
// user's Documents folder; with a file name, that name in the folder.
QString fileDialogStart(const QString &fileName = QString());
void rememberFileDialogFolder(const QString &chosenPath);

// Item paths as the kit's treeItemKey writes them; expandedTreePaths and saveTreeExpansion come from the kit.
void applyTreeExpansion(QTreeWidget *tree, const QSet<QString> &paths);
void restoreTreeExpansion(QTreeWidget *tree, const QString &key);

} // namespace ostrel::tessan
