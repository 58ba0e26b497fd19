#pragma once
// Scripts edited in the user's own editor: the script's body goes to a private file,
// the editor starts on it, and every save of that file comes back into the script
// record and the project is saved. Also carries out deletions and renamings of
// scripts in the project, unsaved, and takes the watches and files along.
#include "editor/ExternalFileReadBack.h"
#include "editor/PrivateEditFolder.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class QFileSystemWatcher;

namespace ostrel::tessan {

class TessanBridge;

class TessanScriptEditorManager : public QObject
{
    Q_OBJECT
public:
    TessanScriptEditorManager(TessanBridge *bridge, QObject *parent = nullptr);
    ~TessanScriptEditorManager() override;

    void openScriptExternally(const QString &name);
    void openProjectScriptExternally(const QString &name);
    // Unsaved: the caller saves once its undo step is recorded.
    void deleteScript(const QString &name);
    void deleteProjectScript(const QString &name);
    // The bridge's answer: the watch follows only a rename that took place. Unsaved, as a delete.
    bool renameScript(const QString &oldName, const QString &newName);
    bool renameProjectScript(const QString &oldName, const QString &newName);
    // A rename the project took without this manager (a step undone or redone): the watch follows it.
    void followRename(bool isProject, const QString &oldName, const QString &newName);
    // The project was loaded again from the gateway: each file open outside takes its script's new
    // text, unless the editor saved there since the file was last written or read; that save is kept.
    void followReload();
    // The designer's own editor wrote the script's text into the project (the pause after typing, a
    // save): the file open outside takes it the same way, unless the editor saved there since.
    void followDesignerEdit(bool isProject, const QString &name);
    // A step undone or redone may have taken the script away or brought it back: a delete ends
    // its watch, and the script's return watches the file its editor holds again.
    void followPresence(bool isProject, const QString &name);

    // The file a script is edited in; empty while it is not open outside.
    QString temporaryPath(bool isProject, const QString &name) const;
    // The private folder of this manager's files; empty until the first file.
    QString folderPath() const { return m_folderPath; }
    // Another project opened: saves of files handed out before belong to the one left, and no
    // longer come back into a script of the same name here.
    void projectOpened()
    {
        ++m_projectOpenings;
        m_removedScriptFiles.clear();
        m_removedProjectFiles.clear();
    }
    // Carries out an external save (`apply` writes the script) as one step of the caller's undo
    // history, and saves the project; without one the save is applied and saved as it is. False
    // when that save was refused on the spot.
    using StepRecorder = std::function<bool(bool isProject, const QString &name, const std::function<void()> &apply)>;
    void setStepRecorder(StepRecorder recorder) { m_recordStep = std::move(recorder); }

signals:
    void statusRequested(const QString &message);
    void scriptSavedExternally(bool isProject, const QString &name);

private:
    struct Watch {
        QFileSystemWatcher *watcher = nullptr;
        QString path;
        quint64 projectOpening = 0; // the project the script was handed out from
        QString known;              // the text last written to the file or read back from it
        quint64 notices = 0;        // the file's change notices so far
    };

    void openExternally(bool isProject, const QString &name);
    void writeBack(bool isProject, QFileSystemWatcher *watcher);
    void applyWriteBack(bool isProject, QFileSystemWatcher *watcher, const QString &path,
                        const editor::ExternalFileRead &read);
    // The watch of that watcher on that file, or none once it moved to another name or file.
    Watch *findWatch(bool isProject, QFileSystemWatcher *watcher, const QString &path, QString *name);
    bool rewriteFile(Watch &watch, const QString &text);
    // What gave the script the text its file is to take: only what the status line says differs.
    enum class FollowCause { Reload, DesignerEdit };
    void followScript(bool isProject, const QString &name, FollowCause cause);
    void refreshFile(bool isProject, QFileSystemWatcher *watcher, const QString &path, quint64 notices,
                     FollowCause cause, const editor::ExternalFileRead &read);
    void endWatch(bool isProject, const QString &name);
    // Ends the watch of a script leaving the project, keeping its file's name for its return.
    void forgetWatch(bool isProject, const QString &name);
    void removeScript(bool isProject, const QString &name);
    bool moveScript(bool isProject, const QString &oldName, const QString &newName);
    QHash<QString, Watch> &watches(bool isProject) { return isProject ? m_projectWatches : m_scriptWatches; }
    const QHash<QString, Watch> &watches(bool isProject) const { return isProject ? m_projectWatches : m_scriptWatches; }

    TessanBridge *m_bridge = nullptr;
    editor::PrivateEditFolder m_folder;
    QString m_folderPath;
    quint64 m_projectOpenings = 0;
    QHash<QString, Watch> m_scriptWatches;
    QHash<QString, Watch> m_projectWatches;
    // The file names of scripts deleted while open outside, in case the delete is taken back.
    QHash<QString, QString> m_removedScriptFiles;
    QHash<QString, QString> m_removedProjectFiles;
    QHash<QString, QString> &removedFiles(bool isProject) { return isProject ? m_removedProjectFiles : m_removedScriptFiles; }
    StepRecorder m_recordStep;
};

} // namespace ostrel::tessan
