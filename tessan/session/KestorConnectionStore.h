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

struct RecoverySnapshot {
    bool present = false;
    QDateTime savedAt;
    QVariantMap payload;
    // The gateway's notification settings as edited, kept beside the project; empty: none.
    QJsonObject notificationSettings;
};

namespace CrashRecoveryStore {
QString snapshotPath(const QString &connectionKey, const QString &project);
bool save(const QString &connectionKey, const QString &project, const QVariantMap &payload,
          const QJsonObject &notificationSettings = {});
RecoverySnapshot load(const QString &connectionKey, const QString &project);
void discard(const QString &connectionKey, const QString &project);
} // namespace CrashRecoveryStore

} // namespace ostrel::tessan

Q_DECLARE_METATYPE(ostrel::tessan::KestorConnection)
