#include "OculanViewStore.h"

#include "FileWorker.h"

#include "ostrel/shell/GuardedFiles.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QSaveFile>
#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include <memory>
#include <optional>

namespace ostrel::oculan {

using shell::asidePath;
using shell::moveAside;

namespace {

const QString kStoreName = QStringLiteral("oculan_views.json");
constexpr qint64 kMaxStoreBytes = 8 * 1024 * 1024;
// Each view is a card in the Hub, its gateway asked after every 15 s: far more than any station
// chooses among, and a file of millions of tiny views within the size bound is not laid out.
constexpr qsizetype kMaxStoreViews = 1000;

QString olderStorePath(const QString &dataFolder)
{
    QDir parent = QFileInfo(dataFolder).dir();
    if (!parent.exists())
        parent = QDir(dataFolder);
    return parent.filePath(QStringLiteral("Ostrel Hallix Workstation/workstation_views.json"));
}

} // namespace

// The file as this store last saw it: absent, or its bytes' digest. Touched on the worker only.
struct OculanViewStore::OnDisk
{
    bool known = false;
    bool exists = false;
    QByteArray digest;
    // The last read of this store the worker ran.
    quint64 lastRead = 0;
};

QString OculanViewStore::changedElsewhere()
{
    return QStringLiteral("another program changed the saved views since this Hub read them; they are shown as the "
                          "file holds them now, so make the change again on those");
}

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
    if (path.isEmpty())
        path = QDir(oculanDataFolder()).filePath(kStoreName);
}

namespace {

// Why views read from a file cannot be taken; none when document holds them.
std::optional<QString> whyUnreadable(const QByteArray &bytes, QJsonDocument &document)
{
    QJsonParseError parseError{};
    document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return parseError.errorString();
    if (!document.isArray())
        return QStringLiteral("not a JSON array");
    if (document.array().size() > kMaxStoreViews)
        return QStringLiteral("more than %1 views").arg(kMaxStoreViews);
    return std::nullopt;
}

void adoptOlderViews(const QString &path, bool moveAsideUnreadable, OculanViewStore::Read &read)
{
    const QString older = olderStorePath(QFileInfo(path).absolutePath());
    if (QFileInfo::exists(path) || !QFileInfo(older).isFile())
        return;
    // One the store would not read is not copied only to be moved aside at every start, one
    // copy more each time; left where it is, it would be passed over for good once this kiosk
    // saves its own views. So it is moved aside itself, once, and said.
    const auto refuse = [&](const QString &reason) {
        qWarning().noquote() << "[Oculan] Could not adopt saved views from" << older << "—" << reason;
        if (!moveAsideUnreadable)
            return;
        const QString aside = asidePath(older);
        const bool moved = moveAside(older, aside);
        if (moved)
            qWarning().noquote() << "[Oculan] Moved the older views to" << aside;
        else
            qWarning().noquote() << "[Oculan] Could not move the older views aside to" << aside;
        read.setAside.append({older, moved ? aside : QString(), reason, true});
    };
    if (QFileInfo(older).size() > kMaxStoreBytes) {
        refuse(QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes));
        return;
    }
    QFile in(older);
    if (!in.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Oculan] Could not adopt saved views from" << older;
        return;
    }
    const QByteArray bytes = in.read(kMaxStoreBytes + 1);
    in.close();
    if (bytes.size() > kMaxStoreBytes) {
        refuse(QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes));
        return;
    }
    QJsonDocument document;
    if (const auto reason = whyUnreadable(bytes, document)) {
        refuse(*reason);
        return;
    }
    // The bytes checked are the ones copied, byte for byte, through a file that is whole or absent.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
        qInfo().noquote() << "[Oculan] Adopted saved views from" << older;
    else
        qWarning().noquote() << "[Oculan] Could not adopt saved views from" << older;
}

// A file that could not be read stays where it is: said at the Hub, as one moved aside is (its views
// are not shown), and no save replaces it.
void keptInPlace(const QString &path, const QString &reason, bool leftInPlace, bool moveAsideUnreadable,
                 OculanViewStore::Read &read)
{
    read.unreadInPlace = true;
    if (moveAsideUnreadable)
        read.setAside.append({path, QString(), reason, false, leftInPlace});
}

QByteArray digestOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The file as it is now, when it is absent or a plain file that can be read; none otherwise (a
// save then fails or not on its own).
std::optional<std::pair<bool, QByteArray>> fileNow(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::pair{false, QByteArray()};
    if (!info.isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return std::pair{true, digestOf(file.read(kMaxStoreBytes + 1))};
}

OculanViewStore::Read readStore(const QString &path, bool moveAsideUnreadable, OculanViewStore::OnDisk &seen)
{
    OculanViewStore::Read read;
    seen.known = false;
    adoptOlderViews(path, moveAsideUnreadable, read);
    if (!QFileInfo::exists(path)) {
        seen.known = true;
        seen.exists = false;
        seen.digest.clear();
        return read;
    }
    // Only a plain file is opened: a pipe in its place would hold the reader until someone writes to it.
    if (!QFileInfo(path).isFile()) {
        const QString reason = QStringLiteral("not a plain file");
        qWarning().noquote() << "[Oculan] Cannot read" << path << "—" << reason;
        keptInPlace(path, reason, true, moveAsideUnreadable, read);
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "[Oculan] Cannot read" << path << "—" << file.errorString();
        keptInPlace(path, file.errorString(), true, moveAsideUnreadable, read);
        return read;
    }
    // An oversized store is not read into memory; it counts as unreadable.
    const bool oversized = file.size() > kMaxStoreBytes;
    const QByteArray bytes = oversized ? QByteArray() : file.readAll();
    file.close();
    if (!oversized) {
        seen.known = true;
        seen.exists = true;
        seen.digest = digestOf(bytes);
    }
    QJsonDocument document;
    const std::optional<QString> unreadable =
        oversized ? std::optional<QString>(QStringLiteral("larger than %1 bytes").arg(kMaxStoreBytes))
                  : whyUnreadable(bytes, document);
    if (unreadable) {
        const QString &reason = *unreadable;
        qWarning().noquote() << "[Oculan] Ignoring unreadable store" << path << "—" << reason;
        if (!moveAsideUnreadable) {
            read.unreadInPlace = true;
            return read;
        }
        // Moved aside so the next save cannot replace the operator's views with an empty list.
        const QString aside = asidePath(path);
        if (moveAside(path, aside)) {
            seen.known = true;
            seen.exists = false;
            seen.digest.clear();
            qWarning().noquote() << "[Oculan] Moved the unreadable store to" << aside;
            read.setAside.append({path, aside, reason, false});
        } else {
            qWarning().noquote() << "[Oculan] Could not move the unreadable store aside to" << aside;
            keptInPlace(path, reason, false, moveAsideUnreadable, read);
        }
        return read;
    }
    for (const QJsonValue &element : document.array()) {
        if (element.isObject())
            read.views.append(oculanViewFromJson(element.toObject()));
    }
    return read;
}

QString writeStore(const QString &path, const QJsonArray &views, bool unreadInPlace, OculanViewStore::OnDisk &seen,
                   quint64 readTaken)
{
    // Views that could not be read are still in the file: replacing it would lose them.
    if (unreadInPlace && QFileInfo::exists(path)) {
        const QString error = QStringLiteral("its views could not be read, so saving would replace them");
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return error;
    }
    const QByteArray bytes = QJsonDocument(views).toJson(QJsonDocument::Indented);
    // Views another Oculan of the station saved since this store read the file would be written
    // over by the list in memory; so would those of a read still to be taken. A file gone since
    // holds nothing to lose, nor one that already holds what is written (the other Oculan made
    // the same change, or gave a file without ids the same ones).
    if (seen.known) {
        const auto now = fileNow(path);
        const bool same = now && now->first && now->second == digestOf(bytes);
        const bool changed = now && now->first && (!seen.exists || now->second != seen.digest);
        if (!same && (readTaken != seen.lastRead || changed)) {
            const QString error = OculanViewStore::changedElsewhere();
            qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
            return error;
        }
    }
    // Nothing is written that the next read would refuse and move aside.
    if (views.size() > kMaxStoreViews) {
        const QString error = QStringLiteral("this station keeps at most %1 views; remove one to add another").arg(kMaxStoreViews);
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return error;
    }
    if (bytes.size() > kMaxStoreBytes) {
        const QString error = QStringLiteral("the views would take more than %1 bytes; shorten their names").arg(kMaxStoreBytes);
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return error;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Temporary file and rename: a crash mid-write never leaves half a store.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString error = file.errorString();
        qWarning().noquote() << "[Oculan] Cannot write" << path << "—" << error;
        return error;
    }
    seen.known = true;
    seen.exists = true;
    seen.digest = digestOf(bytes);
    return {};
}

} // namespace

QThreadPool *OculanViewStore::worker()
{
    // One thread, so reads and saves of the file run one at a time in the order they were asked for
    // (the shell's settings and logo cache writes too, AppearanceSettings.h).
    // Never destroyed: a pool waits for its work without a bound when it goes, and the program's
    // end waits for the saves with one (finishSaves).
    static QThreadPool *pool = [] {
        auto *one = new QThreadPool;
        one->setMaxThreadCount(1);
        return one;
    }();
    return pool;
}

bool OculanViewStore::finishSaves(int timeoutMs)
{
    if (worker()->waitForDone(timeoutMs))
        return true;
    qWarning().noquote() << "[Oculan] Ending before the saved views and settings were written; the last changes may be lost.";
    return false;
}

QFuture<OculanViewStore::Read> OculanViewStore::readLater()
{
    resolvePath();
    if (!m_onDisk)
        m_onDisk = std::make_shared<OnDisk>();
    const quint64 number = ++m_readsAsked;
    return answerOnFileWorker<Read>([file = path, moveAside = moveAsideUnreadable, seen = m_onDisk, number] {
                                        seen->lastRead = number;
                                        Read read = readStore(file, moveAside, *seen);
                                        read.number = number;
                                        return read;
                                    },
                                    [file = path, number] {
                                        // Nothing read: the file stays, and no save replaces it. Still
                                        // this read, so taking it does not refuse the next save.
                                        qWarning().noquote() << "[Oculan] Cannot read" << file << "—" << "unexpected failure";
                                        Read read;
                                        read.unreadInPlace = true;
                                        read.number = number;
                                        return read;
                                    });
}

void OculanViewStore::take(const Read &read)
{
    views = read.views;
    setAside += read.setAside;
    m_unreadInPlace = read.unreadInPlace;
    m_readTaken = read.number;
}

QFuture<QString> OculanViewStore::saveLater()
{
    if (path.isEmpty()) {
        qWarning().noquote() << "[Oculan] save() before load() — no store path resolved.";
        return QtFuture::makeReadyValueFuture(QStringLiteral("no store path resolved"));
    }
    // Each view now stands for what it is written as: a mode changed and changed back is then
    // written by its name, not as the word the file held at load.
    QJsonArray list;
    for (OculanView &view : views) {
        view.stored = oculanViewToJson(view);
        list.append(view.stored);
    }
    if (!m_onDisk)
        m_onDisk = std::make_shared<OnDisk>();
    return answerOnFileWorker<QString>([file = path, list = std::move(list), unread = m_unreadInPlace, seen = m_onDisk,
                                        taken = m_readTaken] { return writeStore(file, list, unread, *seen, taken); },
                                       [file = path] {
                                           const QString error = QStringLiteral("unexpected failure");
                                           qWarning().noquote() << "[Oculan] Cannot write" << file << "—" << error;
                                           return error;
                                       });
}

void OculanViewStore::load()
{
    take(readLater().result());
}

bool OculanViewStore::save()
{
    error = saveLater().result();
    return error.isEmpty();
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
            // The copy the caller edited may predate the last save: what the file holds stays ours.
            QJsonObject written = std::move(stored.stored);
            stored = view;
            stored.stored = std::move(written);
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
