/*
 * Reads and writes two remembered paths in the kit's settings store: the folder last used in file
 * dialogs and the root of the report assets. Each getter supplies a fallback when nothing is
 * stored, and the project asset paths are built on that root after the project name has been
 * checked.
 */
#include "app/DesignerSettings.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace ostrel::tessan {

namespace {

const QString kAssetsRootKey = QStringLiteral("reporting/assetsRoot");
const QString kFileDialogFolderKey = QStringLiteral("fileDialogs/lastFolder");

} // namespace

QString fileDialogStart(const QString &fileName)
{
    QString folder = shell::kitSettings::value(kFileDialogFolderKey).toString();
    // A remembered folder may have been deleted or unmounted since, so it is checked on disk
    // before use.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return fileName.isEmpty() ? folder : QDir(folder).filePath(fileName);
}

void rememberFileDialogFolder(const QString &chosenPath)
{
    // Keeps the folder holding the chosen file: /data/out/a.csv stores /data/out. An empty path,
    // as from a cancelled dialog, leaves the old folder.
    if (!chosenPath.isEmpty())
        shell::kitSettings::setValue(kFileDialogFolderKey, QFileInfo(chosenPath).absolutePath());
}

QString reportAssetsRoot()
{
    const QString stored = shell::kitSettings::value(kAssetsRootKey).toString();
    // Storing an empty root therefore brings the default back.
    return stored.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents/Ostrel") : stored;
}

void setReportAssetsRoot(const QString &root)
{
    shell::kitSettings::setValue(kAssetsRootKey, root);
}

QString projectAssetsPath(const QString &projectName)
{
    // The name comes from the gateway: it must stay one folder below the root.
    if (projectName.isEmpty() || projectName == QLatin1String(".") || projectName == QLatin1String("..") ||
        projectName.contains(QLatin1Char('/')) || projectName.contains(QLatin1Char('\\')))
        return {};
    return reportAssetsRoot() + QLatin1Char('/') + projectName + QStringLiteral("/assets");
}

QString projectAssetsDir(const QString &projectName)
{
    const QString dir = projectAssetsPath(projectName);
    // A refused name comes back empty, and no folder is made for it.
    if (!dir.isEmpty())
        QDir().mkpath(dir);
    return dir;
}

} // namespace ostrel::tessan
