#include "ondira/AgentClient.h"

#include "clients/KestorRequest.h"
#include "model/OffThread.h"

#include "ostrel/net/GatewayReplies.h"
#include "ostrel/trust/KestorTlsTrust.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>

namespace ostrel::tessan::ondira {

namespace {

struct AgentAnswers;

} // namespace

QString agentRoute(const QString &pattern, const QStringList &names)
{
    // One pass over the pattern, so an encoded name is never read as a mark.
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            const int index = pattern.at(i + 1).digitValue() - 1;
            if (index >= 0 && index < names.size()) {
                out += kestornet::encodeSegment(names.at(index));
                ++i;
                continue;
            }
        }
        out += pattern.at(i);
    }
    return out;
}

AgentClient::AgentClient(const QString &baseUrl, const QString &token, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_token(token)
{
    KestorTlsTrust::attach(&m_manager);
}

AgentClient::~AgentClient()
{
    // The manager goes after this body and takes its replies along: none may reach a callback now.
    for (QNetworkReply *reply : m_manager.findChildren<QNetworkReply *>())
        reply->disconnect(this);
}

void AgentClient::setToken(const QString &token)
{
    m_token = token;
}

void AgentClient::request(const QString &method, const QString &path, const QJsonObject &body,
                          std::function<void(AgentReply)> done)
{
    send(method, path, body, 0, std::move(done));
}

void AgentClient::requestLatest(const QString &path, std::function<void(AgentReply)> done)
{
    const quint64 ask = ++m_asks;
    m_latestAsks.insert(path, ask);
    // The earlier ask's answer would only be dropped: stop it rather than read up to 64 MB of it.
    if (QNetworkReply *earlier = m_latestReplies.value(path)) {
        earlier->disconnect(this);
        earlier->abort();
        earlier->deleteLater();
    }
    m_latestReplies.insert(path, send(QStringLiteral("GET"), path, {}, ask, std::move(done)));
}

QNetworkReply *AgentClient::send(const QString &method, const QString &path, const QJsonObject &body, quint64 ask,
                                  std::function<void(AgentReply)> done)
{
    const bool noBody = method == QLatin1String("GET") || method == QLatin1String("DELETE");
    QNetworkRequest request = authorizedRequest(m_baseUrl, path, m_token, kTimeoutMs, !noBody);
    QNetworkReply *reply = nullptr;
    if (method == QLatin1String("GET"))
        reply = m_manager.get(request);
    else if (method == QLatin1String("DELETE"))
        reply = m_manager.deleteResource(request);
    else if (method == QLatin1String("PUT"))
        reply = m_manager.put(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    else
        reply = m_manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    kestornet::capReply(reply, kestornet::kMaxReplyBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, ask, done = std::move(done)] {
        reply->deleteLater();
        AgentReply answer;
        // A transfer cut short (time-out, abort, lost connection) is no answer, whatever
        // status line came before.
        const QNetworkReply::NetworkError error = reply->error();
        const bool transportFailed = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
        answer.status = transportFailed ? 0 : kestornet::httpStatus(reply);
        if (answer.status == 0)
            answer.message = kestornet::shownReplyText(kestornet::replyErrorText(reply));
        // Up to 64 MB of answer (an agent list, a run's log): read on a worker, in the order the
        // answers came; the callback runs here, and never once this client is gone.
        runOffThread<AgentReply>(
            this, "reading an agent answer",
            [answer, body = reply->readAll()]() mutable {
                const QJsonDocument document = QJsonDocument::fromJson(body);
                if (document.isObject())
                    answer.json = document.object();
                answer.error = answer.json.value(QStringLiteral("error")).toString();
                // Every form and the run window show it in a line of their own: cut as one can show it.
                if (answer.status != 0)
                    answer.message = kestornet::shownReplyText(answer.json.value(QStringLiteral("message")).toString());
                return answer;
            },
            [this, path, ask, done](const AgentReply &read) {
                // Told once: what a listener or the callback throws is only logged.
                offThreadDoneSettled();
                if (ask != 0 && m_latestAsks.value(path) != ask)
                    return;
                if (read.status == 401)
                    emit authExpired();
                if (done)
                    done(read);
            },
            [answer](const QString &) { return answer; }, serialQueue<AgentAnswers>());
    });
    return reply;
}

} // namespace ostrel::tessan::ondira
