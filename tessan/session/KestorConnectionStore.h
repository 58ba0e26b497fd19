#pragma once
// The gateways the user saved, and the crash-recovery snapshots of open projects.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLockFile>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace ostrel::tessan {

QString connectionsFilePath();
QString recoveryDir();
QString thumbnailsDir();
QString sanitizeFileName(const QString &text);

struct KestorConnection {
    QString id;
    QString name;
    QString url;
    QString project;

    static KestorConnection fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

class KestorConnectionStore
{
public:
    QList<KestorConnection> connections;
    QString filePath;
    // Each entry as the file held it, by id in file order: its members this designer does not know go
    // back with it. Entries that share an id, or have none, are told apart by their place among them.
    QHash<QString, QList<QJsonObject>> stored;
    // What the file held that load does not show (an entry without a name, or what is no entry),
    // each with the number of shown entries before it: a save writes it back there, as it was.
    struct Unshown {
        qsizetype before = 0;
        QJsonValue value;
    };
    QList<Unshown> unshown;
    // Set by load when the file is there but gave no list, so the user is told its entries are not
    // shown; cleared by a save that wrote where that file was no longer there.
    bool unreadable = false;
    // Where load, or the first save after it, moved that file so no save writes over it; empty
    // while it stays in place. An older copy kept there is never replaced.
    QString movedAsideTo;

    void load();
    bool save();
    // Whether the file still holds the list that could not be read, in place: a save then moves it
    // aside first, or is refused.
    bool holdsUnreadList() const;
    int remove(const QString &id);
    // Removes the entry picked (found as update finds it); false when none is.
    bool removePicked(const KestorConnection &picked, qsizetype place = -1);
    // Replaces the entry picked: the one at place when it still equals it, else the first one
    // equal to it, or the one of its id when no other shares it.
    void update(const KestorConnection &picked, const KestorConnection &connection, qsizetype place = -1);
    // Replaces the entry as update does with connection picked, or adds it when none is.
    void upsert(const KestorConnection &connection);

private:
    // Moves the file load could not read out of the way of the next save.
    bool keepUnreadableAside();
    qsizetype placeOf(const KestorConnection &connection, qsizetype place = -1) const;
    void replaceAt(qsizetype index, const KestorConnection &connection);
};

struct RecoverySnapshot {
    bool present = false;
    // The file it was read from.
    QString path;
    QDateTime savedAt;
    QVariantMap payload;
    // The gateway's notification settings as edited, kept beside the project; empty: none.
    QJsonObject notificationSettings;
    // The gateway's copy those edits were made on; none: not known (snapshots written before it).
    std::optional<QJsonObject> notificationBase;
};

namespace CrashRecoveryStore {
// Running designers on one project and gateway at once, each writing a snapshot of its own.
constexpr int kSessionSlots = 16;
// Edits a reload dropped, kept until they are offered; the oldest goes beyond this.
constexpr int kKeptSnapshots = 8;

// The first running designer's snapshot of the project (the one older designers wrote too, unless
// making the name file-safe changes it: that one's plain-named files are found by leftSnapshots).
QString snapshotPath(const QString &connectionKey, const QString &project);
// Slot 0 is snapshotPath; the others are the snapshots of designers running beside it.
QString sessionSnapshotPath(const QString &connectionKey, const QString &project, int slot);
// One reload's dropped edits, index 0 to kKeptSnapshots - 1.
QString keptSnapshotPath(const QString &connectionKey, const QString &project, int index);
// Whose snapshot a file is. A name that making file-safe changes ("Line 1") takes a file name
// with a mark of its owner, apart from "Line_1"'s; older designers wrote both under one name, so
// the file names its owner, and one of another owner counts as none. Empty members match any
// (files written before the owner was recorded name none).
struct SnapshotOwner {
    QString connectionKey;
    QString project;
};

bool save(const QString &connectionKey, const QString &project, const QVariantMap &payload,
          const QJsonObject &notificationSettings = {});
bool saveTo(const QString &path, const QVariantMap &payload, const QJsonObject &notificationSettings = {},
            const SnapshotOwner &owner = {}, const std::optional<QJsonObject> &notificationBase = std::nullopt);
RecoverySnapshot load(const QString &connectionKey, const QString &project);
// Not present when the file names an owner other than the one given; the file is left in place.
RecoverySnapshot loadFrom(const QString &path, const SnapshotOwner &owner = {});
// Leaves a file that names another owner.
void discard(const QString &connectionKey, const QString &project);
// Keeps the edits as a snapshot of their own, which no designer writes over; returns its path,
// empty when it could not be written. Beyond kKeptSnapshots the oldest kept one goes.
QString keep(const QString &connectionKey, const QString &project, const QVariantMap &payload);
// The snapshots of the project no running designer writes, newest first: the kept ones, those
// of designers that ended without taking theirs away (moved among the kept first) and ownPath.
QStringList leftSnapshots(const QString &connectionKey, const QString &project, const QString &ownPath);
// Removes the temporary files a snapshot write cut off part-way left beside any snapshot of the
// project; one written to lately may be another designer's write still on its way and stays.
void removeStaleTemporaries(const QString &connectionKey, const QString &project);

// A running designer's hold on one snapshot file of a project, by a lock file beside it: a
// second designer on the same project and gateway takes the next one. A designer that ended
// without letting go leaves a lock of a process gone, which the next claim takes over, moving the
// snapshot left there among the kept ones first; a lock another host left counts as gone once a
// day old, so a running designer freshens it with each write.
class SessionClaim
{
public:
    SessionClaim(QString connectionKey, QString project);
    ~SessionClaim();
    SessionClaim(const SessionClaim &) = delete;
    SessionClaim &operator=(const SessionClaim &) = delete;
    // Takes the first slot no running designer holds; false when every one is held.
    bool claim();
    void release();
    // Writes the snapshot file held; false while none is.
    bool save(const QVariantMap &payload, const QJsonObject &notificationSettings = {},
              const std::optional<QJsonObject> &notificationBase = std::nullopt);
    // The snapshot file held; empty while none is.
    QString path() const;

private:
    QString m_connectionKey;
    QString m_project;
    mutable QMutex m_mutex;
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
};
} // namespace CrashRecoveryStore

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::KestorConnection)
