#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace ostrel::tessan {

class ISessionTokens;

// Uploads files of a project's local asset folder to the gateway's project
// assets, streaming each file; tells when no upload is outstanding any more.
class ReportAssetClient : public QObject
{
    Q_OBJECT
public:
    explicit ReportAssetClient(QObject *parent = nullptr);

    void setContext(const QString &baseUrl, const QString &token, const QString &projectName, const QString &folder);
    // Sends folder/fileName; false (nothing sent) without a context, for an empty or
    // path-like name, or when the file cannot be opened.
    bool uploadAsset(const QString &fileName);
    int outstanding() const { return m_outstanding; }

signals:
    void uploadsFinished();
    // One of these for every upload started: the gateway stored the file, or it did not
    // (httpStatus 0 when no answer came).
    void uploaded(const QString &fileName);
    void uploadFailed(const QString &fileName, const QString &error, int httpStatus);
    void authExpired();

private:
    QNetworkAccessManager *m_network;
    QString m_baseUrl;
    QString m_token;
    QString m_project;
    QString m_folder;
    int m_outstanding = 0;
};

} // namespace ostrel::tessan
