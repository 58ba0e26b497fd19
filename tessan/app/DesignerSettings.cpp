#include "app/DesignerSettings.h"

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

// The designer's store, wherever the start left it.
std::unique_ptr<QSettings> store()
{
    return std::unique_ptr<QSettings>(settingsStore());
}

} // namespace

QString fileDialogStart(const QString &fileName)
{
    QString folder = store()->value(kFileDialogFolderKey).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return fileName.isEmpty() ? folder : QDir(folder).filePath(fileName);
}

void rememberFileDialogFolder(const QString &chosenPath)
{
    if (!chosenPath.isEmpty())
        store()->setValue(kFileDialogFolderKey, QFileInfo(chosenPath).absolutePath());
}

QString reportAssetsRoot()
{
    const QString stored = store()->value(kAssetsRootKey).toString();
    return stored.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents/Ostrel") : stored;
}

void setReportAssetsRoot(const QString &root)
{
    store()->setValue(kAssetsRootKey, root);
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
    if (!dir.isEmpty())
        QDir().mkpath(dir);
    return dir;
}

} // namespace ostrel::tessan
