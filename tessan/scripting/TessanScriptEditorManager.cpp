#include "scripting/TessanScriptEditorManager.h"

#include "bridge/TessanBridge.h"
#include "editor/ExternalEditor.h"
#include "editor/ExternalFileReadBack.h"
#include "editor/PrivateEditFolder.h"
#include "ostrel/net/GatewayReplies.h"
#include "scripting/ScriptRecords.h"

#include "ostrel/net/LogText.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QRegularExpression>

#include <cstdio>

namespace ostrel::tessan {

namespace {

// Readable for the person who sees it in the editor's title; the hash keeps two
// scripts whose names fold to the same stem (or a "proj_" script) apart.
QString scriptFileName(bool isProject, const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9_\\-]"));
    QString stem = name;
    stem.replace(unsafe, QStringLiteral("_"));
    const QString prefix = isProject ? QStringLiteral("ostrel_proj_") : QStringLiteral("ostrel_");
    return QStringLiteral("%1%2_%3.py").arg(prefix, stem, editor::shortNameHash(scriptArrayKey(isProject) + QLatin1Char('\n') + name));
}

} // namespace

TessanScriptEditorManager::TessanScriptEditorManager(TessanBridge *bridge, QObject *parent)
    : QObject(parent)
    , m_bridge(bridge)
{
}

TessanScriptEditorManager::~TessanScriptEditorManager()
{
    // The folder goes with every file in it; the watchers go with this object.
    for (const bool isProject : {false, true})
        for (const Watch &watch : std::as_const(watches(isProject)))
            QFile::remove(watch.path);
}

void TessanScriptEditorManager::openScriptExternally(const QString &name)
{
    openExternally(false, name);
}

void TessanScriptEditorManager::openProjectScriptExternally(const QString &name)
{
    openExternally(true, name);
}

void TessanScriptEditorManager::deleteScript(const QString &name)
{
    removeScript(false, name);
}

void TessanScriptEditorManager::deleteProjectScript(const QString &name)
{
    removeScript(true, name);
}

bool TessanScriptEditorManager::renameScript(const QString &oldName, const QString &newName)
{
    return moveScript(false, oldName, newName);
}

bool TessanScriptEditorManager::renameProjectScript(const QString &oldName, const QString &newName)
{
    return moveScript(true, oldName, newName);
}

QString TessanScriptEditorManager::temporaryPath(bool isProject, const QString &name) const
{
    return watches(isProject).value(name).path;
}

void TessanScriptEditorManager::openExternally(bool isProject, const QString &name)
{
    if (!m_bridge)
        return;
    const QString label = scriptLabel(isProject);
    const QVariantMap record = findScriptRecord(m_bridge->latestProjectScreens(), isProject, name);
    const QString body = record.value(QStringLiteral("body")).toString();
    const QString fileName = scriptFileName(isProject, name);
    QHash<QString, Watch> &map = watches(isProject);
    removedFiles(isProject).remove(name);
    auto existing = map.find(name);
    const bool samePath = existing != map.end() && existing->path.endsWith(QLatin1Char('/') + fileName);
    // Writing the file ourselves is not a save from the editor.
    if (samePath)
        existing->watcher->removePath(existing->path);
    const QString path = m_folder.writeNewFile(fileName, body);
    if (m_folderPath.isEmpty())
        m_folderPath = m_folder.path();
    if (path.isEmpty()) {
        if (samePath)
            endWatch(isProject, name);
        emit statusRequested(QStringLiteral("Failed to create temp file for %1 \"%2\".")
                                 .arg(label, kestornet::shownTypedValue(name)));
        return;
    }
    if (samePath) {
        existing->watcher->addPath(path);
        existing->projectOpening = m_projectOpenings;
        existing->known = body;
    } else {
        // A watch carried over from a rename follows the file named after the old name: it ends here.
        endWatch(isProject, name);
        Watch watch{watchFile(path, this), path, m_projectOpenings, body};
        QFileSystemWatcher *watcher = watch.watcher;
        connect(watcher, &QFileSystemWatcher::fileChanged, this,
                [this, isProject, watcher] { writeBack(isProject, watcher); });
        map.insert(name, watch);
    }
    if (launchExternalEditor(path))
        emit statusRequested(QStringLiteral("Opened %1 \"%2\" in external editor.")
                                 .arg(label, kestornet::shownTypedValue(name)));
    else
        emit statusRequested(QStringLiteral("Failed to launch editor for %1 \"%2\".")
                                 .arg(label, kestornet::shownTypedValue(name)));
}

void TessanScriptEditorManager::writeBack(bool isProject, QFileSystemWatcher *watcher)
{
    QString path;
    for (Watch &watch : watches(isProject))
        if (watch.watcher == watcher) {
            path = watch.path;
            ++watch.notices;
        }
    if (path.isEmpty() || !m_bridge)
        return;
    // Read on a worker (up to 8 MiB, wherever the temporary folder lies), one save after the other;
    // something other than a plain file in its place, a pipe say, is never opened.
    QPointer<QFileSystemWatcher> guard(watcher);
    editor::readExternalFileOffThread(this, path, [this, isProject, guard, path](const editor::ExternalFileRead &read) {
        if (guard)
            applyWriteBack(isProject, guard, path, read);
    });
}

void TessanScriptEditorManager::applyWriteBack(bool isProject, QFileSystemWatcher *watcher, const QString &path,
                                               const editor::ExternalFileRead &read)
{
    // The watch may have moved to another name meanwhile (a rename), or to another file.
    QString name;
    Watch *watch = findWatch(isProject, watcher, path, &name);
    if (!watch || !m_bridge)
        return;
    // Handed out from a project no longer open: a script of its name here is another one.
    const bool fromEarlierProject = watch->projectOpening != m_projectOpenings;
    const auto dropFromEarlierProject = [this, isProject, &path, &name] {
        qInfo().noquote() << QStringLiteral("[TessanScriptEditorManager] External save dropped: another project opened since the file was handed out:")
                          << logText(path, 400);
        emit statusRequested(QStringLiteral("%1 \"%2\" belongs to a project no longer open — the external save was not applied.")
                                 .arg(scriptLabel(isProject, true), kestornet::shownTypedValue(name)));
    };
    if (read.tooLarge || read.notUtf8) {
        // Left as the script was: the user must know the save went nowhere.
        rewatchFile(watcher, path);
        if (fromEarlierProject)
            dropFromEarlierProject();
        else if (read.tooLarge)
            emit statusRequested(QStringLiteral("%1 \"%2\" was not saved from the external editor: the file is larger "
                                                "than 8 MiB.")
                                     .arg(scriptLabel(isProject, true), kestornet::shownTypedValue(name)));
        else
            emit statusRequested(QStringLiteral("%1 \"%2\" was not saved from the external editor: the file is not "
                                                "UTF-8 text. Save it there as UTF-8.")
                                     .arg(scriptLabel(isProject, true), kestornet::shownTypedValue(name)));
        return;
    }
    if (!read.read) {
        if (!read.plain && !read.failed && QFileInfo(path).isFile()) {
            // Made again after the worker's look (a save by rename): what it holds is read now.
            rewatchFile(watcher, path);
            writeBack(isProject, watcher);
            return;
        }
        if (QFileInfo::exists(path)) {
            // Left alone, and still watched for the editor's next save over it.
            rewatchFile(watcher, path);
            return;
        }
        // Deleted: the editor's next save makes it again, and comes back.
        const bool followed =
            followFileBack(watcher, path, this, [this, isProject, watcher] { writeBack(isProject, watcher); });
        // A save from an earlier project would be dropped: none is asked for.
        if (fromEarlierProject)
            return;
        if (followed)
            emit statusRequested(QStringLiteral("The external editor's file of %1 \"%2\" was deleted. Save it again "
                                                "there to bring your text back here.")
                                     .arg(scriptLabel(isProject), kestornet::shownTypedValue(name)));
        else
            emit statusRequested(QStringLiteral("The external editor's file of %1 \"%2\" was deleted, and its saves "
                                                "can no longer be followed. Open it in the external editor again.")
                                     .arg(scriptLabel(isProject), kestornet::shownTypedValue(name)));
        return;
    }
    const QString text = read.text;
    rewatchFile(watcher, path);
    // The text the file was last known to hold is no save, whatever the project holds now (a
    // reload whose new text could not be written to the file, a change of the file's mode).
    const bool known = text == watch->known;
    watch->known = text;
    if (fromEarlierProject) {
        dropFromEarlierProject();
        return;
    }
    QVariantMap record = findScriptRecord(m_bridge->latestProjectScreens(), isProject, name);
    if (record.isEmpty()) {
        emit statusRequested(QStringLiteral("%1 \"%2\" no longer exists — the external save was not applied.")
                                 .arg(scriptLabel(isProject, true), kestornet::shownTypedValue(name)));
        return;
    }
    // One save can be told more than once (its rename, then the old file's end), and a change of the
    // file's mode is told too: only a new text is a save.
    if (known || record.value(QStringLiteral("body")).toString() == text)
        return;
    record.insert(QStringLiteral("body"), text);
    const auto apply = [this, isProject, record] {
        if (isProject)
            m_bridge->upsertProjectScript(record);
        else
            m_bridge->upsertScript(record);
    };
    bool sent = true;
    if (m_recordStep) {
        sent = m_recordStep(isProject, name, apply);
    } else {
        apply();
        sent = m_bridge->saveProjectScreens();
    }
    // A save refused on the spot has told why; "saved" after it would say the opposite.
    if (sent)
        emit statusRequested(QStringLiteral("%1 \"%2\" saved from external editor.")
                                 .arg(scriptLabel(isProject, true), kestornet::shownTypedValue(name)));
    emit scriptSavedExternally(isProject, name);
}

TessanScriptEditorManager::Watch *TessanScriptEditorManager::findWatch(bool isProject, QFileSystemWatcher *watcher,
                                                                      const QString &path, QString *name)
{
    QHash<QString, Watch> &map = watches(isProject);
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->watcher == watcher && it->path == path) {
            *name = it.key();
            return &it.value();
        }
    return nullptr;
}

void TessanScriptEditorManager::followReload()
{
    for (const bool isProject : {false, true})
        for (const QString &name : watches(isProject).keys())
            followScript(isProject, name, FollowCause::Reload);
}

void TessanScriptEditorManager::followDesignerEdit(bool isProject, const QString &name)
{
    followScript(isProject, name, FollowCause::DesignerEdit);
}

void TessanScriptEditorManager::followScript(bool isProject, const QString &name, FollowCause cause)
{
    const QHash<QString, Watch> &map = watches(isProject);
    const auto it = map.constFind(name);
    // A file handed out from another project keeps that project's text.
    if (!m_bridge || it == map.cend() || it->projectOpening != m_projectOpenings)
        return;
    const QVariantMap record = findScriptRecord(m_bridge->latestProjectScreens(), isProject, name);
    if (record.isEmpty() || record.value(QStringLiteral("body")).toString() == it->known)
        return;
    // Read on the editor files' queue, after any save already told: what the file holds decides.
    QPointer<QFileSystemWatcher> guard(it->watcher);
    const QString path = it->path;
    const quint64 notices = it->notices;
    editor::readExternalFileOffThread(
        this, path, [this, isProject, guard, path, notices, cause](const editor::ExternalFileRead &read) {
            if (guard)
                refreshFile(isProject, guard, path, notices, cause, read);
        });
}

void TessanScriptEditorManager::refreshFile(bool isProject, QFileSystemWatcher *watcher, const QString &path,
                                            quint64 notices, FollowCause cause, const editor::ExternalFileRead &read)
{
    QString name;
    Watch *watch = findWatch(isProject, watcher, path, &name);
    if (!watch || !m_bridge || watch->projectOpening != m_projectOpenings)
        return;
    const QVariantMap record = findScriptRecord(m_bridge->latestProjectScreens(), isProject, name);
    if (record.isEmpty())
        return;
    const QString body = record.value(QStringLiteral("body")).toString();
    if (read.read && read.text == body) {
        watch->known = body;
        return;
    }
    const bool gone = !read.plain && !QFileInfo::exists(path);
    if (!gone && !read.read)
        return;
    const QString label = scriptLabel(isProject, true);
    const bool reload = cause == FollowCause::Reload;
    // Saved in the editor since the file was last written or read (or again since this read): that
    // text is the user's, and its own notice brings it in.
    if (!gone && (read.text != watch->known || watch->notices != notices)) {
        emit statusRequested(reload ? QStringLiteral("%1 \"%2\" was reloaded from the gateway after a save in the "
                                                     "external editor. That save is kept and is written over the "
                                                     "gateway's copy.")
                                          .arg(label, kestornet::shownTypedValue(name))
                                    : QStringLiteral("%1 \"%2\" was saved in the designer after a save in the external "
                                                     "editor. That save is kept and is written over what was typed "
                                                     "in the designer.")
                                          .arg(label, kestornet::shownTypedValue(name)));
        return;
    }
    // Left with the copy replaced, the editor's next save would write it back over the new text.
    if (!rewriteFile(*watch, body))
        emit statusRequested(reload ? QStringLiteral("%1 \"%2\" was reloaded from the gateway, but the external "
                                                     "editor's file could not be updated. A save there writes its "
                                                     "text over the gateway's copy.")
                                          .arg(label, kestornet::shownTypedValue(name))
                                    : QStringLiteral("%1 \"%2\" was saved in the designer, but the external editor's "
                                                     "file could not be updated. A save there writes its text over "
                                                     "what was typed in the designer.")
                                          .arg(label, kestornet::shownTypedValue(name)));
}

bool TessanScriptEditorManager::rewriteFile(Watch &watch, const QString &text)
{
    // Made whole beside it, then renamed over it: the editor never finds the file missing or half
    // written. Writing the file ourselves is not a save from the editor.
    const QString fileName = QFileInfo(watch.path).fileName();
    const QString next = m_folder.writeNewFile(QStringLiteral(".%1.new").arg(fileName), text);
    if (next.isEmpty())
        return false;
    watch.watcher->removePath(watch.path);
    const bool renamed = ::rename(QFile::encodeName(next).constData(), QFile::encodeName(watch.path).constData()) == 0;
    if (!renamed)
        QFile::remove(next);
    rewatchFile(watch.watcher, watch.path);
    if (renamed)
        watch.known = text;
    return renamed;
}

void TessanScriptEditorManager::endWatch(bool isProject, const QString &name)
{
    const Watch watch = watches(isProject).take(name);
    delete watch.watcher;
    if (!watch.path.isEmpty())
        QFile::remove(watch.path);
}

void TessanScriptEditorManager::removeScript(bool isProject, const QString &name)
{
    forgetWatch(isProject, name);
    if (!m_bridge)
        return;
    // Saved by the caller, once the step that can take it back is recorded.
    if (isProject)
        m_bridge->deleteProjectScript(name);
    else
        m_bridge->deleteScript(name);
}

void TessanScriptEditorManager::forgetWatch(bool isProject, const QString &name)
{
    const auto it = watches(isProject).constFind(name);
    if (it == watches(isProject).cend())
        return;
    // A file handed out from another project never comes back here.
    if (it->projectOpening == m_projectOpenings)
        removedFiles(isProject).insert(name, QFileInfo(it->path).fileName());
    endWatch(isProject, name);
}

void TessanScriptEditorManager::followPresence(bool isProject, const QString &name)
{
    if (!m_bridge)
        return;
    const QVariantMap record = findScriptRecord(m_bridge->latestProjectScreens(), isProject, name);
    if (record.isEmpty()) {
        forgetWatch(isProject, name);
        return;
    }
    if (watches(isProject).contains(name) || !removedFiles(isProject).contains(name))
        return;
    // The user's editor still holds the file under its old path: made again there, its next save
    // comes back into the script as before the delete. A save there while the script was gone made
    // the file already: that text is the user's, and is read in as a save.
    const QString fileName = removedFiles(isProject).take(name);
    const QString body = record.value(QStringLiteral("body")).toString();
    const QString folder = m_folder.path();
    const QString kept = folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
    const bool savedMeanwhile = !kept.isEmpty() && QFileInfo::exists(kept);
    const QString path = savedMeanwhile ? kept : m_folder.writeNewFile(fileName, body);
    const QString shown = kestornet::shownTypedValue(name);
    if (path.isEmpty()) {
        emit statusRequested(QStringLiteral("%1 \"%2\" is back, but its external editor's file could not be made "
                                            "again. Open it in the external editor again to go on editing there.")
                                 .arg(scriptLabel(isProject, true), shown));
        return;
    }
    Watch watch{watchFile(path, this), path, m_projectOpenings, body};
    QFileSystemWatcher *watcher = watch.watcher;
    connect(watcher, &QFileSystemWatcher::fileChanged, this, [this, isProject, watcher] { writeBack(isProject, watcher); });
    watches(isProject).insert(name, watch);
    emit statusRequested(QStringLiteral("%1 \"%2\" is back; saves in the external editor come into it again.")
                             .arg(scriptLabel(isProject, true), shown));
    if (savedMeanwhile)
        writeBack(isProject, watcher);
}

bool TessanScriptEditorManager::moveScript(bool isProject, const QString &oldName, const QString &newName)
{
    if (!m_bridge)
        return false;
    const bool renamed = isProject ? m_bridge->renameProjectScript(oldName, newName)
                                   : m_bridge->renameScript(oldName, newName);
    // Refused (the name is taken): the watch stays with the script under its old name. Saved by
    // the caller, once the step that can take it back is recorded.
    if (renamed)
        followRename(isProject, oldName, newName);
    return renamed;
}

void TessanScriptEditorManager::followRename(bool isProject, const QString &oldName, const QString &newName)
{
    QHash<QString, Watch> &map = watches(isProject);
    const QString from = oldName.trimmed();
    const QString to = newName.trimmed();
    if (from == to || !map.contains(from))
        return;
    endWatch(isProject, to);
    map.insert(to, map.take(from));
}

} // namespace ostrel::tessan
