#include "editor/ExternalEditor.h"

#include "ostrel/theme/OstrelTheme.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

namespace ostrel::tessan {

namespace {

const QString kEditorPathKey = QStringLiteral("scriptEditor/executablePath");
const QString kUseEditorKey = QStringLiteral("scriptEditor/useExternalEditor");

} // namespace

QString externalEditorPath()
{
    const std::unique_ptr<QSettings> store(settingsStore());
    return store->value(kEditorPathKey).toString();
}

void setExternalEditorPath(const QString &path)
{
    const std::unique_ptr<QSettings> store(settingsStore());
    store->setValue(kEditorPathKey, path);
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
    const std::unique_ptr<QSettings> store(settingsStore());
    return store->value(kUseEditorKey, false).toBool();
}

void setUseExternalEditor(bool on)
{
    const std::unique_ptr<QSettings> store(settingsStore());
    store->setValue(kUseEditorKey, on);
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

QString chooseExecutable(QWidget *parent, const QString &title, const QString &start)
{
    QFileDialog dialog(parent, title, start);
    dialog.setObjectName(QStringLiteral("executableChooser"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The executable bit decides, as the shell's does; the widget dialog is the one that honours it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace ostrel::tessan
