#include "session/KestorConnectionStore.h"

#include "session/PrivateFiles.h"

#include "ostrel/shell/GuardedFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimeZone>
#include <QUuid>

namespace ostrel::tessan {

namespace {
// Connection lists and snapshots bigger than this are not ours.
constexpr qint64 kMaxConnectionsFile = 4 * 1024 * 1024;
constexpr qint64 kMaxSnapshotFile = 256 * 1024 * 1024;
const QString kNotificationSettingsKey = QStringLiteral("notificationSettings");
const QString kNotificationBaseKey = QStringLiteral("notificationBase");
const QString kOwnerProjectKey = QStringLiteral("project");
const QString kOwnerConnectionKey = QStringLiteral("connectionKey");

QString appDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString stringMember(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}
} // namespace

QString connectionsFilePath()
{
    return appDataLocation() + QStringLiteral("/kestor_connections.json");
}

QString recoveryDir()
{
    return appDataLocation() + QStringLiteral("/recovery");
}

QString thumbnailsDir()
{
    return appDataLocation() + QStringLiteral("/thumbnails");
}

QString sanitizeFileName(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        out.append(keep ? c : QLatin1Char('_'));
    }
    return out;
}

KestorConnection KestorConnection::fromJson(const QJsonObject &object)
{
    return {stringMember(object, "id"), stringMember(object, "name"), stringMember(object, "url"),
            stringMember(object, "project")};
}

QJsonObject KestorConnection::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("url"), url},
            {QStringLiteral("project"), project}};
}

void KestorConnectionStore::load()
{
    filePath = connectionsFilePath();
    connections.clear();
    stored.clear();
    unshown.clear();
    unreadable = false;
    movedAsideTo.clear();
    const QByteArray path = QFile::encodeName(filePath);
    if (!QFileInfo::exists(filePath)) {
        connections.append({QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("Local Dev"),
                            QStringLiteral("https://localhost:8443"), QString()});
        if (!save())
            qWarning("KestorConnectionStore: could not persist the seeded default connection to %s — its id will not "
                     "be stable across launches",
                     path.constData());
        return;
    }
    // Never opened when it is no plain file: a pipe in its place would hold the start screen until
    // someone writes to it.
    if (const QString why = shell::fileRefusal(filePath, kMaxConnectionsFile); !why.isEmpty()) {
        qWarning("KestorConnectionStore: cannot read %s — %s", path.constData(), why.toLocal8Bit().constData());
        unreadable = true;
        keepUnreadableAside();
        return;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("KestorConnectionStore: cannot open %s", path.constData());
        // Left in place, as the failure may pass by the next launch; a save moves it aside first.
        unreadable = true;
        return;
    }
    const QByteArray bytes = file.size() > kMaxConnectionsFile ? QByteArray() : file.readAll();
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isArray()) {
        qWarning("KestorConnectionStore: malformed JSON in %s", path.constData());
        // Kept aside so the next save does not destroy what the user may want back.
        unreadable = true;
        keepUnreadableAside();
        return;
    }
    for (const QJsonValue &v : doc.array()) {
        const KestorConnection c = v.isObject() ? KestorConnection::fromJson(v.toObject()) : KestorConnection();
        if (c.name.isEmpty()) {
            // Not shown, but a hand-written or older entry with its pin and notes: the next save keeps it.
            unshown.append({connections.size(), v});
            continue;
        }
        connections.append(c);
        stored[c.id].append(v.toObject());
    }
}

bool KestorConnectionStore::keepUnreadableAside()
{
    // A list kept there before stays: it may be the one the user wants back, or the one another
    // designer moved there a moment ago. So the rename itself refuses to replace it.
    const QString kept = filePath + QStringLiteral(".bad");
    QString aside = kept;
    const QByteArray from = QFile::encodeName(filePath);
    const QByteArray to = QFile::encodeName(kept);
    bool moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    const int failure = moved ? 0 : errno;
    if (failure == EEXIST) {
        aside = shell::asidePath(filePath);
        moved = shell::moveAside(filePath, aside);
    } else if (failure == EINVAL || failure == ENOSYS) {
        // A file system without that rename: looked at first.
        const QFileInfo info(kept);
        if (info.exists() || info.isSymLink())
            aside = shell::asidePath(filePath);
        moved = shell::moveAside(filePath, aside);
    }
    movedAsideTo = moved ? aside : QString();
    if (movedAsideTo.isEmpty())
        return false;
    qWarning("KestorConnectionStore: moved the unreadable file to %s", QFile::encodeName(movedAsideTo).constData());
    return true;
}

bool KestorConnectionStore::holdsUnreadList() const
{
    return unreadable && movedAsideTo.isEmpty() && !filePath.isEmpty() && QFileInfo::exists(filePath);
}

bool KestorConnectionStore::save()
{
    const QString path = filePath.isEmpty() ? connectionsFilePath() : filePath;
    // A list that could not be read is never written over: it may be all the user's gateways.
    if (holdsUnreadList() && !keepUnreadableAside()) {
        qWarning("KestorConnectionStore: cannot write %s — it holds a list that could not be read",
                 QFile::encodeName(path).constData());
        return false;
    }
    QJsonArray array;
    // The n-th entry with an id takes the n-th the file held with it: remove takes every one of an
    // id, removePicked takes the picked one's own, update changes the entry picked in its place,
    // and entries added come after, so the places stay theirs.
    QHash<QString, qsizetype> seen;
    auto hidden = unshown.cbegin();
    for (qsizetype i = 0; i < connections.size(); ++i) {
        for (; hidden != unshown.cend() && hidden->before <= i; ++hidden)
            array.append(hidden->value);
        const KestorConnection &c = connections.at(i);
        QJsonObject entry = stored.value(c.id).value(seen[c.id]++);
        const QJsonObject own = c.toJson();
        for (auto it = own.begin(); it != own.end(); ++it)
            entry.insert(it.key(), it.value());
        array.append(entry);
    }
    for (; hidden != unshown.cend(); ++hidden)
        array.append(hidden->value);
    if (!writePrivateFile(path, QJsonDocument(array).toJson(QJsonDocument::Indented))) {
        qWarning("KestorConnectionStore: cannot write %s", QFile::encodeName(path).constData());
        return false;
    }
    // Written where no unread list was left (it went by hand): the file holds this list now, and
    // the next save must not take it for the one that could not be read.
    if (movedAsideTo.isEmpty())
        unreadable = false;
    return true;
}

int KestorConnectionStore::remove(const QString &id)
{
    // Their members go too, or a gateway added later under that id would take a removed one's pin.
    stored.remove(id);
    return static_cast<int>(connections.removeIf([&](const KestorConnection &c) { return c.id == id; }));
}

bool KestorConnectionStore::removePicked(const KestorConnection &picked, qsizetype place)
{
    const qsizetype index = placeOf(picked, place);
    if (index < 0)
        return false;
    const QString id = connections.at(index).id;
    // Its members go with it from its place among those of its id; the others keep theirs.
    QList<QJsonObject> &members = stored[id];
    const qsizetype k = std::count_if(connections.cbegin(), connections.cbegin() + index,
                                      [&id](const KestorConnection &c) { return c.id == id; });
    if (k < members.size())
        members.removeAt(k);
    connections.removeAt(index);
    return true;
}

qsizetype KestorConnectionStore::placeOf(const KestorConnection &connection, qsizetype place) const
{
    const auto same = [&connection](const KestorConnection &c) {
        return c.id == connection.id && c.name == connection.name && c.url == connection.url &&
               c.project == connection.project;
    };
    // Of entries equal in all four, only the place tells which one was picked.
    if (place >= 0 && place < connections.size() && same(connections.at(place)))
        return place;
    const auto exact = std::ranges::find_if(connections, same);
    if (exact != connections.end())
        return exact - connections.begin();
    // By id only when it names one entry: of those that share one, or have none, any could be meant.
    if (connection.id.isEmpty() ||
        std::ranges::count(connections, connection.id, &KestorConnection::id) != 1)
        return -1;
    return std::ranges::find(connections, connection.id, &KestorConnection::id) - connections.begin();
}

void KestorConnectionStore::replaceAt(qsizetype index, const KestorConnection &connection)
{
    const auto placeAmong = [this, index](const QString &id) {
        return std::count_if(connections.cbegin(), connections.cbegin() + index,
                             [&id](const KestorConnection &c) { return c.id == id; });
    };
    const QString oldId = connections.at(index).id;
    if (oldId != connection.id) {
        // Its members leave with it from the places of its old id, and it takes none of its new one's.
        QList<QJsonObject> &from = stored[oldId];
        if (const qsizetype k = placeAmong(oldId); k < from.size())
            from.removeAt(k);
        QList<QJsonObject> &to = stored[connection.id];
        if (const qsizetype k = placeAmong(connection.id); k < to.size())
            to.insert(k, QJsonObject());
    }
    connections[index] = connection;
}

void KestorConnectionStore::update(const KestorConnection &picked, const KestorConnection &connection,
                                   qsizetype place)
{
    const qsizetype index = placeOf(picked, place);
    if (index >= 0)
        replaceAt(index, connection);
}

void KestorConnectionStore::upsert(const KestorConnection &connection)
{
    const qsizetype index = placeOf(connection);
    if (index >= 0)
        replaceAt(index, connection);
    else
        connections.append(connection);
}

namespace CrashRecoveryStore {

namespace {

QString projectFolder(const QString &connectionKey)
{
    return recoveryDir() + QLatin1Char('/') + sanitizeFileName(connectionKey) + QLatin1Char('/');
}

// Making a name file-safe can make two names one ("Line 1", "Line_1"). A name that stays as it
// is keeps the plain file name; one that changes adds a mark of the exact owner, so it never writes
// over the snapshot of a name it merely looks like. "~" is never left by sanitizeFileName.
bool keepsPlainName(const QString &connectionKey, const QString &project)
{
    return sanitizeFileName(project) == project && sanitizeFileName(connectionKey) == connectionKey;
}

QString fileBaseOf(const QString &connectionKey, const QString &project)
{
    if (keepsPlainName(connectionKey, project))
        return project;
    const QByteArray owner = connectionKey.toUtf8() + '\0' + project.toUtf8();
    const QByteArray mark = QCryptographicHash::hash(owner, QCryptographicHash::Sha256).toHex().left(16);
    return sanitizeFileName(project) + QLatin1Char('~') + QString::fromLatin1(mark);
}

QString folderPart(const QString &folder)
{
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

// In a directory of its own: a project's snapshot always ends in ".json", a directory never.
QString inFolder(const QString &connectionKey, const QString &folder, const QString &project)
{
    return projectFolder(connectionKey) + folderPart(folder) + fileBaseOf(connectionKey, project) +
           QStringLiteral(".json");
}

// Where designers before the owner's mark wrote a snapshot of a name making file-safe changed.
QString plainInFolder(const QString &connectionKey, const QString &folder, const QString &project)
{
    return projectFolder(connectionKey) + folderPart(folder) + sanitizeFileName(project) + QStringLiteral(".json");
}

// Where designers before one snapshot file per designer wrote after a reload had kept the edits.
QString olderAfterReloadPath(const QString &connectionKey, const QString &project)
{
    return plainInFolder(connectionKey, QStringLiteral("after-reload"), project);
}

QString lockPathOf(const QString &snapshotFile)
{
    return snapshotFile + QStringLiteral(".lock");
}

// Only a process gone leaves its lock to be taken: a live designer keeps it however long it holds it.
// Owner-only from the top: a lock may come before any snapshot is written.
void ensureFolderOf(const QString &file)
{
    ensurePrivateDir(recoveryDir());
    ensurePrivateDir(QFileInfo(file).absolutePath());
}

// QLockFile tells a lock of a process gone only on the host that wrote it. One written on another
// host (a home folder shared over the network, or this one before a rename) counts as left once
// untouched this long: a running designer freshens its lock with each snapshot write.
constexpr qint64 kForeignLockStaleSecs = 24 * 60 * 60;

bool leftOnAnotherHost(const QLockFile &lock, const QString &lockPath)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || host.isEmpty() || host == QSysInfo::machineHostName())
        return false;
    const QDateTime touched = QFileInfo(lockPath).lastModified(QTimeZone::UTC);
    return touched.isValid() && touched.secsTo(QDateTime::currentDateTimeUtc()) > kForeignLockStaleSecs;
}

// Takes the lock, or one another host left long ago in its place.
bool tryLockTakingOver(QLockFile &lock, const QString &lockPath, int timeoutMs)
{
    lock.setStaleLockTime(0);
    if (lock.tryLock(0))
        return true;
    if (lock.error() == QLockFile::LockFailedError && leftOnAnotherHost(lock, lockPath)) {
        // Looked at again while no other designer takes it over, so none removes a lock just taken.
        QLockFile removing(lockPath + QStringLiteral(".rmlock"));
        if (removing.tryLock(0) && leftOnAnotherHost(lock, lockPath) && lock.removeStaleLockFile()) {
            qInfo("[CrashRecoveryStore] Took over a lock another host left a day ago or more, %s",
                  QFile::encodeName(lockPath).constData());
            if (lock.tryLock(0))
                return true;
        }
    }
    return timeoutMs > 0 && lock.tryLock(timeoutMs);
}

std::unique_ptr<QLockFile> tryLockOf(const QString &snapshotFile)
{
    ensureFolderOf(snapshotFile);
    const QString lockPath = lockPathOf(snapshotFile);
    auto lock = std::make_unique<QLockFile>(lockPath);
    if (!tryLockTakingOver(*lock, lockPath, 0))
        return nullptr;
    return lock;
}

QDateTime modifiedAt(const QString &path)
{
    return QFileInfo(path).lastModified(QTimeZone::UTC);
}

// A member the file does not name matches; one it names must be the same text.
bool ownerMatches(const QJsonObject &root, const SnapshotOwner &owner)
{
    const auto same = [&root](const QString &key, const QString &wanted) {
        if (wanted.isEmpty() || !root.contains(key))
            return true;
        const QJsonValue v = root.value(key);
        return v.isString() && v.toString() == wanted;
    };
    return same(kOwnerProjectKey, owner.project) && same(kOwnerConnectionKey, owner.connectionKey);
}

// A snapshot file that reads and is the owner's; one that does not read is nobody's to move or remove.
bool namesOwner(const QString &path, const SnapshotOwner &owner)
{
    QFile file(path);
    if (!shell::fileRefusal(path, kMaxSnapshotFile).isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() && ownerMatches(doc.object(), owner);
}

// Held while a kept snapshot's place is chosen and filled, so two designers never take the same one.
class KeptPlaces
{
public:
    KeptPlaces(const QString &connectionKey, const QString &project)
        : m_key(connectionKey), m_project(project), m_lock(snapshotPath(connectionKey, project) + QStringLiteral(".kept.lock"))
    {
        ensureFolderOf(snapshotPath(connectionKey, project));
        // Another designer holds it only for a rename or one write.
        m_held = tryLockTakingOver(m_lock, m_lock.fileName(), 10000);
        if (!m_held)
            qWarning("[CrashRecoveryStore] The kept snapshots of a project are busy; going on without waiting longer");
    }
    ~KeptPlaces()
    {
        if (m_held)
            m_lock.unlock();
    }

    // A free place, or the oldest one's, which is dropped.
    QString take()
    {
        QString oldest;
        for (int i = 0; i < kKeptSnapshots; ++i) {
            const QString path = keptSnapshotPath(m_key, m_project, i);
            if (!QFileInfo::exists(path))
                return path;
            if (oldest.isEmpty() || modifiedAt(path) < modifiedAt(oldest))
                oldest = path;
        }
        qWarning("[CrashRecoveryStore] More than %d kept snapshots of one project: dropped the oldest, %s",
                 kKeptSnapshots, QFile::encodeName(oldest).constData());
        QFile::remove(oldest);
        return oldest;
    }

private:
    QString m_key;
    QString m_project;
    QLockFile m_lock;
    bool m_held = false;
};

// Moves a snapshot nobody writes any more among the kept ones, so no designer taking its slot writes over it.
void moveAmongKept(const QString &connectionKey, const QString &project, const QString &snapshotFile)
{
    KeptPlaces places(connectionKey, project);
    const QString to = places.take();
    ensureFolderOf(to);
    if (QFile::rename(snapshotFile, to))
        qInfo("[CrashRecoveryStore] Kept the snapshot of a designer that ended as %s", QFile::encodeName(to).constData());
    else
        qWarning("[CrashRecoveryStore] Could not keep the snapshot %s", QFile::encodeName(snapshotFile).constData());
}

} // namespace

QString snapshotPath(const QString &connectionKey, const QString &project)
{
    return inFolder(connectionKey, QString(), project);
}

QString sessionSnapshotPath(const QString &connectionKey, const QString &project, int slot)
{
    return slot == 0 ? snapshotPath(connectionKey, project)
                     : inFolder(connectionKey, QStringLiteral("designer-%1").arg(slot), project);
}

QString keptSnapshotPath(const QString &connectionKey, const QString &project, int index)
{
    return inFolder(connectionKey, QStringLiteral("kept-%1").arg(index), project);
}

bool save(const QString &connectionKey, const QString &project, const QVariantMap &payload,
          const QJsonObject &notificationSettings)
{
    if (connectionKey.isEmpty() || project.isEmpty()) {
        qWarning("[CrashRecoveryStore] Refusing to write snapshot with empty connKey/project");
        return false;
    }
    return saveTo(snapshotPath(connectionKey, project), payload, notificationSettings, {connectionKey, project});
}

bool saveTo(const QString &path, const QVariantMap &payload, const QJsonObject &notificationSettings,
            const SnapshotOwner &owner, const std::optional<QJsonObject> &notificationBase)
{
    if (path.isEmpty())
        return false;
    ensurePrivateDir(recoveryDir());
    QJsonObject root{
        {QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("payload"), QJsonObject::fromVariantMap(payload)}};
    // Extra members: designers before them read the file as ever.
    if (!owner.project.isEmpty())
        root.insert(kOwnerProjectKey, owner.project);
    if (!owner.connectionKey.isEmpty())
        root.insert(kOwnerConnectionKey, owner.connectionKey);
    // Only when there are some: a snapshot without the member has none, as older ones.
    if (!notificationSettings.isEmpty())
        root.insert(kNotificationSettingsKey, notificationSettings);
    if (!notificationSettings.isEmpty() && notificationBase)
        root.insert(kNotificationBaseKey, *notificationBase);
    QString error;
    if (!writePrivateFile(path, QJsonDocument(root).toJson(QJsonDocument::Indented), &error)) {
        if (error == QLatin1String("open"))
            qWarning("[CrashRecoveryStore] Cannot open %s for write", QFile::encodeName(path).constData());
        else
            qWarning("[CrashRecoveryStore] Failed to commit snapshot %s", QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

RecoverySnapshot load(const QString &connectionKey, const QString &project)
{
    if (connectionKey.isEmpty() || project.isEmpty())
        return {};
    const QString path = snapshotPath(connectionKey, project);
    const QString plain = plainInFolder(connectionKey, QString(), project);
    // One an older designer wrote under the plain name loads while the owner has written none of its own.
    if (path != plain && !QFileInfo::exists(path) && namesOwner(plain, {connectionKey, project}))
        return loadFrom(plain, {connectionKey, project});
    return loadFrom(path, {connectionKey, project});
}

RecoverySnapshot loadFrom(const QString &path, const SnapshotOwner &owner)
{
    RecoverySnapshot snapshot;
    snapshot.path = path;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return snapshot;
    const QByteArray local = QFile::encodeName(path);
    // A pipe in its place would hold the opening until someone writes to it.
    if (!QFileInfo(path).isFile()) {
        qWarning("[CrashRecoveryStore] %s is not a plain file, treating as absent", local.constData());
        return snapshot;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("[CrashRecoveryStore] Cannot open %s for read", local.constData());
        return snapshot;
    }
    const QByteArray bytes = file.size() > kMaxSnapshotFile ? QByteArray() : file.readAll();
    file.close();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString reason = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                             : QStringLiteral("not an object");
        qWarning("[CrashRecoveryStore] Corrupt snapshot %s (%s) — treating as absent", local.constData(),
                 reason.toLocal8Bit().constData());
        moveAside(path);
        return snapshot;
    }
    if (!ownerMatches(doc.object(), owner)) {
        qInfo("[CrashRecoveryStore] Snapshot %s is another project's that shares its file name — left in place",
              local.constData());
        return snapshot;
    }
    const QJsonValue payload = doc.object().value(QStringLiteral("payload"));
    if (!payload.isObject()) {
        qWarning("[CrashRecoveryStore] Snapshot %s missing a payload object — treating as absent", local.constData());
        return snapshot;
    }
    snapshot.present = true;
    snapshot.savedAt = QDateTime::fromString(doc.object().value(QStringLiteral("savedAt")).toString(), Qt::ISODate);
    snapshot.payload = payload.toObject().toVariantMap();
    // Anything but an object there is none.
    snapshot.notificationSettings = doc.object().value(kNotificationSettingsKey).toObject();
    if (const QJsonValue base = doc.object().value(kNotificationBaseKey); base.isObject())
        snapshot.notificationBase = base.toObject();
    return snapshot;
}

void discard(const QString &connectionKey, const QString &project)
{
    if (connectionKey.isEmpty() || project.isEmpty())
        return;
    const SnapshotOwner owner{connectionKey, project};
    const QString path = snapshotPath(connectionKey, project);
    // One that is no plain file is left in place, unopened.
    if (!QFileInfo::exists(path) || QFileInfo(path).isFile()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxSnapshotFile) {
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            file.close();
            if (doc.isObject() && !ownerMatches(doc.object(), owner))
                return;
        }
        QFile::remove(path);
    }
    // And the one an older designer wrote under the plain name, which load gives while there is no other.
    const QString plain = plainInFolder(connectionKey, QString(), project);
    if (plain != path && namesOwner(plain, owner))
        QFile::remove(plain);
}

QString keep(const QString &connectionKey, const QString &project, const QVariantMap &payload)
{
    if (connectionKey.isEmpty() || project.isEmpty())
        return {};
    KeptPlaces places(connectionKey, project);
    const QString path = places.take();
    return saveTo(path, payload, {}, {connectionKey, project}) ? path : QString();
}

namespace {

// Older designers wrote a name that making file-safe changes under its plain file name: those of
// this owner (or of none, as before owners were named) go among its kept ones, another's stay.
void keepPlainNamedOfOwner(const QString &connectionKey, const QString &project)
{
    if (keepsPlainName(connectionKey, project))
        return;
    const SnapshotOwner owner{connectionKey, project};
    for (int slot = 0; slot < kSessionSlots; ++slot) {
        const QString path =
            plainInFolder(connectionKey, slot == 0 ? QString() : QStringLiteral("designer-%1").arg(slot), project);
        if (!QFileInfo::exists(path))
            continue;
        // Held, it is an older designer's still running, which writes and takes it away itself.
        const std::unique_ptr<QLockFile> lock = tryLockOf(path);
        if (lock && namesOwner(path, owner))
            moveAmongKept(connectionKey, project, path);
    }
    for (int i = 0; i < kKeptSnapshots; ++i) {
        const QString path = plainInFolder(connectionKey, QStringLiteral("kept-%1").arg(i), project);
        if (QFileInfo::exists(path) && namesOwner(path, owner))
            moveAmongKept(connectionKey, project, path);
    }
}

} // namespace

QStringList leftSnapshots(const QString &connectionKey, const QString &project, const QString &ownPath)
{
    if (connectionKey.isEmpty() || project.isEmpty())
        return {};
    keepPlainNamedOfOwner(connectionKey, project);
    for (int slot = 0; slot < kSessionSlots; ++slot) {
        const QString path = sessionSnapshotPath(connectionKey, project, slot);
        if (path == ownPath || !QFileInfo::exists(path))
            continue;
        // Held, it is a running designer's, which writes and takes it away itself.
        const std::unique_ptr<QLockFile> lock = tryLockOf(path);
        if (lock && QFileInfo::exists(path))
            moveAmongKept(connectionKey, project, path);
    }
    const QString older = olderAfterReloadPath(connectionKey, project);
    if (QFileInfo::exists(older))
        moveAmongKept(connectionKey, project, older);
    QStringList left;
    for (int i = 0; i < kKeptSnapshots; ++i)
        if (QFileInfo::exists(keptSnapshotPath(connectionKey, project, i)))
            left << keptSnapshotPath(connectionKey, project, i);
    if (!ownPath.isEmpty() && QFileInfo::exists(ownPath))
        left << ownPath;
    std::stable_sort(left.begin(), left.end(),
                     [](const QString &a, const QString &b) { return modifiedAt(a) > modifiedAt(b); });
    return left;
}

namespace {

void removeStaleTemporariesOf(const QString &snapshotFile)
{
    const QFileInfo snapshot(snapshotFile);
    if (!snapshot.absoluteDir().exists())
        return;
    // The temporary files of the atomic write are the snapshot's name and six letters or digits.
    const QString prefix = snapshot.fileName() + QLatin1Char('.');
    const QDateTime staleBefore = QDateTime::currentDateTimeUtc().addSecs(-600);
    const QFileInfoList entries = QDir(snapshot.absolutePath()).entryInfoList({prefix + QStringLiteral("??????")},
                                                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString suffix = entry.fileName().mid(prefix.size());
        const bool ours = suffix.size() == 6 && std::all_of(suffix.cbegin(), suffix.cend(), [](QChar c) {
                              return c.isDigit() || (c.toLatin1() >= 'a' && c.toLatin1() <= 'z') ||
                                     (c.toLatin1() >= 'A' && c.toLatin1() <= 'Z');
                          });
        if (!ours || entry.isSymLink() || entry.lastModified().toUTC() >= staleBefore)
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            qInfo("[CrashRecoveryStore] Removed the leftover of a cut-off snapshot write %s",
                  QFile::encodeName(entry.absoluteFilePath()).constData());
    }
}

} // namespace

void removeStaleTemporaries(const QString &connectionKey, const QString &project)
{
    if (connectionKey.isEmpty() || project.isEmpty())
        return;
    for (int slot = 0; slot < kSessionSlots; ++slot)
        removeStaleTemporariesOf(sessionSnapshotPath(connectionKey, project, slot));
    for (int i = 0; i < kKeptSnapshots; ++i)
        removeStaleTemporariesOf(keptSnapshotPath(connectionKey, project, i));
    removeStaleTemporariesOf(olderAfterReloadPath(connectionKey, project));
    if (!keepsPlainName(connectionKey, project))
        removeStaleTemporariesOf(plainInFolder(connectionKey, QString(), project));
}

SessionClaim::SessionClaim(QString connectionKey, QString project)
    : m_connectionKey(std::move(connectionKey)), m_project(std::move(project))
{
}

SessionClaim::~SessionClaim()
{
    release();
}

bool SessionClaim::claim()
{
    QMutexLocker locker(&m_mutex);
    if (m_lock)
        return true;
    if (m_connectionKey.isEmpty() || m_project.isEmpty())
        return false;
    for (int slot = 0; slot < kSessionSlots; ++slot) {
        const QString path = sessionSnapshotPath(m_connectionKey, m_project, slot);
        if (std::unique_ptr<QLockFile> lock = tryLockOf(path)) {
            // Left by the designer that held the slot before, and not yet offered: this session
            // has written nothing yet, and would write over it or take it away.
            if (QFileInfo::exists(path))
                moveAmongKept(m_connectionKey, m_project, path);
            m_lock = std::move(lock);
            m_path = path;
            return true;
        }
    }
    qWarning("[CrashRecoveryStore] %d designers hold snapshots of one project; this one writes none", kSessionSlots);
    return false;
}

void SessionClaim::release()
{
    QMutexLocker locker(&m_mutex);
    m_lock.reset();
    m_path.clear();
}

bool SessionClaim::save(const QVariantMap &payload, const QJsonObject &notificationSettings,
                        const std::optional<QJsonObject> &notificationBase)
{
    QMutexLocker locker(&m_mutex);
    if (!m_lock || !saveTo(m_path, payload, notificationSettings, {m_connectionKey, m_project}, notificationBase))
        return false;
    // Tells a designer on another host sharing the folder that this one still runs.
    QFile lockFile(lockPathOf(m_path));
    if (!lockFile.open(QIODevice::ReadWrite) ||
        !lockFile.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime))
        qWarning("[CrashRecoveryStore] Could not freshen the lock of %s", QFile::encodeName(m_path).constData());
    return true;
}

QString SessionClaim::path() const
{
    QMutexLocker locker(&m_mutex);
    return m_path;
}

} // namespace CrashRecoveryStore

} // namespace ostrel::tessan
