#include "notifications/NotificationConfigClient.h"

#include "clients/KestorRequest.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonObject>
#include <QNetworkReply>

namespace ostrel::tessan {

namespace {

const QString kNotificationsPath = QStringLiteral("/api/config/notifications");
// The section is small; a reply larger than this is not the gateway's.
constexpr qint64 kMaxNotificationReply = 8 * 1024 * 1024;

} // namespace

NotificationConfigClient::NotificationConfigClient(const QString &baseUrl, const QString &token, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_token(token)
{
    KestorTlsTrust::attach(&m_manager);
    connect(&m_manager, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
        if (kestornet::httpStatus(reply) == 401)
            emit authExpired();
    });
}

NotificationConfigClient::~NotificationConfigClient()
{
    // The manager goes after this body and takes its replies along: none may reach a callback now.
    m_manager.disconnect(this);
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>())
        reply->disconnect(this);
}

QNetworkRequest NotificationConfigClient::authorizedRequest() const
{
    return ostrel::tessan::authorizedRequest(m_baseUrl, kNotificationsPath, m_token, kTimeoutMs, false);
}

void NotificationConfigClient::fetchConfig(Callback callback)
{
    QNetworkReply *reply = m_manager.get(authorizedRequest());
    kestornet::capReply(reply, kMaxNotificationReply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        const QNetworkReply::NetworkError error = reply->error();
        const QString errorText = kestornet::replyErrorText(reply);
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        if (error != QNetworkReply::NoError) {
            m_lastBody = body;
            callback(false, QJsonDocument(), errorText);
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(body);
        // A section that is no object would load as an empty one, and the next save would
        // send that empty copy back over the gateway's contacts, rosters and policies.
        if (document.isObject() && document.object().value(QStringLiteral("notification")).isObject()) {
            callback(true, QJsonDocument(document.object().value(QStringLiteral("notification")).toObject()), QString());
            return;
        }
        callback(false, QJsonDocument(), tr("Unexpected response (no 'notification' object)"));
    });
}

void NotificationConfigClient::saveConfig(const QJsonDocument &document, Callback callback)
{
    m_warnings = QJsonArray();
    QNetworkRequest request = authorizedRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("notification"), document.object()}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_manager.put(request, body);
    kestornet::capReply(reply, kMaxNotificationReply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        const int status = kestornet::httpStatus(reply);
        const QNetworkReply::NetworkError error = reply->error();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        m_lastBody = answer;
        const QJsonDocument parsed = QJsonDocument::fromJson(answer);
        if (error != QNetworkReply::NoError || status < 200 || status > 299) {
            QString message = parsed.isObject() ? parsed.object().value(QStringLiteral("error")).toString().trimmed()
                                                : QString();
            if (message.isEmpty())
                message = tr("Save failed (%1)").arg(status);
            callback(false, QJsonDocument(), message);
            return;
        }
        // Taken as the stored section, an answer without one would empty the editor's copy,
        // and the next save would send that empty copy back.
        if (!parsed.isObject() || !parsed.object().value(QStringLiteral("notification")).isObject()) {
            callback(false, QJsonDocument(), tr("Unexpected response (no 'notification' object)"));
            return;
        }
        m_warnings = parsed.object().value(QStringLiteral("warnings")).toArray();
        callback(true, QJsonDocument(parsed.object().value(QStringLiteral("notification")).toObject()), QString());
    });
}

} // namespace ostrel::tessan
