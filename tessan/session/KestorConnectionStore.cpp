#include "session/KestorConnectionStore.h"

#include "session/PrivateFiles.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStandardPaths>
#include <QUuid>

namespace ostrel::tessan {

namespace {
// Connection lists and snapshots bigger than this are not ours.
constexpr qint64 kMaxConnectionsFile = 4 * 1024 * 1024;
constexpr qint64 kMaxSnapshotFile = 256 * 1024 * 1024;
const QString kNotificationSettingsKey = QStringLiteral("notificationSettings");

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
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("KestorConnectionStore: cannot open %s", path.constData());
        return;
    }
    const QByteArray bytes = file.size() > kMaxConnectionsFile ? QByteArray() : file.readAll();
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isArray()) {
        qWarning("KestorConnectionStore: malformed JSON in %s", path.constData());
        // Kept aside so the next save does not destroy what the user may want back.
        const QString bad = moveAside(filePath);
        if (!bad.isEmpty())
            qWarning("KestorConnectionStore: moved the unreadable file to %s", QFile::encodeName(bad).constData());
        return;
    }
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            continue;
        const KestorConnection c = KestorConnection::fromJson(v.toObject());
        if (!c.name.isEmpty())
            connections.append(c);
    }
}

bool KestorConnectionStore::save()
{
    const QString path = filePath.isEmpty() ? connectionsFilePath() : filePath;
    QJsonArray array;
    for (const KestorConnection &c : connections)
        array.append(c.toJson());
    if (!writePrivateFile(path, QJsonDocument(array).toJson(QJsonDocument::Indented))) {
        qWarning("KestorConnectionStore: cannot write %s", QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

int KestorConnectionStore::remove(const QString &id)
{
    return static_cast<int>(connections.removeIf([&](const KestorConnection &c) { return c.id == id; }));
}

void KestorConnectionStore::update(const KestorConnection &connection)
{
    for (KestorConnection &c : connections) {
        if (c.id == connection.id) {
            c = connection;
            return;
        }
    }
}

void KestorConnectionStore::upsert(const KestorConnection &connection)
{
    for (KestorConnection &c : connections) {
        if (c.id == connection.id) {
            c = connection;
            return;
        }
    }
    connections.append(connection);
}

namespace CrashRecoveryStore {

QString snapshotPath(const QString &connectionKey, const QString &project, Slot slot)
{
    // A directory, never a project's snapshot: those all end in ".json".
    const QString after = slot == Slot::AfterReload ? QStringLiteral("after-reload/") : QString();
    return recoveryDir() + QLatin1Char('/') + sanitizeFileName(connectionKey) + QLatin1Char('/') + after +
           sanitizeFileName(project) + QStringLiteral(".json");
}

bool save(const QString &connectionKey, const QString &project, const QVariantMap &payload,
          const QJsonObject &notificationSettings, Slot slot)
{
    if (connectionKey.isEmpty() || project.isEmpty()) {
        qWarning("[CrashRecoveryStore] Refusing to write snapshot with empty connKey/project");
        return false;
    }
    ensurePrivateDir(recoveryDir());
    const QString path = snapshotPath(connectionKey, project, slot);
    QJsonObject root{
        {QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("payload"), QJsonObject::fromVariantMap(payload)}};
    // Only when there are some: a snapshot without the member has none, as older ones.
    if (!notificationSettings.isEmpty())
        root.insert(kNotificationSettingsKey, notificationSettings);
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

RecoverySnapshot load(const QString &connectionKey, const QString &project, Slot slot)
{
    RecoverySnapshot snapshot;
    snapshot.slot = slot;
    if (connectionKey.isEmpty() || project.isEmpty())
        return snapshot;
    const QString path = snapshotPath(connectionKey, project, slot);
    if (!QFileInfo::exists(path))
        return snapshot;
    const QByteArray local = QFile::encodeName(path);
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
    return snapshot;
}

void discard(const QString &connectionKey, const QString &project, Slot slot)
{
    if (connectionKey.isEmpty() || project.isEmpty())
        return;
    QFile::remove(snapshotPath(connectionKey, project, slot));
}

namespace {

void removeStaleTemporariesOf(const QString &snapshotFile)
{
    const QFileInfo snapshot(snapshotFile);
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
    for (const Slot slot : {Slot::Own, Slot::AfterReload})
        removeStaleTemporariesOf(snapshotPath(connectionKey, project, slot));
}

} // namespace CrashRecoveryStore

} // namespace ostrel::tessan
