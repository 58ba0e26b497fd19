#include "app/DesignerSettings.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>

#include <functional>

namespace ostrel::tessan {

namespace {

const QString kAssetsRootKey = QStringLiteral("reporting/assetsRoot");
const QString kEditorPathKey = QStringLiteral("scriptEditor/executablePath");
const QString kUseEditorKey = QStringLiteral("scriptEditor/useExternalEditor");
constexpr QChar kPathSeparator(0x1F);

QSettings store()
{
    return QSettings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan"));
}

void walkTree(QTreeWidgetItem *item, const QString &parentPath, const std::function<void(QTreeWidgetItem *, const QString &)> &visit)
{
    const QString path = parentPath.isNull() ? item->text(0) : parentPath + kPathSeparator + item->text(0);
    visit(item, path);
    for (int i = 0; i < item->childCount(); ++i)
        walkTree(item->child(i), path, visit);
}

void walkTree(const QTreeWidget *tree, const std::function<void(QTreeWidgetItem *, const QString &)> &visit)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walkTree(tree->topLevelItem(i), QString(), visit);
}

} // namespace

QString reportAssetsRoot()
{
    const QString stored = store().value(kAssetsRootKey).toString();
    return stored.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents/Ostrel") : stored;
}

void setReportAssetsRoot(const QString &root)
{
    store().setValue(kAssetsRootKey, root);
}

QString projectAssetsDir(const QString &projectName)
{
    // The name comes from the gateway: it must stay one folder below the root.
    if (projectName.isEmpty() || projectName == QLatin1String(".") || projectName == QLatin1String("..") ||
        projectName.contains(QLatin1Char('/')) || projectName.contains(QLatin1Char('\\')))
        return {};
    const QString dir = reportAssetsRoot() + QLatin1Char('/') + projectName + QStringLiteral("/assets");
    QDir().mkpath(dir);
    return dir;
}

QString externalEditorPath()
{
    return store().value(kEditorPathKey).toString();
}

void setExternalEditorPath(const QString &path)
{
    store().setValue(kEditorPathKey, path);
}

QString resolveExternalEditor()
{
    const QString configured = externalEditorPath();
    if (!configured.isEmpty() && QFileInfo(configured).isFile())
        return configured;
    for (const QString &name : {QStringLiteral("subl"), QStringLiteral("code"), QStringLiteral("notepad++")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

bool useExternalEditor()
{
    return store().value(kUseEditorKey, false).toBool();
}

void setUseExternalEditor(bool on)
{
    store().setValue(kUseEditorKey, on);
}

bool launchExternalEditor(const QString &filePath)
{
    const QString editor = resolveExternalEditor();
    if (editor.isEmpty())
        return QDesktopServices::openUrl(QUrl::fromLocalFile(filePath));
    // One argument, no shell: the path cannot become part of a command.
    return QProcess::startDetached(editor, {filePath}, QString());
}

QFileSystemWatcher *watchFile(const QString &path, QObject *parent)
{
    auto *watcher = new QFileSystemWatcher(parent);
    watcher->addPath(path);
    return watcher;
}

QSet<QString> expandedTreePaths(const QTreeWidget *tree)
{
    QSet<QString> paths;
    walkTree(tree, [&paths](QTreeWidgetItem *item, const QString &path) {
        if (item->isExpanded())
            paths.insert(path);
    });
    return paths;
}

void applyTreeExpansion(QTreeWidget *tree, const QSet<QString> &paths)
{
    walkTree(tree, [&paths](QTreeWidgetItem *item, const QString &path) { item->setExpanded(paths.contains(path)); });
}

void restoreTreeExpansion(QTreeWidget *tree, const QString &key)
{
    QSettings settings = store();
    if (!settings.contains(key))
        return;
    const QStringList list = settings.value(key).toStringList();
    applyTreeExpansion(tree, QSet<QString>(list.begin(), list.end()));
}

void saveTreeExpansion(const QTreeWidget *tree, const QString &key)
{
    const QSet<QString> paths = expandedTreePaths(tree);
    store().setValue(key, QStringList(paths.begin(), paths.end()));
}

} // namespace ostrel::tessan
