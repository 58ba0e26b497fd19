#pragma once
// The gateways the user saved, and the crash-recovery snapshots of open projects.
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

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

    void load();
    bool save();
    int remove(const QString &id);
    void update(const KestorConnection &connection);
    void upsert(const KestorConnection &connection);
};

namespace CrashRecoveryStore {
// The project's own snapshot, or the one written after a reload that kept the unsaved edits in
// the own one: that stays as it was kept, and the edits made since go beside it.
enum class Slot { Own, AfterReload };
} // namespace CrashRecoveryStore

struct RecoverySnapshot {
    bool present = false;
    // Where it was read from.
    CrashRecoveryStore::Slot slot = CrashRecoveryStore::Slot::Own;
    QDateTime savedAt;
    QVariantMap payload;
    // The gateway's notification settings as edited, kept beside the project; empty: none.
    QJsonObject notificationSettings;
};

namespace CrashRecoveryStore {
QString snapshotPath(const QString &connectionKey, const QString &project, Slot slot = Slot::Own);
bool save(const QString &connectionKey, const QString &project, const QVariantMap &payload,
          const QJsonObject &notificationSettings = {}, Slot slot = Slot::Own);
RecoverySnapshot load(const QString &connectionKey, const QString &project, Slot slot = Slot::Own);
void discard(const QString &connectionKey, const QString &project, Slot slot = Slot::Own);
// Removes the temporary files a snapshot write cut off part-way left beside either snapshot; one
// written to lately may be another designer's write still on its way and stays.
void removeStaleTemporaries(const QString &connectionKey, const QString &project);
} // namespace CrashRecoveryStore

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::KestorConnection)
