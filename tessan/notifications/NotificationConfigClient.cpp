#include "notifications/NotificationConfigClient.h"

#include "clients/KestorRequest.h"
#include "notifications/NotificationSettingsModel.h"
#include "model/OffThread.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonObject>
#include <QStringList>
#include <QNetworkReply>

#include <optional>

namespace ostrel::tessan {

namespace {

const QString kNotificationsPath = QStringLiteral("/api/config/notifications");
// The section is small; a reply larger than this is not the gateway's.
constexpr qint64 kMaxNotificationReply = 8 * 1024 * 1024;

struct NotificationAnswers;

struct FetchAnswer {
    bool failed = false;
    QString errorText;
    QByteArray body;
    std::optional<QJsonObject> section;
};

struct SaveAnswer {
    int status = 0;
    bool failed = false;
    QByteArray body;
    QString error;
    QString failureDetail;
    std::optional<QJsonObject> section;
    QJsonArray warnings;
};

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
        FetchAnswer answer;
        answer.failed = reply->error() != QNetworkReply::NoError;
        // The transport's text carries the gateway's status line as it came.
        answer.errorText = kestornet::shownReplyText(kestornet::replyErrorText(reply));
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        // Up to 8 MB of answer: read on a worker, in the order the answers came.
        runOffThread<FetchAnswer>(
            this, "reading the notification settings",
            [answer, body]() mutable {
                if (answer.failed) {
                    answer.body = body;
                    return answer;
                }
                const QJsonDocument document = QJsonDocument::fromJson(body);
                // A section that is no object would load as an empty one, and the next save would
                // send that empty copy back over the gateway's contacts, rosters and policies.
                if (document.isObject() && document.object().value(QStringLiteral("notification")).isObject())
                    answer.section = document.object().value(QStringLiteral("notification")).toObject();
                return answer;
            },
            [this, callback](const FetchAnswer &read) {
                // Told once: what the callback throws is only logged.
                offThreadDoneSettled();
                if (read.failed) {
                    m_lastBody = read.body;
                    callback(false, QJsonDocument(), read.errorText);
                } else if (read.section) {
                    callback(true, QJsonDocument(*read.section), QString());
                } else {
                    callback(false, QJsonDocument(), tr("Unexpected response (no 'notification' object)"));
                }
            },
            [answer](const QString &) { return answer; }, serialQueue<NotificationAnswers>());
    });
}

void NotificationConfigClient::saveConfig(const QJsonDocument &document, Callback callback)
{
    m_warnings = QJsonArray();
    m_failureDetail.clear();
    QNetworkRequest request = authorizedRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("notification"), document.object()}}).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_manager.put(request, body);
    kestornet::capReply(reply, kMaxNotificationReply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, callback = std::move(callback)] {
        SaveAnswer answer;
        answer.status = kestornet::httpStatus(reply);
        answer.failed = reply->error() != QNetworkReply::NoError || answer.status < 200 || answer.status > 299;
        answer.body = reply->readAll();
        reply->deleteLater();
        runOffThread<SaveAnswer>(
            this, "reading the notification save answer",
            [answer]() mutable {
                const QJsonDocument parsed = QJsonDocument::fromJson(answer.body);
                if (answer.failed) {
                    if (parsed.isObject()) {
                        answer.error = kestornet::shownReplyText(parsed.object().value(QStringLiteral("error")).toString().trimmed());
                        // Up to 8 MB of them: made into the status line's text here, off the GUI
                        // thread. The line is cut long before the lines kept here run out.
                        QStringList lines = problemLines(parsed.object().value(QStringLiteral("errors")).toArray());
                        if (lines.size() > 200)
                            lines.resize(200);
                        if (!lines.isEmpty())
                            answer.failureDetail = kestornet::shownReplyText(lines.join(QStringLiteral("; ")));
                    }
                    return answer;
                }
                // Taken as the stored section, an answer without one would empty the editor's copy,
                // and the next save would send that empty copy back.
                if (parsed.isObject() && parsed.object().value(QStringLiteral("notification")).isObject()) {
                    answer.section = parsed.object().value(QStringLiteral("notification")).toObject();
                    answer.warnings = parsed.object().value(QStringLiteral("warnings")).toArray();
                }
                return answer;
            },
            [this, callback](const SaveAnswer &read) {
                offThreadDoneSettled();
                m_lastBody = read.body;
                m_failureDetail = read.failureDetail;
                if (read.failed) {
                    callback(false, QJsonDocument(),
                             read.error.isEmpty() ? tr("Save failed (%1)").arg(read.status) : read.error);
                } else if (!read.section) {
                    callback(false, QJsonDocument(), tr("Unexpected response (no 'notification' object)"));
                } else {
                    m_warnings = read.warnings;
                    callback(true, QJsonDocument(*read.section), QString());
                }
            },
            [answer](const QString &) {
                SaveAnswer unread = answer;
                unread.failed = true;
                return unread;
            },
            serialQueue<NotificationAnswers>());
    });
}

} // namespace ostrel::tessan
