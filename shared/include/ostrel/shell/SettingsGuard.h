#pragma once
// Qt's settings code reads a settings file whole, on the GUI thread, at the first store that
// names it: a pipe in its place holds the program there, a huge one is read whole. Each file is
// looked at before that.
#include "ostrel/shell/LinkedSettingsFolder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel::shell {

// The kit's store (window states, recent projects, remembered tree expansions, certificate
// pins) relative to a settings folder, and the most it may take: a large plant's tag tree
// left expanded comes to a few MB, far below this, which is still read in a moment.
inline const QString kKitSettingsFile = QStringLiteral("Ostrel/OstrelTessan.conf");
constexpr qint64 kKitSettingsMaxBytes = 8 * 1024 * 1024;
// The organisation's file, which every store of both programs falls back to (the kit's among
// them, so certificate pins may come from it), and the most either program reads of it.
inline const QString kOrganisationSettingsFile = QStringLiteral("Ostrel.conf");
constexpr qint64 kOrganisationSettingsMaxBytes = kKitSettingsMaxBytes;

struct GuardedSettingsFile {
    QString name; // relative to a settings folder
    qint64 maxBytes = 0;
    // Another program's file: passed over for this run, never moved.
    bool ours = true;
    // Read by none but the caller's own store: when it can neither be read nor moved, the
    // caller keeps that store elsewhere, and the other stores of the user's folder are still read.
    bool ownStoreOnly = false;
};

// Qt's own store, which its file dialog reads and writes on the GUI thread of either program; it
// holds only the dialog's last folders and view, far below this. Every Qt program's: never moved,
// only passed over when it may not be read.
inline const QString kQtSettingsFile = QStringLiteral("QtProject.conf");
constexpr qint64 kQtSettingsMaxBytes = 1024 * 1024;
inline const GuardedSettingsFile kQtSettingsGuard{kQtSettingsFile, kQtSettingsMaxBytes, false, false};

// Looks at each file in the user's settings folder, then in the system's. One of ours in the
// user's folder that is not a plain file of at most its size is moved aside; where that fails
// (or for one in the system's folder), the settings of that scope are kept in a folder of this
// run's own instead. Lines go to the log under logPrefix. Answers the names of the files in the
// user's folder that are left unread in place, the ones not ours and the ones read by the
// caller's own store alone: the caller keeps the stores that read them elsewhere.
QStringList guardSettingsFiles(const QList<GuardedSettingsFile> &files, const QString &logPrefix);
// The same in two halves, for a program that looks on another thread: the look reads the folders
// and moves files aside, and changes nothing the stores go by; following it points the stores
// away from what may not be read. Answers what guardSettingsFiles answers.
struct SettingsFilesLook {
    QStringList passedOver;
    bool userReadable = true;
    bool systemReadable = true;
};
SettingsFilesLook lookAtSettingsFiles(const QList<GuardedSettingsFile> &files, const QString &logPrefix);
QStringList followSettingsFilesLook(const SettingsFilesLook &look, const QString &logPrefix);

// Points every store's user folder at one of this run's own that links to each entry of the
// user's but the files left out (names as guardSettingsFiles answers them). The stores read and
// write the user's files through the links as before, and, unlike a store named by its file,
// still fall back to the system's files; the stores given, unless left out, are linked even while
// absent, so their first write lands in the user's folder. Files first made through it in this
// run are kept in the user's folder at exit. False when the folder could not be made.
bool readUserFolderWithout(const QStringList &left, const QStringList &stores, const QString &logPrefix);
// The same in two halves: the folder made (on any thread), then the stores pointed at it.
std::optional<LinkedSettingsFolder> makeUserFolderWithout(const QStringList &left, const QStringList &stores,
                                                          const QString &logPrefix);
void readUserFolderThrough(const LinkedSettingsFolder &folder);

// Keeps now, once, the files first made in this run that the application's end would keep: for
// an end that skips the application's (exit() called under it).
void keepSettingsMadeInRun();

// Points every store's user folder at one of this run's own: nothing of the user's is read, and
// what is written there is gone when the program ends.
void keepUserSettingsInRunFolder();
// The same for the system's folders: nothing of them is read.
void keepSystemSettingsOut();

// What a look at the settings files found, and the folder it made for the stores to read the
// user's through; nothing the stores go by is changed by it.
struct SettingsLook {
    SettingsFilesLook files;
    std::optional<LinkedSettingsFolder> folder;
};
// `look` (given whether it is still wanted) on a thread of its own, never waited for at the end,
// at most timeoutMs; then `follow` with what it found. Past that, or when the look failed, this
// run reads none of the user's or the system's settings, and a look that comes later is left
// unused. True when the look was followed. `beforeLook` runs first on that thread (for tests).
bool guardSettingsFilesWithin(int timeoutMs, const QString &logPrefix,
                              std::function<SettingsLook(const std::function<bool()> &wanted)> look,
                              std::function<void(const SettingsLook &)> follow, std::function<void()> beforeLook = {});

// A folder of this run's own, gone when the program ends (when none could be made, a path
// under the program's file, where nothing can be read or written).
QString runOwnSettingsFolder();

} // namespace ostrel::shell
