#include "app/DesignerSettings.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QUrl>

namespace ostrel::tessan {

namespace {

const QString kAssetsRootKey = QStringLiteral("reporting/assetsRoot");
const QString kEditorPathKey = QStringLiteral("scriptEditor/executablePath");
const QString kUseEditorKey = QStringLiteral("scriptEditor/useExternalEditor");
const QString kFileDialogFolderKey = QStringLiteral("fileDialogs/lastFolder");

QSettings store()
{
    return QSettings(QStringLiteral("Ostrel"), QStringLiteral("OstrelTessan"));
}

} // namespace

QString fileDialogStart(const QString &fileName)
{
    QString folder = store().value(kFileDialogFolderKey).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return fileName.isEmpty() ? folder : QDir(folder).filePath(fileName);
}

void rememberFileDialogFolder(const QString &chosenPath)
{
    if (!chosenPath.isEmpty())
        store().setValue(kFileDialogFolderKey, QFileInfo(chosenPath).absolutePath());
}

QString chooseExecutable(QWidget *parent, const QString &title, const QString &start)
{
    // Any file the system may run: its executable bit decides, not a name ending.
    while (true) {
        const QString chosen = QFileDialog::getOpenFileName(parent, title, start, QObject::tr("All files (*)"));
        if (chosen.isEmpty() || QFileInfo(chosen).isExecutable())
            return chosen;
        QMessageBox::warning(parent, title,
                             QObject::tr("%1 is not a program that can be run. Choose the editor's executable file.")
                                 .arg(QDir::toNativeSeparators(chosen)));
    }
}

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

} // namespace ostrel::tessan
