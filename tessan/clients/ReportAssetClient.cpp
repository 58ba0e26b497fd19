#include "clients/ReportAssetClient.h"

#include "clients/KestorRequest.h"
#include "model/OffThread.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <optional>
#include <utility>

namespace ostrel::tessan {

namespace {

constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;

bool plainAssetName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name != QLatin1String(".") && name != QLatin1String("..");
}

// Every client's upload record reads and writes, one at a time in the order asked: a record
// read after another client's save sees that save. Its end at exit waits for the last write.
struct ManifestQueue;
QThreadPool *manifestQueue()
{
    return serialQueue<ManifestQueue>();
}

} // namespace

struct ReportAssetClient::Fingerprint {
    qint64 size = -1;
    qint64 mtime = 0;
    QByteArray sha256;
    bool operator==(const Fingerprint &other) const = default;
};

struct ReportAssetClient::Manifest {
    QHash<QString, Fingerprint> entries; // of the current gateway
    QSet<QString> dirty;
};

namespace {

struct ScannedAsset {
    QString name;
    qint64 size = -1;
    qint64 mtime = 0;
    QByteArray sha256;
};

ScannedAsset fingerprintFile(const QString &folder, const QString &name, qint64 knownSize, qint64 knownMtime,
                             const QByteArray &knownSha)
{
    ScannedAsset out;
    out.name = name;
    const QFileInfo info(QDir(folder).filePath(name));
    if (!info.isFile())
        return out;
    out.size = info.size();
    out.mtime = info.lastModified().toMSecsSinceEpoch();
    // Same size and time as when it was last sent: the same file, no need to read it.
    if (out.size == knownSize && out.mtime == knownMtime && !knownSha.isEmpty()) {
        out.sha256 = knownSha;
        return out;
    }
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        out.size = -1;
        return out;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        out.size = -1;
        return out;
    }
    out.sha256 = hash.result().toHex();
    return out;
}

} // namespace

ReportAssetClient::ReportAssetClient(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_manifest(std::make_unique<Manifest>())
{
    KestorTlsTrust::attach(m_network);
}

ReportAssetClient::~ReportAssetClient() = default;

QStringList ReportAssetClient::uploadFilter()
{
    return {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.svg"),
            QStringLiteral("*.bmp"), QStringLiteral("*.gif"), QStringLiteral("*.webp"), QStringLiteral("*.pdf")};
}

void ReportAssetClient::setContext(const QString &baseUrl, const QString &token, const QString &projectName,
                                   const QString &folder)
{
    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const bool moved = base != m_baseUrl || folder != m_folder || projectName != m_project;
    m_baseUrl = base;
    m_token = token;
    m_project = projectName;
    m_folder = folder;
    if (moved) {
        saveManifest();
        ++m_generation;
        m_refused.clear();
        loadManifest();
    }
}

bool ReportAssetClient::contextComplete() const
{
    return !m_baseUrl.isEmpty() && !m_project.isEmpty() && !m_folder.isEmpty();
}

void ReportAssetClient::loadManifest()
{
    m_manifest->entries.clear();
    m_manifest->dirty.clear();
    if (m_folder.isEmpty() || m_baseUrl.isEmpty()) {
        markManifestLoaded();
        return;
    }
    m_manifestLoaded = false;
    // The folder may sit on a share: read on the record queue, never on the GUI thread.
    const QString path = QDir(m_folder).filePath(kManifestName);
    const QString baseUrl = m_baseUrl;
    const int generation = m_generation;
    runOffThread<QHash<QString, Fingerprint>>(
        this, "reading the upload record",
        [path, baseUrl] {
            QHash<QString, Fingerprint> entries;
            QFile file(path);
            if (!file.exists())
                return entries;
            QJsonParseError error{};
            QJsonDocument doc;
            if (file.size() <= kMaxManifestBytes && file.open(QIODevice::ReadOnly))
                doc = QJsonDocument::fromJson(file.read(kMaxManifestBytes), &error);
            file.close();
            if (!doc.isObject()) {
                // Kept for a look; the next save starts afresh.
                const QString aside = file.fileName() + QStringLiteral(".bad");
                QFile::remove(aside);
                QFile::rename(file.fileName(), aside);
                qWarning().noquote() << "[ReportAssetClient] Unreadable upload record moved to" << aside;
                return entries;
            }
            const QJsonObject mine = doc.object().value(QStringLiteral("gateways")).toObject().value(baseUrl).toObject();
            for (auto it = mine.begin(); it != mine.end(); ++it) {
                const QJsonObject entry = it.value().toObject();
                entries.insert(it.key(), Fingerprint{qint64(entry.value(QStringLiteral("size")).toDouble(-1)),
                                                     qint64(entry.value(QStringLiteral("mtime")).toDouble()),
                                                     entry.value(QStringLiteral("sha256")).toString().toLatin1()});
            }
            return entries;
        },
        [this, generation](const QHash<QString, Fingerprint> &entries) {
            if (generation != m_generation)
                return;
            // What was sent or fetched since the read was asked for is newer than the record.
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                if (!m_manifest->entries.contains(it.key()))
                    m_manifest->entries.insert(it.key(), it.value());
            markManifestLoaded();
        },
        [](const QString &) { return QHash<QString, Fingerprint>(); },
        manifestQueue());
}

void ReportAssetClient::markManifestLoaded()
{
    m_manifestLoaded = true;
    const QList<std::function<void()>> waiting = std::exchange(m_afterManifest, {});
    // One that fails leaves the others to run, and nothing leaves for the caller.
    for (const auto &then : waiting) {
        try {
            then();
        } catch (...) {
            qWarning().noquote() << QStringLiteral("[ReportAssetClient] A step waiting for the upload record failed:")
                                 << offThreadFailureText(std::current_exception());
        }
    }
}

void ReportAssetClient::whenManifestLoaded(std::function<void()> then)
{
    if (m_manifestLoaded)
        then();
    else
        m_afterManifest << std::move(then);
}

void ReportAssetClient::saveManifest()
{
    if (m_manifest->dirty.isEmpty() || m_folder.isEmpty() || m_baseUrl.isEmpty())
        return;
    // What changed, as it is now; written on the record queue, whole even if this client goes first.
    QHash<QString, std::optional<Fingerprint>> changed;
    for (const QString &name : std::as_const(m_manifest->dirty)) {
        const auto it = m_manifest->entries.constFind(name);
        changed.insert(name, it == m_manifest->entries.cend() ? std::nullopt : std::optional<Fingerprint>(*it));
    }
    const QSet<QString> names = std::exchange(m_manifest->dirty, {});
    const QString folder = m_folder;
    const QString baseUrl = m_baseUrl;
    const int generation = m_generation;
    runOffThread<bool>(
        this, "writing the upload record",
        [folder, baseUrl, changed] {
            // Another client of the same folder (a logo upload) may have written since: merge into its record.
            const QString path = QDir(folder).filePath(kManifestName);
            QJsonObject root;
            {
                QFile file(path);
                if (file.size() <= kMaxManifestBytes && file.open(QIODevice::ReadOnly))
                    root = QJsonDocument::fromJson(file.read(kMaxManifestBytes)).object();
            }
            QJsonObject gateways = root.value(QStringLiteral("gateways")).toObject();
            QJsonObject mine = gateways.value(baseUrl).toObject();
            for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                if (!it.value()) {
                    mine.remove(it.key());
                    continue;
                }
                const Fingerprint &print = *it.value();
                mine.insert(it.key(), QJsonObject{{QStringLiteral("size"), double(print.size)},
                                                  {QStringLiteral("mtime"), double(print.mtime)},
                                                  {QStringLiteral("sha256"), QString::fromLatin1(print.sha256)}});
            }
            gateways.insert(baseUrl, mine);
            root.insert(QStringLiteral("version"), 1);
            root.insert(QStringLiteral("gateways"), gateways);
            QDir().mkpath(folder);
            QSaveFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0
                || !out.commit()) {
                qWarning().noquote() << "[ReportAssetClient] Could not write the upload record" << path << ":"
                                     << out.errorString();
                return false;
            }
            return true;
        },
        [this, names, generation](bool written) {
            // Tried again at the next save, as before.
            if (!written && generation == m_generation)
                m_manifest->dirty.unite(names);
        },
        [](const QString &) { return false; },
        manifestQueue());
}

QNetworkRequest ReportAssetClient::request(const QString &fileName) const
{
    QString path = QStringLiteral("/api/projects/%1/assets").arg(kestornet::encodeSegment(m_project));
    if (!fileName.isEmpty())
        path += QLatin1Char('/') + kestornet::encodeSegment(fileName);
    if (!m_token.isEmpty())
        return authorizedRequest(m_baseUrl, path, m_token, kTimeoutMs, false);
    QNetworkRequest anonymous(QUrl(m_baseUrl + path, QUrl::TolerantMode));
    anonymous.setTransferTimeout(kTimeoutMs);
    return anonymous;
}

bool ReportAssetClient::uploadAsset(const QString &fileName)
{
    // Whether the file is there is for the worker to find out: the folder may sit on a share.
    if (!contextComplete() || !plainAssetName(fileName))
        return false;
    ++m_outstanding;
    startUpload(fileName, m_generation);
    return true;
}

void ReportAssetClient::startUpload(const QString &fileName, int generation)
{
    const QString folder = m_folder;
    struct Opened {
        ScannedAsset scanned;
        // Opened on the worker, handed to this thread; gone with the reply that sends it.
        std::shared_ptr<QFile> file;
        QString error;
    };
    runOffThread<Opened>(
        this, "opening a file to upload",
        [folder, fileName, home = thread()] {
            Opened out;
            out.scanned = fingerprintFile(folder, fileName, -1, 0, {});
            auto file = std::make_shared<QFile>(QDir(folder).filePath(fileName));
            if (out.scanned.size < 0 || !file->open(QIODevice::ReadOnly)) {
                out.error = file->exists() ? file->errorString() : QStringLiteral("No such file");
                return out;
            }
            file->moveToThread(home);
            out.file = std::move(file);
            return out;
        },
        [this, fileName, generation](const Opened &opened) {
            if (generation != m_generation || !opened.file) {
                if (generation == m_generation)
                    emit uploadFailed(fileName, opened.error, 0);
                --m_outstanding;
                offThreadDoneSettled();
                settle();
                return;
            }
            const std::shared_ptr<QFile> file = opened.file;
            const ScannedAsset &scanned = opened.scanned;
            QNetworkRequest put = request(fileName);
            put.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
            // Streamed from disk, not read whole on this thread.
            QNetworkReply *reply = m_network->put(put, file.get());
            // Sent: its answer ends it, never the failure path as well.
            offThreadDoneSettled();
            kestornet::capReply(reply, 64 * 1024);
            const Fingerprint sent{scanned.size, scanned.mtime, scanned.sha256};
            // The file lives as long as this connection, that is as long as the reply.
            connect(reply, &QNetworkReply::finished, this, [this, reply, fileName, sent, generation, file] {
                reply->deleteLater();
                const int status = kestornet::httpStatus(reply);
                if (status == 401)
                    emit authExpired();
                if (generation == m_generation) {
                    if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
                        const QString reason =
                            kestornet::shownReplyError(reply->read(64 * 1024), kestornet::replyErrorText(reply));
                        m_refused.insert(fileName, reason);
                        emit uploadFailed(fileName, reason, status);
                    } else {
                        m_refused.remove(fileName);
                        m_manifest->entries.insert(fileName, sent);
                        m_manifest->dirty.insert(fileName);
                        emit uploaded(fileName);
                    }
                }
                --m_outstanding;
                settle();
            });
        },
        [](const QString &why) { return Opened{{}, {}, why}; });
}

void ReportAssetClient::sync()
{
    if (!contextComplete())
        return;
    ++m_syncing;
    const int generation = m_generation;
    QNetworkReply *reply = m_network->get(request(QString()));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        reply->deleteLater();
        if (kestornet::httpStatus(reply) == 401)
            emit authExpired();
        if (generation != m_generation) {
            --m_syncing;
            settle();
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            // Nothing was weighed against the gateway's list, so nothing it lacks was sent: kept
            // where the uploads are waited for, as a folder that could not be looked through.
            const QByteArray said = reply->isOpen() ? reply->read(64 * 1024) : QByteArray();
            m_refused.insert(m_folder, tr("could not list the gateway's assets: %1")
                                           .arg(kestornet::shownReplyError(said, kestornet::replyErrorText(reply))));
            --m_syncing;
            settle();
            return;
        }
        // The record says what was sent before: the listing is weighed against it once it is read.
        whenManifestLoaded([this, body = reply->readAll(), generation] { onListed(body, generation); });
    });
}

void ReportAssetClient::onListed(const QByteArray &body, int generation)
{
    if (generation != m_generation) {
        --m_syncing;
        settle();
        return;
    }
    const QString folder = m_folder;
    const QHash<QString, Fingerprint> known = m_manifest->entries;
    struct Scan {
        QList<ScannedAsset> local;
        QStringList missing;
        QSet<QString> onGateway;
        QString failure; // the folder could not be looked through
        bool listed = true; // the answer was a list of names
    };
    runOffThread<Scan>(
        this, "looking through the assets folder",
        [folder, known, body] {
            Scan scan;
            // The listing may be long (or hostile): read here, not on the GUI thread.
            const QJsonDocument listing = QJsonDocument::fromJson(body);
            // Read as empty, another answer would have every file here sent over the gateway's own.
            if (!listing.isArray()) {
                scan.listed = false;
                return scan;
            }
            QStringList listed;
            for (const QJsonValue &value : listing.array()) {
                const QString name = value.toString();
                if (!plainAssetName(name) || scan.onGateway.contains(name))
                    continue;
                scan.onGateway.insert(name);
                listed << name;
            }
            QDir dir(folder);
            dir.setNameFilters(uploadFilter());
            dir.setFilter(QDir::Files | QDir::NoDotAndDotDot);
            for (const QString &name : dir.entryList()) {
                const Fingerprint before = known.value(name);
                scan.local << fingerprintFile(folder, name, before.size, before.mtime, before.sha256);
            }
            for (const QString &name : listed)
                if (!QFileInfo::exists(dir.filePath(name)))
                    scan.missing << name;
            return scan;
        },
        [this, generation, folder](const Scan &scan) {
            if (generation != m_generation) {
                --m_syncing;
                // Counted off: what a listener of the settling throws must not count it off again.
                offThreadDoneSettled();
                settle();
                return;
            }
            // Kept beside the refused files (a path is never an asset's name), so what waits for the
            // uploads learns that some may not have been sent, until a scan gets through.
            if (!scan.listed) {
                m_refused.insert(folder, tr("could not list the gateway's assets: %1")
                                             .arg(tr("its answer is not a list of names")));
                --m_syncing;
                offThreadDoneSettled();
                settle();
                return;
            }
            if (scan.failure.isEmpty())
                m_refused.remove(folder);
            else
                m_refused.insert(folder, tr("could not look through the folder: %1").arg(scan.failure));
            for (const ScannedAsset &file : scan.local) {
                if (file.size < 0)
                    continue;
                const Fingerprint now{file.size, file.mtime, file.sha256};
                const auto before = m_manifest->entries.constFind(file.name);
                if (before != m_manifest->entries.cend()) {
                    if (before->sha256 == now.sha256) {
                        if (!(*before == now)) {
                            m_manifest->entries.insert(file.name, now);
                            m_manifest->dirty.insert(file.name);
                        }
                        continue;
                    }
                } else if (scan.onGateway.contains(file.name)) {
                    // Never sent from here, and the gateway has one: it may well be newer.
                    continue;
                }
                ++m_outstanding;
                startUpload(file.name, generation);
            }
            --m_syncing;
            offThreadDoneSettled();
            download(scan.missing, generation);
            settle();
        },
        [](const QString &why) { return Scan{{}, {}, {}, why}; });
}

struct ReportAssetClient::DownloadRun {
    QStringList names;
    qsizetype next = 0;
    int inFlight = 0;
    int generation = 0;
    bool ended = false;
};

void ReportAssetClient::download(const QStringList &names, int generation)
{
    if (names.isEmpty())
        return;
    auto run = std::make_shared<DownloadRun>();
    run->names = names;
    run->generation = generation;
    startDownloads(run);
}

void ReportAssetClient::startDownloads(const std::shared_ptr<DownloadRun> &run)
{
    // A new context ends the run: what still waits is not fetched.
    if (run->generation != m_generation)
        run->next = run->names.size();
    while (run->inFlight < kMaxDownloadsInFlight && run->next < run->names.size()) {
        ++run->inFlight;
        fetch(run->names.at(run->next++), run);
    }
    if (run->inFlight == 0 && run->next >= run->names.size() && !run->ended) {
        run->ended = true;
        saveManifest();
        emit assetsSynced();
    }
}

void ReportAssetClient::fetch(const QString &name, const std::shared_ptr<DownloadRun> &run)
{
    const int generation = run->generation;
    const auto finished = [this, run] {
        --run->inFlight;
        startDownloads(run);
    };
    QNetworkReply *reply = m_network->get(request(name));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, name, generation, finished] {
        reply->deleteLater();
        if (generation != m_generation || reply->error() != QNetworkReply::NoError) {
            finished();
            return;
        }
        // Counted in flight until written: its bytes are held till then.
        const QByteArray bytes = reply->readAll();
        const QString folder = m_folder;
        runOffThread<ScannedAsset>(
            this, "writing a downloaded asset",
            [folder, name, bytes] {
                ScannedAsset written;
                written.name = name;
                const QString path = QDir(folder).filePath(name);
                // A file made here meanwhile is the engineer's: it stays.
                if (!QDir().mkpath(folder) || QFileInfo::exists(path))
                    return written;
                QSaveFile out(path);
                if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
                    return written;
                const QFileInfo info(path);
                written.size = info.size();
                written.mtime = info.lastModified().toMSecsSinceEpoch();
                written.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
                return written;
            },
            [this, generation, finished](const ScannedAsset &written) {
                if (generation == m_generation && written.size >= 0) {
                    // What came from the gateway is not sent back to it.
                    m_manifest->entries.insert(written.name, Fingerprint{written.size, written.mtime, written.sha256});
                    m_manifest->dirty.insert(written.name);
                }
                offThreadDoneSettled();
                finished();
            },
            [](const QString &) { return ScannedAsset{}; });
    });
}

void ReportAssetClient::settle()
{
    if (outstanding() > 0)
        return;
    saveManifest();
    emit uploadsFinished();
}

} // namespace ostrel::tessan
