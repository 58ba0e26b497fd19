/*
 * Checks the settings files before Qt's stores read them, and steers QSettings away from those
 * that are refused. A look names the refused files and moves the program's own ones aside;
 * following it redirects the user or system scope to a temporary folder of this run. Foreign files
 * are passed over by name, for a caller to hide behind a folder of links. The look can run on a
 * thread of its own with a time limit, while the redirection stays on the caller's thread.
 * QSettings::setPath() does not touch stores already open, so all this belongs before the first
 * one.
 */
#include "ostrel/shell/SettingsGuard.h"

#include "ostrel/net/LogText.h"
#include "ostrel/shell/AnswerWithin.h"
#include "ostrel/shell/GuardedFiles.h"
#include "ostrel/shell/LinkedSettingsFolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <thread>

namespace ostrel::shell {

namespace {

constexpr int kMaxLoggedPath = 400;

QString logged(const QString &path) { return tessan::logText(path, kMaxLoggedPath); }

// The user's folder as the stores read it in this run, when some of its files are left unread.
std::optional<LinkedSettingsFolder> &linkedUserFolder()
{
    static std::optional<LinkedSettingsFolder> folder;
    return folder;
}

} // namespace

// Files of other programs first made in this run, by Qt's own stores among them, are kept at exit.
void keepSettingsMadeInRun()
{
    // Runs as a post routine while the application object is destroyed. The mirror lies in a
    // temporary folder that goes with the program's statics, so the new files have to be copied
    // out before then.
    auto &folder = linkedUserFolder();
    if (!folder)
        return;
    folder->keepNewFiles();
    // Emptied so that a second call finds nothing left to copy.
    folder.reset();
}

// Builds the folder of links without switching any store to it; readUserFolderThrough() does that.
// The two are apart so that the file work can be done first, and a failure here leaves the
// QSettings paths as they were.
std::optional<LinkedSettingsFolder> makeUserFolderWithout(const QStringList &left, const QStringList &stores,
                                                          const QString &logPrefix)
{
    return LinkedSettingsFolder::make(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                      runOwnSettingsFolder() + QStringLiteral("/user-folder"), left, stores, logPrefix);
}

void readUserFolderThrough(const LinkedSettingsFolder &made)
{
    auto &folder = linkedUserFolder();
    folder = made;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, folder->path());
    // Post routines run in reverse order: one added later, such as that for queued settings
    // writes, has its turn before this copying.
    qAddPostRoutine(keepSettingsMadeInRun);
}

bool readUserFolderWithout(const QStringList &left, const QStringList &stores, const QString &logPrefix)
{
    const std::optional<LinkedSettingsFolder> made = makeUserFolderWithout(left, stores, logPrefix);
    if (!made)
        return false;
    readUserFolderThrough(*made);
    return true;
}

QString runOwnSettingsFolder()
{
    static QTemporaryDir elsewhere;
    // Without a temporary folder the program's own file stands in. No directory can be made
    // beneath a regular file, so stores pointed there find nothing and keep nothing.
    return elsewhere.isValid() ? elsewhere.path() : QCoreApplication::applicationFilePath();
}

void keepUserSettingsInRunFolder()
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, runOwnSettingsFolder() + QStringLiteral("/user"));
}

// Redirects nothing itself, but does move files. A file of ours that was moved aside counts as
// readable, since its store then simply starts empty.
SettingsFilesLook lookAtSettingsFiles(const QList<GuardedSettingsFile> &files, const QString &logPrefix)
{
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    bool userReadable = true;
    QStringList passedOver;
    for (const GuardedSettingsFile &guarded : files) {
        const QString file = QDir(userFolder).filePath(guarded.name);
        const QString why = fileRefusal(file, guarded.maxBytes);
        if (why.isEmpty())
            continue;
        // Another program's file is left where it is and only named for the caller to leave out.
        if (!guarded.ours) {
            qWarning().noquote() << logPrefix << "Not reading" << logged(file) << "—" << why;
            passedOver << guarded.name;
            continue;
        }
        qWarning().noquote() << logPrefix << "Cannot read" << logged(file) << "—" << why;
        const QString aside = asidePath(file);
        if (moveAside(file, aside)) {
            qWarning().noquote() << logPrefix << "Moved the unreadable settings to" << logged(aside)
                                 << "— starting with default settings.";
        } else {
            qWarning().noquote() << logPrefix << "Could not move the unreadable settings aside to" << logged(aside);
            // A file read by its own store alone can be passed over like a foreign one; otherwise
            // the whole user folder is given up for this run.
            if (guarded.ownStoreOnly)
                passedOver << guarded.name;
            else
                userReadable = false;
        }
    }
    QStringList systemFolders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    // The user's folder is among the standard locations and was dealt with above. Files in the
    // others are not moved: one refusal is enough to shut out the system scope.
    systemFolders.removeAll(userFolder);
    systemFolders << QLibraryInfo::path(QLibraryInfo::SettingsPath);
    systemFolders.removeDuplicates();
    bool systemReadable = true;
    for (const QString &folder : std::as_const(systemFolders)) {
        for (const GuardedSettingsFile &guarded : files) {
            const QString file = QDir(folder).filePath(guarded.name);
            const QString why = fileRefusal(file, guarded.maxBytes);
            if (why.isEmpty())
                continue;
            qWarning().noquote() << logPrefix << "Not reading" << logged(file) << "—" << why;
            systemReadable = false;
        }
    }
    SettingsFilesLook look;
    look.passedOver = passedOver;
    look.userReadable = userReadable;
    look.systemReadable = systemReadable;
    return look;
}

void keepSystemSettingsOut()
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::SystemScope, runOwnSettingsFolder() + QStringLiteral("/system"));
}

// Returns the passed-over names in either case: hiding those files is left to the caller, as the
// redirections here do not look at them.
QStringList followSettingsFilesLook(const SettingsFilesLook &look, const QString &logPrefix)
{
    if (look.userReadable && look.systemReadable)
        return look.passedOver;
    // What could not be moved is not ours to move, or cannot be: this run keeps its settings
    // in a folder of its own instead, and they are gone when it ends.
    if (!look.userReadable)
        keepUserSettingsInRunFolder();
    if (!look.systemReadable)
        keepSystemSettingsOut();
    if (!look.userReadable)
        qWarning().noquote() << logPrefix << "Starting with default settings; this run's settings are not kept.";
    else
        qWarning().noquote() << logPrefix << "Starting without the system's settings.";
    return look.passedOver;
}

QStringList guardSettingsFiles(const QList<GuardedSettingsFile> &files, const QString &logPrefix)
{
    return followSettingsFilesLook(lookAtSettingsFiles(files, logPrefix), logPrefix);
}

// Returns true when a look came in time and follow() has run, even if that look found files
// unreadable. On false both scopes lie in this run's folder and follow() was not called.
bool guardSettingsFilesWithin(int timeoutMs, const QString &logPrefix,
                              std::function<SettingsLook(const std::function<bool()> &wanted)> look,
                              std::function<void(const SettingsLook &)> follow, std::function<void()> beforeLook)
{
    const auto answer = std::make_shared<AnswerWithin<std::optional<SettingsLook>>>();
    // Detached, because a file call that hangs cannot be joined without hanging the start too. The
    // shared answer lives until the later of the two sides lets go of it.
    std::thread([answer, logPrefix, look = std::move(look), beforeLook = std::move(beforeLook)] {
        std::optional<SettingsLook> found;
        try {
            if (beforeLook)
                beforeLook();
            // beforeLook() may have used up the time; a look begun after that could still move
            // files the run has already decided about.
            if (answer->wanted())
                found = look([&answer] { return answer->wanted(); });
        } catch (...) {
            qWarning().noquote() << logPrefix << "Could not look at the settings files (unexpected failure).";
        }
        // Given after a failure as well, so that the waiting side hears of it at once instead of
        // sitting out the limit.
        answer->give(std::move(found));
    }).detach();
    // The outer optional is empty when time ran out, the inner one when the look threw or was not
    // made.
    const std::optional<std::optional<SettingsLook>> answered = answer->waitAtMost(timeoutMs);
    if (answered && *answered) {
        follow(**answered);
        return true;
    }
    // Nothing of the user's or the system's is read in this run: a file there may hold whoever
    // reads it.
    keepUserSettingsInRunFolder();
    keepSystemSettingsOut();
    if (!answered)
        qWarning().noquote() << logPrefix
                             << QStringLiteral("The settings files did not answer within %1 s; starting with default "
                                               "settings and no certificate trusted before; this run's settings are not kept.")
                                    .arg(timeoutMs / 1000.0);
    else
        qWarning().noquote() << logPrefix
                             << "Starting with default settings and no certificate trusted before; this run's settings "
                                "are not kept.";
    return false;
}

} // namespace ostrel::shell
