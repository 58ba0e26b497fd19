/*
 * Posts render requests to the gateway and turns each reply into one signal. render() numbers the
 * request and keeps its reply in m_underWay; the finished handler takes it out and emits success
 * or failure, while cancelRender() takes it out first and silences it. Base URL and token are read
 * when a request is built, so set them before render(); a later change leaves requests under way
 * as they are.
 */
#include "reports/ReportRenderClient.h"

#include "clients/KestorRequest.h"
#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace ostrel::tessan {

ReportRenderClient::ReportRenderClient(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    KestorTlsTrust::attach(m_network);
}

void ReportRenderClient::setBaseUrl(const QString &baseUrl)
{
    // Paths start with a slash, so one at the end of the base would be doubled. Only one is
    // removed.
    m_baseUrl = baseUrl;
    if (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

void ReportRenderClient::setToken(const QString &token)
{
    m_token = token;
}

quint64 ReportRenderClient::render(const QString &projectName, const QString &reportName, const QJsonObject &parameters,
                                   const QString &format, const QString &pageSize, const QString &orientation)
{
    // Both names go into a single arg() call: an encoded name can hold text such as %20, which a
    // second, chained arg() would take for a place marker.
    const QString path = QStringLiteral("/api/reports/%1/%2/render")
                             .arg(kestornet::encodeSegment(projectName), kestornet::encodeSegment(reportName));
    // The header goes out even with an empty token: the gateway then says why it refuses.
    QNetworkRequest request = authorizedRequest(m_baseUrl, path, m_token, kTimeoutMs, true);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*"));
    QJsonObject body{{QStringLiteral("parameters"), parameters}};
    if (!format.isEmpty())
        body.insert(QStringLiteral("format"), format);
    if (!pageSize.isEmpty())
        body.insert(QStringLiteral("pageSize"), pageSize);
    if (!orientation.isEmpty())
        body.insert(QStringLiteral("orientation"), orientation);
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    kestornet::capReply(reply, kMaxReportBytes);
    const quint64 number = ++m_lastRender;
    m_underWay.insert(number, reply);
    // With this as the context object, the handler is dropped if the client is destroyed first.
    connect(reply, &QNetworkReply::finished, this, [this, reply, number] {
        m_underWay.remove(number);
        // Deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        const int status = kestornet::httpStatus(reply);
        const QByteArray bytes = reply->readAll();
        // A status outside 200 to 299, such as a 304, counts as a failure even when the transport
        // reports no error.
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
            emit renderFinished(number, bytes);
            return;
        }
        // Without a reason in the body, the transport's text carries the gateway's status line.
        emit renderFailed(number, status, kestornet::shownReplyError(bytes, kestornet::replyErrorText(reply)));
    });
    return number;
}

void ReportRenderClient::cancelRender(quint64 render)
{
    // A number that is unknown, already answered or already cancelled gives a null pointer, and
    // the call does nothing.
    const QPointer<QNetworkReply> reply = m_underWay.take(render);
    if (!reply)
        return;
    // Unhooked first: the abort's own finish is no answer.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    // The handler that would have released the reply is disconnected, so it is done here.
    reply->deleteLater();
}

} // namespace ostrel::tessan
