#include "OculanViewStore.h"

#include "ostrel/shell/GuardedFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

namespace ostrel::oculan {

using shell::asidePath;
using shell::moveAside;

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
    if (QFileInfo::exists(path) || !QFileInfo(older).isFile())
        return;
    // One too large for the store to read is not copied only to be refused; left where it is, it
    // would be passed over for good once this kiosk saves its own views, so it is moved aside and said.
    if (QFileInfo(older).size() > kMaxStoreBytes) {
        const QString reason = QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes);
        qWarning().noquote() << "[Oculan] Could not adopt saved views from" << older << "—" << reason;
        if (!moveAsideUnreadable)
            return;
        const QString aside = asidePath(older);
        const bool moved = moveAside(older, aside);
        if (moved)
            qWarning().noquote() << "[Oculan] Moved the older views to" << aside;
        else
            qWarning().noquote() << "[Oculan] Could not move the older views aside to" << aside;
        setAside.append({older, moved ? aside : QString(), reason, true});
        return;
    }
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
    m_unreadInPlace = false;
    if (!QFileInfo::exists(path))
        return;
    // Only a plain file is opened: a pipe in its place would hold the GUI thread until someone writes to it.
    if (!QFileInfo(path).isFile()) {
        const QString reason = QStringLiteral("not a plain file");
        qWarning().noquote() << "[Oculan] Cannot read" << path << "—" << reason;
        keptInPlace(reason, true);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Oculan] Cannot read" << path << "—" << file.errorString();
        keptInPlace(file.errorString(), true);
        return;
    }
    // An oversized store is not read into memory; it counts as unreadable.
    const bool oversized = file.size() > kMaxStoreBytes;
    const QByteArray bytes = oversized ? QByteArray() : file.readAll();
    file.close();
    QJsonParseError parseError{};
    const QJsonDocument document = oversized ? QJsonDocument() : QJsonDocument::fromJson(bytes, &parseError);
    if (oversized || parseError.error != QJsonParseError::NoError || !document.isArray()) {
        const QString reason = oversized ? QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes)
                               : parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                         : QStringLiteral("not a JSON array");
        qWarning().noquote() << "[Oculan] Ignoring unreadable store" << path << "—" << reason;
        if (!moveAsideUnreadable) {
            m_unreadInPlace = true;
            return;
        }
        // Moved aside so the next save cannot replace the operator's views with an empty list.
        const QString aside = asidePath(path);
        if (moveAside(path, aside)) {
            qWarning().noquote() << "[Oculan] Moved the unreadable store to" << aside;
            setAside.append({path, aside, reason, false});
        } else {
            qWarning().noquote() << "[Oculan] Could not move the unreadable store aside to" << aside;
            keptInPlace(reason, false);
        }
        return;
    }
    for (const QJsonValue &element : document.array()) {
        if (element.isObject())
            views.append(oculanViewFromJson(element.toObject()));
    }
}

void OculanViewStore::keptInPlace(const QString &reason, bool leftInPlace)
{
    m_unreadInPlace = true;
    // Said at the Hub, as a file moved aside is: its views are not shown, and no change to them can be saved.
    if (moveAsideUnreadable)
        setAside.append({path, QString(), reason, false, leftInPlace});
}

bool OculanViewStore::save()
{
    if (path.isEmpty()) {
        error = QStringLiteral("no store path resolved");
        qWarning().noquote() << "[Oculan] save() before load() — no store path resolved.";
        return false;
    }
    // Views that could not be read are still in the file: replacing it would lose them.
    if (m_unreadInPlace && QFileInfo::exists(path)) {
        error = QStringLiteral("its views could not be read, so saving would replace them");
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QJsonArray array;
    for (const OculanView &view : views)
        array.append(oculanViewToJson(view));
    // Temporary file and rename: a crash mid-write never leaves half a store.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return false;
    }
    const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return false;
    }
    error.clear();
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

bool OculanViewStore::giveEveryViewItsOwnId()
{
    // Drawn from what the view says of itself and how many alike came before it: never random,
    // so the settings watcher, reading the same unsaved file, finds the id the Hub launched with.
    static const QUuid kIdSpace(QStringLiteral("6f1c2a9e-3b4d-4e8f-9a7b-2c5d8e1f4a60"));
    QSet<QString> seen;
    for (const OculanView &view : std::as_const(views))
        seen.insert(view.id);
    QSet<QString> kept;
    QHash<QByteArray, int> alike;
    bool changed = false;
    for (OculanView &view : views) {
        if (!view.id.isEmpty() && !kept.contains(view.id)) {
            kept.insert(view.id);
            continue;
        }
        const QByteArray self = QJsonDocument(QJsonArray{view.id, view.name, view.url, view.project})
                                    .toJson(QJsonDocument::Compact);
        QString id;
        do {
            const int n = alike[self]++;
            id = QUuid::createUuidV5(kIdSpace, self + '#' + QByteArray::number(n)).toString(QUuid::WithoutBraces);
        } while (seen.contains(id));
        view.id = id;
        seen.insert(id);
        kept.insert(id);
        changed = true;
    }
    return changed;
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
