#include "OculanViewStore.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace ostrel::oculan {

namespace {

const QString kStoreName = QStringLiteral("oculan_views.json");
constexpr qint64 kMaxStoreBytes = 8 * 1024 * 1024;

QString olderStorePath(const QString &dataFolder)
{
    QDir parent = QFileInfo(dataFolder).dir();
    if (!parent.exists())
        parent = QDir(dataFolder);
    return parent.filePath(QStringLiteral("Ostrel Hallix Workstation/workstation_views.json"));
}

} // namespace

QString oculanDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool savedViewsExist()
{
    const QString folder = oculanDataFolder();
    if (QFileInfo::exists(QDir(folder).filePath(kStoreName)))
        return true;
    return QFileInfo::exists(olderStorePath(folder));
}

void OculanViewStore::resolvePath()
{
    if (!path.isEmpty())
        return;
    const QString folder = oculanDataFolder();
    path = QDir(folder).filePath(kStoreName);
    const QString older = olderStorePath(folder);
    if (QFileInfo::exists(path) || !QFileInfo::exists(older))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFile::copy(older, path))
        qInfo().noquote() << "[Oculan] Adopted saved views from" << older;
    else
        qWarning().noquote() << "[Oculan] Could not adopt saved views from" << older;
}

void OculanViewStore::load()
{
    resolvePath();
    views.clear();
    if (!QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Oculan] Cannot read" << path << "—" << file.errorString();
        return;
    }
    // An oversized store is not read into memory; it counts as unreadable.
    const bool oversized = file.size() > kMaxStoreBytes;
    const QByteArray bytes = oversized ? QByteArray() : file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = oversized ? QJsonDocument() : QJsonDocument::fromJson(bytes, &error);
    if (oversized || error.error != QJsonParseError::NoError || !document.isArray()) {
        const QString reason = oversized ? QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes)
                               : error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("not a JSON array");
        qWarning().noquote() << "[Oculan] Ignoring unreadable store" << path << "—" << reason;
        if (!moveAsideUnreadable)
            return;
        // Moved aside so the next save cannot replace the operator's views with an empty list.
        const QString aside = path + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (QFile::rename(path, aside))
            qWarning().noquote() << "[Oculan] Moved the unreadable store to" << aside;
        else
            qWarning().noquote() << "[Oculan] Could not move the unreadable store aside to" << aside;
        return;
    }
    for (const QJsonValue &element : document.array()) {
        if (element.isObject())
            views.append(oculanViewFromJson(element.toObject()));
    }
}

bool OculanViewStore::save()
{
    if (path.isEmpty()) {
        qWarning().noquote() << "[Oculan] save() before load() — no store path resolved.";
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QJsonArray array;
    for (const OculanView &view : views)
        array.append(oculanViewToJson(view));
    // Temporary file and rename: a crash mid-write never leaves half a store.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << file.errorString();
        return false;
    }
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << file.errorString();
        return false;
    }
    return true;
}

void OculanViewStore::append(const OculanView &view)
{
    views.append(view);
}

void OculanViewStore::remove(const QString &id)
{
    for (qsizetype i = 0; i < views.size(); ++i) {
        if (views.at(i).id == id) {
            views.removeAt(i);
            return;
        }
    }
}

void OculanViewStore::replace(const OculanView &view)
{
    for (OculanView &stored : views) {
        if (stored.id == view.id) {
            stored = view;
            return;
        }
    }
}

void OculanViewStore::setAutoLaunch(const QString &id)
{
    for (OculanView &view : views)
        view.autoLaunch = !id.isEmpty() && view.id == id;
}

int OculanViewStore::firstAutoLaunch() const
{
    for (qsizetype i = 0; i < views.size(); ++i) {
        if (views.at(i).autoLaunch)
            return int(i);
    }
    return -1;
}

} // namespace ostrel::oculan
