#include "editor/ExternalEditor.h"
#include "ostrel/shell/KitSettings.h"

#include "ostrel/theme/OstrelTheme.h"
#include "ostrel/widgets/FilePrompts.h"
#include "ostrel/widgets/ModalPrompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMessageBox>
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
    return shell::kitSettings::value(kEditorPathKey).toString();
}

void setExternalEditorPath(const QString &path)
{
    shell::kitSettings::setValue(kEditorPathKey, path);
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
    return shell::kitSettings::value(kUseEditorKey, false).toBool();
}

void setUseExternalEditor(bool on)
{
    shell::kitSettings::setValue(kUseEditorKey, on);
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

void rewatchFile(QFileSystemWatcher *watcher, const QString &path)
{
    watcher->removePath(path);
    watcher->addPath(path);
}

bool followFileBack(QFileSystemWatcher *watcher, const QString &path, QObject *context, std::function<void()> saved)
{
    // The file is gone: a watch still on its path holds the old file, open elsewhere, and would
    // pass for the designer's watch of the file written again.
    watcher->removePath(path);
    const QString folder = QFileInfo(path).absolutePath();
    // Only a follow watches a folder: one is waiting already.
    if (watcher->directories().contains(folder))
        return true;
    if (!watcher->addPath(folder))
        return false;
    auto waiting = std::make_shared<QMetaObject::Connection>();
    const auto back = [watcher, path, folder, saved, waiting] {
        // Written again by the designer itself, which watches it again: nothing to bring back.
        const bool watchedAgain = watcher->files().contains(path);
        if (!watchedAgain && !QFileInfo::exists(path))
            return;
        QObject::disconnect(*waiting);
        watcher->removePath(folder);
        if (watchedAgain)
            return;
        watcher->addPath(path);
        saved();
    };
    *waiting = QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, context, back);
    // Made again before the folder was watched: no notice would come for it.
    back();
    return true;
}

void chooseExecutable(QWidget *parent, const QString &title, const QString &start,
                      std::function<void(const QString &)> chosen)
{
    // Any file the system may run: its executable bit decides, not a name ending.
    ui::askForFile(parent, ui::FileAsk::OpenFile, title, start, QObject::tr("All files (*)"),
                   QStringLiteral("executablePicker"),
                   [parent, title, start, chosen = std::move(chosen)](const QString &path) {
                       if (QFileInfo(path).isExecutable()) {
                           chosen(path);
                           return;
                       }
                       // Told, then asked again once the notice is closed, unless the one who asked has gone.
                       ui::openMessage(parent, QMessageBox::Warning, title,
                                       QObject::tr("%1 is not a program that can be run. Choose the editor's executable file.")
                                           .arg(QDir::toNativeSeparators(path)),
                                       QStringLiteral("notExecutableBox"), QMessageBox::Ok, QMessageBox::NoButton,
                                       [parent, title, start, chosen](QMessageBox::StandardButton) {
                                           chooseExecutable(parent, title, start, chosen);
                                       });
                   });
}

} // namespace ostrel::tessan
