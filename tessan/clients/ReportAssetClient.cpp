#include "clients/ReportAssetClient.h"

#include "clients/KestorRequest.h"

#include "ostrel/trust/KestorTlsTrust.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace ostrel::tessan {

ReportAssetClient::ReportAssetClient(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    KestorTlsTrust::attach(m_network);
}

void ReportAssetClient::setContext(const QString &baseUrl, const QString &token, const QString &projectName,
                                   const QString &folder)
{
    m_baseUrl = baseUrl.trimmed();
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    m_token = token;
    m_project = projectName;
    m_folder = folder;
}

bool ReportAssetClient::uploadAsset(const QString &fileName)
{
    if (m_baseUrl.isEmpty() || m_project.isEmpty() || m_folder.isEmpty() || fileName.isEmpty()
        || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) || fileName == QLatin1String("..")
        || fileName == QLatin1String("."))
        return false;
    auto *file = new QFile(m_folder + QLatin1Char('/') + fileName);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    const QString path = QStringLiteral("/api/projects/%1/assets/%2")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_project)),
                                  QString::fromLatin1(QUrl::toPercentEncoding(fileName)));
    QNetworkRequest request = authorizedRequest(m_baseUrl, path, m_token, 120000, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    // The file is streamed from disk, not read whole on this thread.
    QNetworkReply *reply = m_network->put(request, file);
    file->setParent(reply);
    ++m_outstanding;
    connect(reply, &QNetworkReply::finished, this, [this, reply, fileName] {
        reply->deleteLater();
        const int status = kestornet::httpStatus(reply);
        if (status == 401)
            emit authExpired();
        if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
            const QString error = kestornet::jsonErrorMember(reply->readAll());
            emit uploadFailed(fileName, error.isEmpty() ? reply->errorString() : error, status);
        } else {
            emit uploaded(fileName);
        }
        if (--m_outstanding == 0)
            emit uploadsFinished();
    });
    return true;
}

} // namespace ostrel::tessan
