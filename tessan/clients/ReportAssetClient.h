#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace ostrel::tessan {

// Keeps a project's local asset folder and the gateway's project assets in step,
// deleting nothing on either side. A sync lists the gateway's assets, uploads the
// local files that are new or changed since their last upload to this gateway (a
// file the gateway already has and this folder never sent is left alone, so an old
// local copy never overwrites it) and downloads those missing here. What was sent or
// fetched is remembered per gateway in the folder (size, time and SHA-256), so a
// sync after a token refresh sends nothing. Hashing, the record and file writes run
// off the GUI thread.
class ReportAssetClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 15000;
    // Downloads of a sync running at once; the rest wait their turn, so a long listing holds
    // at most this many replies (each capped) in memory.
    static constexpr int kMaxDownloadsInFlight = 4;
    // The remembered uploads, hidden in the asset folder.
    static inline const QString kManifestName = QStringLiteral(".ostrel-assets.json");

    explicit ReportAssetClient(QObject *parent = nullptr);
    ~ReportAssetClient() override;

    void setContext(const QString &baseUrl, const QString &token, const QString &projectName, const QString &folder);
    // Uploads folder/fileName whatever was sent before (the engineer just chose it); false
    // (nothing sent) without a context, for an empty or path-like name, or a missing file.
    bool uploadAsset(const QString &fileName);
    void sync();
    // Uploads started or being decided by a sync that have not finished.
    int outstanding() const { return m_outstanding + m_syncing; }
    bool hasPendingUploads() const { return outstanding() > 0; }
    // Files the gateway refused since they were last sent successfully, with its reason; and
    // under the folder's path, why the last sync could not look through it.
    QHash<QString, QString> refusedUploads() const { return m_refused; }

    // The upload filter of the folder scan; case-insensitive.
    static QStringList uploadFilter();

signals:
    void uploadsFinished();
    // One of these for every upload started: the gateway stored the file, or it did not
    // (httpStatus 0 when no answer came).
    void uploaded(const QString &fileName);
    void uploadFailed(const QString &fileName, const QString &error, int httpStatus);
    // A sync fetched files and all of its downloads have ended.
    void assetsSynced();
    void authExpired();

private:
    struct Fingerprint;
    struct Manifest;
    struct DownloadRun;
    void loadManifest();
    void markManifestLoaded();
    void whenManifestLoaded(std::function<void()> then);
    void saveManifest();
    QNetworkRequest request(const QString &fileName) const;
    void startUpload(const QString &fileName, int generation);
    void onListed(const QByteArray &body, int generation);
    void download(const QStringList &names, int generation);
    void startDownloads(const std::shared_ptr<DownloadRun> &run);
    void fetch(const QString &name, const std::shared_ptr<DownloadRun> &run);
    void settle();
    bool contextComplete() const;

    QNetworkAccessManager *m_network;
    QString m_baseUrl;
    QString m_token;
    QString m_project;
    QString m_folder;
    int m_outstanding = 0;
    int m_syncing = 0;
    // A new context makes answers of the old one stale.
    int m_generation = 0;
    QHash<QString, QString> m_refused;
    std::unique_ptr<Manifest> m_manifest;
    // Until the record of the current context is read, listings wait for it.
    bool m_manifestLoaded = true;
    QList<std::function<void()>> m_afterManifest;
};

} // namespace ostrel::tessan
